#pragma once
// The program's one uniform random source in [0, 1): seeded once with a fixed value when the program
// starts and never reseeded, so every run draws the same sequence.
namespace mixer {

double Rnd();

// Back to the sequence's start, as at a fresh program start (tests).
void restartRandomSource();

}  // namespace mixer
