#pragma once
// The interpolator that plays a sample at the device's rate: a windowed-sinc (Kaiser) filter held
// as a polyphase table. Positions in a sample are 32.32 fixed point; the fraction picks the nearest
// of `phases` + 1 rows, and a row's taps weigh the input frames around the position.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace audio::detail {

// Storage that starts on a cache line: rows of 16 taps (32 bytes) then never straddle two lines.
template <typename T>
struct LineAligned {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    LineAligned() = default;
    template <typename U>
    LineAligned(const LineAligned<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kLine); }
    template <typename U>
    bool operator==(const LineAligned<U>&) const {
        return true;
    }
};

// Taps of the kernel for every rate up to the device's own; the mixer has a loop unrolled for it.
inline constexpr int kUpsamplingTaps = 16;
// Rows of every kernel per input frame, and the shift that takes a 32-bit fraction to its row.
inline constexpr int kKernelPhases = 1024;
inline constexpr int kKernelPhaseShift = 22;
static_assert(uint64_t{1} << (32 - kKernelPhaseShift) == kKernelPhases);

struct Kernel {
    // The 16-bit rows are in units of 1 / kShortOne: with 16-bit samples the products and their sums
    // stay well inside 32 bits.
    static constexpr int kShortOne = 1 << 14;

    int taps = 0;               // a multiple of 8
    int phases = 0;             // rows per input frame (a power of two); row `phases` is one frame on
    int phaseShift = 0;         // 32 - log2(phases)
    std::vector<float> coeffs;  // (phases + 1) rows of `taps`
    std::vector<int16_t, LineAligned<int16_t>> shortCoeffs;  // the same rows in fixed point, for 16-bit samples

    // Input frames read for an output at i + f: i - (taps / 2 - 1) .. i + taps / 2.
    int before() const { return taps / 2 - 1; }
    std::size_t rowStart(uint32_t fraction) const {
        const uint64_t half = uint64_t{1} << (phaseShift - 1);
        return static_cast<std::size_t>((uint64_t{fraction} + half) >> phaseShift) * taps;
    }
    const float* row(uint32_t fraction) const { return coeffs.data() + rowStart(fraction); }
    const int16_t* shortRow(uint32_t fraction) const { return shortCoeffs.data() + rowStart(fraction); }
};

// The 32.32 step through the source for one output frame.
uint64_t resampleStep(int sourceRate, int deviceRate);

// A kernel for playing `sourceRate` material at `deviceRate`: cut off at the lower of the two
// Nyquist frequencies, and wider when it has to filter out more (downsampling).
std::shared_ptr<const Kernel> makeKernel(int sourceRate, int deviceRate);

// The kernel for every rate up to a device's own: it does not depend on either rate (only
// downsampling needs a narrower filter). One for the whole process, designed at its first use and
// never changed, so every device (the live one and each export's) shares it. Any thread but the
// audio thread.
std::shared_ptr<const Kernel> upsamplingKernel();

// Kernels are costly to design (about a millisecond), so the device keeps the ones it made lately.
// Every rate up to the device's own gets the shared upsampling kernel, and at most kMaxKept others
// are kept, the least recently used going first; a buffer holds its own kernel for as long as it
// lives. GUI thread only.
class KernelCache {
public:
    static constexpr std::size_t kMaxKept = 16;

    explicit KernelCache(int deviceRate) : deviceRate_(deviceRate) {}
    std::shared_ptr<const Kernel> get(int sourceRate);
    std::size_t kept() const { return recent_.size() + (upsampling_ ? 1 : 0); }

private:
    int deviceRate_;
    std::shared_ptr<const Kernel> upsampling_;
    std::vector<std::pair<int, std::shared_ptr<const Kernel>>> recent_;  // most recent last
};

}  // namespace audio::detail
