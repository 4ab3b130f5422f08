#include "random_source.h"

namespace mixer {
namespace {
constexpr RandomEngine::result_type FixedSeed = 20261218u;
RandomEngine& source() {
    static RandomEngine generator(FixedSeed);
    return generator;
}
}  // namespace

double RndFrom(RandomEngine& engine) {
    // 32 random bits scaled into [0, 1): never 1.
    return static_cast<double>(engine()) / 4294967296.0;
}

double Rnd() { return RndFrom(source()); }

RandomEngine copyOfRandomSource() { return source(); }

void restartRandomSource() { source().seed(FixedSeed); }

}  // namespace mixer
