/*
 * Measures rendered sound held as vectors of float samples and writes fixture files for tests to
 * read. Interleaved stereo goes through channel() first, because largestStep() and thdPlusNoise()
 * take neighbouring elements as neighbouring moments of one signal. rms() and peak() give linear
 * levels for dB() to convert, while thdPlusNoise() already answers in decibels. The two writers
 * report a failure through EXPECT_TRUE and still return the path.
 */
#include "sound_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

#include "test_support.h"

namespace soundtest {

std::vector<float> channel(const std::vector<float>& stereo, int c) {
    std::vector<float> out(stereo.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i + c];
    return out;
}

// Half-open range: from 100 to 300 gives 200 samples. The caller keeps from <= to <= x.size(), as
// nothing here checks it.
std::vector<float> slice(const std::vector<float>& x, std::size_t from, std::size_t to) {
    return std::vector<float>(x.begin() + from, x.begin() + to);
}

double rms(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double{v} * v;
    return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

double peak(const std::vector<float>& x) {
    double p = 0;
    for (float v : x) p = std::max(p, std::abs(double{v}));
    return p;
}

double largestStep(const std::vector<float>& x) {
    double s = 0;
    for (std::size_t i = 1; i < x.size(); ++i) s = std::max(s, std::abs(double{x[i]} - x[i - 1]));
    return s;
}

// Takes a ratio of amplitudes, hence the factor 20: 0.5 gives about -6.02, and 0 gives minus
// infinity.
double dB(double ratio) { return 20.0 * std::log10(ratio); }

std::string writeFixture(const QString& folder, const QString& name, int rate, int channels,
                         const std::vector<float>& samples, int subformat) {
    const std::string path = QDir(folder).filePath(name).toStdString();
    EXPECT_TRUE(testsupport::writeWav(path, rate, channels, samples, subformat)) << path;
    return path;
}

std::string writeBytes(const QString& folder, const QString& name, const std::string& bytes) {
    const QString path = QDir(folder).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed when f goes out of scope, so the bytes are flushed before the caller uses
    // the path.
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path.toStdString();
}

// Least squares fit of a + b sin + c cos at the known frequency; what is left is distortion and
// noise.
double thdPlusNoise(const std::vector<float>& x, int rate, double freq) {
    double m[3][3] = {}, v[3] = {};
    const std::size_t n = x.size();
    std::vector<double> basis(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 2 * M_PI * freq * i / rate;
        const double b[3] = {1.0, std::sin(w), std::cos(w)};
        for (int r = 0; r < 3; ++r) {
            basis[3 * i + r] = b[r];
            v[r] += b[r] * x[i];
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
        }
    }
    // Gaussian elimination on the 3x3 normal equations.
    for (int p = 0; p < 3; ++p) {
        // Rows are not swapped, so each pivot must be nonzero: freq has to lie strictly between 0
        // and rate / 2, with at least three samples.
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    }
    double k[3];
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * k[c];
        k[r] = s / m[r][r];
    }
    double residual = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double fit = k[0] + k[1] * basis[3 * i + 1] + k[2] * basis[3 * i + 2];
        residual += (x[i] - fit) * (x[i] - fit);
    }
    // A sine of amplitude A has mean square A * A / 2; times n it is a sum of squares like
    // residual. Both are powers, hence the factor 10 below: a residual of a ten-thousandth of the
    // tone gives -40 dB.
    const double tone = (k[1] * k[1] + k[2] * k[2]) / 2.0 * n;
    return 10.0 * std::log10(residual / tone);
}

}  // namespace soundtest
