#include "random_source.h"

namespace mixer {
namespace {
constexpr RandomEngine::result_type FixedSeed = 20261218u;
}  // namespace

RandomSource::RandomSource() : engine_(FixedSeed) {}

double RndFrom(RandomEngine& engine) {
    // 32 random bits scaled into [0, 1): never 1.
    return static_cast<double>(engine()) / 4294967296.0;
}

double RandomSource::Rnd() { return RndFrom(engine_); }

}  // namespace mixer
