/*
 * Builds small WAV files in memory, as byte vectors, and gathers them into one named list. A
 * Format is turned into the bytes of a "fmt " chunk, sample helpers make the data bytes, and
 * RiffWriter appends each chunk to a single buffer in the order of the calls. Its bytes() then
 * puts the RIFF header in front, so the size there can count what was appended. Sizes and fields
 * are written as given, even when they contradict the bytes that follow.
 */
#include "malformed_wavs.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace malformed {

// Low byte first, as RIFF stores integers, whatever the host's byte order: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    // The cast keeps the two's complement bits: -16000 is 0xC180, written as 80 C1.
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    return out;
}

std::vector<uint8_t> float32(const std::vector<float>& samples) {
    std::vector<uint8_t> out;
    for (float s : samples) {
        uint32_t bits;
        // Copies the bit pattern rather than converting the value, so 0.5f becomes 0x3F000000 and
        // is written as 00 00 00 3F.
        std::memcpy(&bits, &s, sizeof bits);
        put32(out, bits);
    }
    return out;
}

namespace {

std::vector<uint8_t> fmtBody(const Format& f) {
    // Rounded up to whole bytes: 12 bits take 2, 20 bits take 3, and 0 bits take none.
    const int containerBytes = (f.bits + 7) / 8;
    // Only a negative field means "derive it"; zero is written as it stands. The derived product
    // is cut to 16 bits: 65535 channels of 2 bytes make 131070, stored as 65534.
    const uint16_t blockAlign =
        f.blockAlign >= 0 ? static_cast<uint16_t>(f.blockAlign) : static_cast<uint16_t>(containerBytes * f.channels);
    // Unsigned 32-bit arithmetic, which wraps for huge rates: 0x80000000 times a block of 2 gives
    // 0.
    const uint32_t byteRate = f.byteRate >= 0 ? static_cast<uint32_t>(f.byteRate) : f.rate * blockAlign;
    std::vector<uint8_t> b;
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, byteRate);
    put16(b, blockAlign);
    put16(b, f.bits);
    return b;
}

// A short ramp, so a file that plays is heard as something other than silence.
std::vector<int16_t> ramp(int samples) {
    std::vector<int16_t> out(samples);
    // Climbs from -16000 to 15000 in steps of 1000 and starts over every 32 samples.
    for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>((i % 32) * 1000 - 16000);
    return out;
}

std::vector<uint8_t> plain16(uint16_t channels, uint32_t rate, int frames) {
    Format f;
    // The ramp runs through the interleaved samples, so the first stereo frame holds -16000 and
    // -15000.
    f.channels = channels;
    f.rate = rate;
    return RiffWriter().fmt(f).chunk("data", pcm16(ramp(frames * channels))).bytes();
}

// Bytes of `frames` frames of `bits`-bit samples in their byte containers, left-justified as WAV
// keeps samples narrower than their container.
std::vector<uint8_t> packed(int bits, int frames) {
    const int bytes = (bits + 7) / 8;
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        // Sixteen levels from -8 to 7, scaled to fill the depth: at 12 bits the factor is 256,
        // giving -2048 to 1792. The shift needs a depth of at least 4 bits.
        const int64_t value = ((i % 16) - 8) * (int64_t{1} << (bits - 4));  // within the bit depth
        // Moves the sample to the top of its container; 12 bits in 2 bytes shift by 4, so -2048
        // becomes -32768.
        int64_t container = value << (8 * bytes - bits);
        if (bits <= 8) container += 128;  // 8-bit WAV samples are unsigned
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>((container >> (8 * k)) & 0xFF));
    }
    return out;
}

std::vector<uint8_t> oddDepth(uint16_t bits) {
    Format f;
    f.bits = bits;
    return RiffWriter().fmt(f).chunk("data", packed(bits, 48)).bytes();
}

std::vector<uint8_t> withRate(uint32_t rate) { return plain16(1, rate, 32); }

