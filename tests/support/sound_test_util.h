#pragma once
// Small helpers for checking rendered sound: channels of interleaved stereo, levels in decibels,
// and fixture files.
#include <QString>
#include <cstddef>
#include <string>
#include <vector>

namespace soundtest {

inline constexpr int kRate = 48000;

// Channel c (0 left, 1 right) of interleaved stereo.
std::vector<float> channel(const std::vector<float>& stereo, int c);
std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t to);

double rms(const std::vector<float>& x);
double peak(const std::vector<float>& x);
// Largest |x[i + 1] - x[i]|.
double largestStep(const std::vector<float>& x);
double dB(double ratio);

// Writes a WAV into folder and returns its path; the test fails on a write error.
std::string writeFixture(const QString& folder, const QString& name, int rate, int channels,
                         const std::vector<float>& samples, int subformat = 0x0002);
// Writes raw bytes.
std::string writeBytes(const QString& folder, const QString& name, const std::string& bytes);

// Residual of x after removing the best-fitting sine at freq (with its DC), relative to the sine,
// in dB: THD+N as a negative number.
double thdPlusNoise(const std::vector<float>& x, int rate, double freq);

}  // namespace soundtest
