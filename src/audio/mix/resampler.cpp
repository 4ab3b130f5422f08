#include "audio/mix/resampler.h"

#include <algorithm>
#include <cmath>

namespace audio::detail {
namespace {

constexpr int kBaseTaps = kUpsamplingTaps;  // more when the filter must also decimate
constexpr int kPhases = kKernelPhases;
constexpr double kKaiserBeta = 8.0;
constexpr double kCutoff = 0.95;  // of the lower Nyquist frequency

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// `i0Beta` is besselI0(kKaiserBeta), the window's peak, worked out once per kernel.
double kaiser(double d, double halfWidth, double i0Beta) {
    const double r = d / halfWidth;
    if (r <= -1.0 || r >= 1.0) return 0.0;
    return besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0Beta;
}

// One row: the filter for an output `p` / `phases` of a frame past input frame i. The window is
// taken from `window`, indexed by the distance from the centre in 1 / `phases` frames.
void designRow(float* row, int taps, int phases, int p, double cutoff, const std::vector<double>& window,
               std::vector<double>& h) {
    const double fraction = static_cast<double>(p) / phases;
    double sum = 0.0;
    h.resize(taps);
    for (int k = 0; k < taps; ++k) {
        const double d = k - (taps / 2 - 1) - fraction;
        const int m = phases * (k - (taps / 2 - 1)) - p;  // d in 1 / phases frames
        h[k] = cutoff * sinc(cutoff * d) * window[static_cast<std::size_t>(m < 0 ? -m : m)];
        sum += h[k];
    }
    // Unity gain at DC in every row, so a constant stays constant whatever the phase.
    for (int k = 0; k < taps; ++k) row[k] = static_cast<float>(h[k] / sum);
}

}  // namespace

uint64_t resampleStep(int sourceRate, int deviceRate) {
    return static_cast<uint64_t>(std::llround(std::ldexp(static_cast<double>(sourceRate) / deviceRate, 32)));
}

std::shared_ptr<const Kernel> makeKernel(int sourceRate, int deviceRate) {
    auto k = std::make_shared<Kernel>();
    const double ratio = static_cast<double>(sourceRate) / deviceRate;
    const double widen = std::max(1.0, ratio);
    k->taps = static_cast<int>(std::ceil(kBaseTaps * widen / 8.0)) * 8;
    k->phases = kPhases;
    k->phaseShift = kKernelPhaseShift;
    k->coeffs.resize(static_cast<std::size_t>(k->phases + 1) * k->taps);
    const double cutoff = kCutoff / widen;
    // The window is even and every tap of every row sits a whole number of 1 / phases frames from
    // the centre, so its values are worked out once for each distance: the costly Bessel series
    // runs for half the taps it would row by row. The distances are exact in binary, so the rows
    // are the same either way.
    const double i0Beta = besselI0(kKaiserBeta);
    const double half = k->taps / 2.0;
    std::vector<double> window(static_cast<std::size_t>(k->phases) * (k->taps / 2) + 1);
    for (std::size_t a = 0; a < window.size(); ++a)
        window[a] = kaiser(static_cast<double>(a) / k->phases, half, i0Beta);
    std::vector<double> h;
    for (int p = 0; p <= k->phases; ++p)
        designRow(k->coeffs.data() + static_cast<std::size_t>(p) * k->taps, k->taps, k->phases, p, cutoff, window, h);
    k->shortCoeffs.resize(k->coeffs.size());
    for (std::size_t i = 0; i < k->coeffs.size(); ++i)
        k->shortCoeffs[i] = static_cast<int16_t>(std::lround(k->coeffs[i] * Kernel::kShortOne));
    return k;
}

std::shared_ptr<const Kernel> upsamplingKernel() {
    // Built by the first device that needs it, on that device's GUI-side thread; the initialisation
    // of a local static is thread-safe, and the kernel is never changed after it.
    static const std::shared_ptr<const Kernel> kernel = makeKernel(1, 1);
    return kernel;
}

std::shared_ptr<const Kernel> KernelCache::get(int sourceRate) {
    if (sourceRate <= deviceRate_) {
        if (!upsampling_) upsampling_ = upsamplingKernel();
        return upsampling_;
    }
    auto it = std::find_if(recent_.begin(), recent_.end(), [&](const auto& e) { return e.first == sourceRate; });
    std::shared_ptr<const Kernel> k;
    if (it != recent_.end()) {
        k = it->second;
        recent_.erase(it);
    } else {
        k = makeKernel(sourceRate, deviceRate_);
        if (recent_.size() >= kMaxKept) recent_.erase(recent_.begin());
    }
    recent_.emplace_back(sourceRate, k);
    return k;
}

}  // namespace audio::detail
