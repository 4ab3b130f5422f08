#pragma once
// The program's one uniform random source in [0, 1): seeded once with a fixed value when the program
// starts and never reseeded, so every run draws the same sequence.
#include <random>

namespace mixer {

using RandomEngine = std::mt19937;

double Rnd();

// A copy of the source as it stands: its draws are the ones Rnd() would give next, and taking them
// leaves the program's own sequence where it is.
RandomEngine copyOfRandomSource();

// The next number in [0, 1) from the given engine, as Rnd() draws it.
double RndFrom(RandomEngine& engine);

// Back to the sequence's start, as at a fresh program start (tests).
void restartRandomSource();

}  // namespace mixer
