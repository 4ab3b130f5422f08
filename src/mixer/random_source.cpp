#include "random_source.h"

#include <random>

namespace mixer {
namespace {
constexpr std::mt19937::result_type FixedSeed = 20261218u;
std::mt19937& source() {
    static std::mt19937 generator(FixedSeed);
    return generator;
}
}  // namespace

double Rnd() {
    // 32 random bits scaled into [0, 1): never 1.
    return static_cast<double>(source()()) / 4294967296.0;
}

void restartRandomSource() { source().seed(FixedSeed); }

}  // namespace mixer