std::vector<uint8_t> extensibleWithGuid(const uint8_t guid[16]) {
    Format f;
    f.tag = 0xFFFE;
    // The 16 plain bytes come first and 24 more follow, so this chunk's body is 40 bytes and goes
    // through chunk() instead of fmt().
    std::vector<uint8_t> body = fmtBody(f);
    // Counts what comes after this field: 2 bytes of valid bits, 4 of mask and 16 of GUID.
    put16(body, 22);          // size of the extension
    put16(body, 16);          // valid bits
    put32(body, 0x4);         // channel mask: front centre
    body.insert(body.end(), guid, guid + 16);
    return RiffWriter().chunk("fmt ", body).chunk("data", pcm16(ramp(32))).bytes();
}

}  // namespace

RiffWriter& RiffWriter::fmt(const Format& f) { return chunk("fmt ", fmtBody(f)); }

RiffWriter& RiffWriter::chunk(const char id[4], const std::vector<uint8_t>& body) {
    return chunkClaiming(id, static_cast<uint32_t>(body.size()), body);
}

RiffWriter& RiffWriter::chunkClaiming(const char id[4], uint32_t declared, const std::vector<uint8_t>& body) {
    body_.insert(body_.end(), id, id + 4);
    put32(body_, declared);
    body_.insert(body_.end(), body.begin(), body.end());
    // The pad byte is not counted in the declared size. It is added only when that size is true,
    // so after a false claim exactly the given body follows.
    if (body.size() % 2 == 1 && declared == body.size()) body_.push_back(0);  // chunks are word aligned
    return *this;
}

