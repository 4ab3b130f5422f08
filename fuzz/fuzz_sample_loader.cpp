// libFuzzer target: arbitrary bytes as a sample file. Each input is written to an in-memory file and
// handed to CreateSoundBufferFromFile on an offline device; a buffer that comes back is played and
// a few blocks of it are mixed, so the loader, the interpolator and the mixer all see the input.
// A rendered sample that is not finite or lies beyond full scale stops the run.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/audio_service.h"

namespace {

constexpr int kBlock = 256;
constexpr int kMaxBlocks = 48;
// Every distinct file rate makes the device design and keep one interpolation kernel; a fresh
// device now and then keeps the fuzzer's memory flat over millions of inputs.
constexpr int kInputsPerDevice = 512;

struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("quillora-fuzz", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void fill(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
            std::perror("memfd write");
            std::abort();
        }
    }
};

void checkBlock(const std::vector<float>& block) {
    for (float v : block) {
        if (!std::isfinite(v) || v > 1.0f || v < -1.0f) {
            std::fprintf(stderr, "mixer produced %g\n", static_cast<double>(v));
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile file;
    static std::unique_ptr<audio::OfflineDevice> device;
    static int inputs = 0;
    if (!device || ++inputs % kInputsPerDevice == 0) device = std::make_unique<audio::OfflineDevice>(48000, kBlock);

    file.fill(data, size);
    auto buffer = device->CreateSoundBufferFromFile(file.path);
    if (!buffer) return 0;

    // Levels from the input's length, so that gains and pans vary from input to input.
    buffer->SetVolume(-static_cast<int32_t>(size % 7) * 300);
    buffer->SetPan(static_cast<int32_t>(size % 5) * 2500 - 5000);
    buffer->Play(0);
    int blocks = 0;
    while (buffer->GetStatus() == audio::StatusPlaying && blocks++ < kMaxBlocks) checkBlock(device->render(kBlock));
    // Release it, maybe still sounding: the mixer fades it out and hands its state back.
    buffer.reset();
    checkBlock(device->render(kBlock));
    return 0;
}
