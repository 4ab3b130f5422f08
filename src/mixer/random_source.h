#pragma once
// The program's one uniform random source in [0, 1): seeded with a fixed value when it is made and
// never reseeded, so every run of the program draws the same sequence. The program owns one and
// hands it to the parts that draw from it.
#include <random>

namespace mixer {

using RandomEngine = std::mt19937;

class RandomSource {
public:
    RandomSource();
    // A source that draws what `engine` would draw next (an export's copy of the program's source).
    explicit RandomSource(const RandomEngine& engine) : engine_(engine) {}

    double Rnd();

    // A copy of the source as it stands: its draws are the ones Rnd() would give next, and taking
    // them leaves this source's own sequence where it is.
    RandomEngine copy() const { return engine_; }

private:
    RandomEngine engine_;
};

// The next number in [0, 1) from the given engine, as Rnd() draws it.
double RndFrom(RandomEngine& engine);

}  // namespace mixer