std::vector<uint8_t> RiffWriter::bytes(int64_t riffSize) const {
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte header but counts the 4 bytes of "WAVE", hence the 4
    // added to the chunks.
    put32(out, static_cast<uint32_t>(riffSize >= 0 ? riffSize : static_cast<int64_t>(body_.size()) + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

std::vector<WavCase> allCases() {
    std::vector<WavCase> cases;
    // 172 bytes: 12 of RIFF header, 24 of "fmt " chunk, 8 of data header and 128 of samples. The
    // cuts below rely on this layout.
    const std::vector<uint8_t> good = plain16(1, 48000, 64);

    cases.push_back({"empty", {}});
    cases.push_back({"text_not_audio", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}});
    // Ends in the middle of "WAVE", which occupies bytes 8 to 11.
    cases.push_back({"truncated_riff_header", {good.begin(), good.begin() + 10}});
    // The format body starts at byte 20, so this cut falls halfway through the sample rate.
    cases.push_back({"truncated_in_fmt", {good.begin(), good.begin() + 26}});
    // Keeps the "data" id at bytes 36 to 39 but drops its size.
    cases.push_back({"truncated_before_data", {good.begin(), good.begin() + 40}});

    {
        Format f;
        std::vector<uint8_t> body = fmtBody(f);
        cases.push_back({"fmt_size_past_end", RiffWriter().chunkClaiming("fmt ", 0x7FFFFFF0u, body).bytes()});
    }
    {
        Format f;
        cases.push_back({"data_size_past_end",
                         RiffWriter().fmt(f).chunkClaiming("data", 1000000u, pcm16(ramp(64))).bytes()});
    }
    {
        Format f;
        // Both chunk sizes are true here; only the outer header claims too much.
        cases.push_back({"riff_size_past_end",
                         RiffWriter().fmt(f).chunk("data", pcm16(ramp(64))).bytes(0x7FFFFFFF)});
    }
    {
        Format f;
        f.channels = 0;
        // Set by hand, since the derived value would be 0 too and the case would no longer be
        // about channels alone.
        f.blockAlign = 2;
        cases.push_back({"zero_channels", RiffWriter().fmt(f).chunk("data", pcm16(ramp(32))).bytes()});
    }
    cases.push_back({"rate_0", withRate(0)});
    cases.push_back({"rate_1", withRate(1)});
    cases.push_back({"rate_2pow31", withRate(0x80000000u)});
    cases.push_back({"rate_max_u32", withRate(0xFFFFFFFFu)});
    {
        Format f;
        cases.push_back({"zero_frames", RiffWriter().fmt(f).chunk("data", {}).bytes()});
    }
    {
        Format f;
        f.channels = 2;
        // Two bytes, where a 16-bit stereo frame takes four.
        cases.push_back({"half_a_frame", RiffWriter().fmt(f).chunk("data", {0x10, 0x20}).bytes()});
    }
    cases.push_back({"bits_7", oddDepth(7)});
    cases.push_back({"bits_12", oddDepth(12)});
    cases.push_back({"bits_20", oddDepth(20)});
    {
        Format f;
        f.bits = 0;
        // With no bits the derived block would be 0 as well; 2 keeps the depth the only odd field.
        f.blockAlign = 2;
        cases.push_back({"bits_0", RiffWriter().fmt(f).chunk("data", pcm16(ramp(32))).bytes()});
    }
    {
        Format f;
        f.channels = 65535;
        // The 128 data bytes are far short of one frame, which would need 131070.
        cases.push_back({"channels_65535", RiffWriter().fmt(f).chunk("data", pcm16(ramp(64))).bytes()});
    }
    {
        Format f;
        f.channels = 6;
        cases.push_back({"channels_6", RiffWriter().fmt(f).chunk("data", pcm16(ramp(6 * 16))).bytes()});
    }
    {
        Format f;
        cases.push_back({"data_before_fmt", RiffWriter().chunk("data", pcm16(ramp(64))).fmt(f).bytes()});
    }
    {
        Format f;
        cases.push_back({"no_data_chunk", RiffWriter().fmt(f).bytes()});
    }
    {
        Format f;
        // The byte rate is derived from this, so it becomes 0 too.
        f.blockAlign = 0;
        cases.push_back({"block_align_0", RiffWriter().fmt(f).chunk("data", pcm16(ramp(32))).bytes()});
    }
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        Format f;
        f.tag = 3;
        f.bits = 32;
        const std::vector<float> samples{0.5f, nan, inf, -inf, 0.25f, -nan, 1e30f, -1e30f, -0.5f, 0.0f};
        cases.push_back({"float_nan_inf", RiffWriter().fmt(f).chunk("data", float32(samples)).bytes()});
        f.rate = 22050;  // through the interpolator too
        std::vector<float> longer;
        // Eight copies make 80 samples, giving the interpolator a longer run with the odd values
        // recurring in it.
        for (int i = 0; i < 8; ++i) longer.insert(longer.end(), samples.begin(), samples.end());
        cases.push_back({"float_nan_inf_22050", RiffWriter().fmt(f).chunk("data", float32(longer)).bytes()});
    }
    {
        const uint8_t bad[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22, 0x33,
                                 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
        cases.push_back({"extensible_bad_guid", extensibleWithGuid(bad)});
    }
    // A few sound files, for the fuzzer to start from inside every branch of the mixer: stereo and
    // mono, at the device's rate, up-sampled and down-sampled, in the loader's two read paths.
    cases.push_back({"valid_mono_48000", good});
    cases.push_back({"valid_stereo_44100", plain16(2, 44100, 48)});
    {
        Format f;
        f.bits = 24;
        f.rate = 96000;
        cases.push_back({"valid_pcm24_96000", RiffWriter().fmt(f).chunk("data", packed(24, 64)).bytes()});
        // Block and byte rate stay unset in the reused Format, so they are derived afresh: a
        // 3-byte block before, 1 byte now.
        f.bits = 8;
        f.rate = 11025;
        f.channels = 1;
        cases.push_back({"valid_u8_11025", RiffWriter().fmt(f).chunk("data", packed(8, 64)).bytes()});
    }
    cases.push_back({"one_frame", plain16(1, 48000, 1)});
    cases.push_back({"one_frame_stereo_8000", plain16(2, 8000, 1)});
    return cases;
}

}  // namespace malformed
