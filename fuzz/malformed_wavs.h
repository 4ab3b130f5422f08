#pragma once
// Hand-made WAV files that are broken, or valid in odd ways, byte by byte: the starting corpus of the
// sample loader's fuzzer and the cases of the loader's robustness test. Each file is small (a few
// hundred bytes at most) and built here, not taken from anywhere.
#include <cstdint>
#include <string>
#include <vector>

namespace malformed {

struct WavCase {
    std::string name;           // also the corpus file name, without ".wav"
    std::vector<uint8_t> bytes;
};

// Every case, in a fixed order.
std::vector<WavCase> allCases();

// The fields of a plain "fmt " chunk, for building files by hand.
struct Format {
    uint16_t tag = 1;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    // Derived from the above unless set.
    int32_t blockAlign = -1;
    int64_t byteRate = -1;
};

// A RIFF/WAVE file from chunks written in order.
class RiffWriter {
public:
    RiffWriter& fmt(const Format& f);
    RiffWriter& chunk(const char id[4], const std::vector<uint8_t>& body);
    // A chunk whose size field says `declared` bytes while `body` is what follows.
    RiffWriter& chunkClaiming(const char id[4], uint32_t declared, const std::vector<uint8_t>& body);
    // The file; riffSize < 0 writes the true size into the RIFF header.
    std::vector<uint8_t> bytes(int64_t riffSize = -1) const;

private:
    std::vector<uint8_t> body_;
};

void put16(std::vector<uint8_t>& out, uint16_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples);
std::vector<uint8_t> float32(const std::vector<float>& samples);

}  // namespace malformed
