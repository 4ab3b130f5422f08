// make_samples: synthesises Quillora's bundled sample kit into a folder.
//
//   make_samples OUTPUT_FOLDER
//
// Every sound is made here from oscillators, filters and fixed-seed noise, so the kit is ours and
// the same bytes come out of every build. Each file is 16-bit PCM WAV, at most two seconds long,
// peaks a little below full scale, has no DC offset, starts with a clear attack at its first frame
// (after a fade-in well under a millisecond) and fades out to silence at its end.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A sound being made: always two channels while synthesising; a mono file keeps the left one.
struct Sound {
    int rate = 44100;
    int channels = 2;
    std::vector<double> left;
    std::vector<double> right;

    Sound(int sampleRate, int channelCount, double seconds)
        : rate(sampleRate),
          channels(channelCount),
          left(static_cast<size_t>(std::lround(seconds * sampleRate)), 0.0),
          right(left.size(), 0.0) {}
    size_t frames() const { return left.size(); }
    double time(size_t n) const { return static_cast<double>(n) / rate; }
};

// Fixed-seed white noise (xorshift64*), uniform in [-1, 1).
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    double next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const uint64_t r = state_ * 0x2545F4914F6CDD1Dull;
        return static_cast<double>(r >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    uint64_t state_;
};

// Second-order filter with the usual cookbook designs; coefficients are fixed after set-up.
class Biquad {
public:
    static Biquad lowpass(double rate, double freq, double q) { return make(rate, freq, q, Kind::Low); }
    static Biquad highpass(double rate, double freq, double q) { return make(rate, freq, q, Kind::High); }
    static Biquad bandpass(double rate, double freq, double q) { return make(rate, freq, q, Kind::Band); }

    double process(double x) {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    enum class Kind { Low, High, Band };
    static Biquad make(double rate, double freq, double q, Kind kind) {
        Biquad f;
        const double w = kTwoPi * std::min(freq, 0.49 * rate) / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        switch (kind) {
            case Kind::Low: f.b0_ = (1.0 - c) / 2.0, f.b1_ = 1.0 - c, f.b2_ = (1.0 - c) / 2.0; break;
            case Kind::High: f.b0_ = (1.0 + c) / 2.0, f.b1_ = -(1.0 + c), f.b2_ = (1.0 + c) / 2.0; break;
            case Kind::Band: f.b0_ = alpha, f.b1_ = 0.0, f.b2_ = -alpha; break;
        }
        f.b0_ /= a0, f.b1_ /= a0, f.b2_ /= a0;
        f.a1_ = -2.0 * c / a0;
        f.a2_ = (1.0 - alpha) / a0;
        return f;
    }
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// State-variable low-pass whose cutoff may change every sample (trapezoidal integrators, so a
// sweeping cutoff neither blows up nor zippers).
class SweepLowpass {
public:
    SweepLowpass(double rate, double resonance) : rate_(rate), k_(2.0 - 2.0 * resonance) {}
    double process(double x, double cutoff) {
        const double g = std::tan(kPi * std::clamp(cutoff, 20.0, 0.45 * rate_) / rate_);
        const double a1 = 1.0 / (1.0 + g * (g + k_));
        const double a2 = g * a1;
        const double a3 = g * a2;
        const double v3 = x - ic2_;
        const double v1 = a1 * ic1_ + a2 * v3;
        const double v2 = ic2_ + a2 * ic1_ + a3 * v3;
        ic1_ = 2.0 * v1 - ic1_;
        ic2_ = 2.0 * v2 - ic2_;
        return v2;
    }

private:
    double rate_;
    double k_;
    double ic1_ = 0.0, ic2_ = 0.0;
};

// Two-pole resonator with unity gain at DC, the building block of the vocal tract below.
class Resonator {
public:
    double process(double x, double rate, double freq, double bandwidth) {
        const double r = std::exp(-kPi * bandwidth / rate);
        const double c = -r * r;
        const double b = 2.0 * r * std::cos(kTwoPi * freq / rate);
        const double a = 1.0 - b - c;
        const double y = a * x + b * y1_ + c * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double y1_ = 0.0, y2_ = 0.0;
};

// Band-limited sawtooth (polynomial correction at each wrap), rising from -1 to 1.
class Saw {
public:
    explicit Saw(double startPhase = 0.0) : phase_(startPhase) {}
    double next(double freq, double rate) {
        const double dt = freq / rate;
        double y = 2.0 * phase_ - 1.0;
        y -= blep(phase_, dt);
        phase_ += dt;
        if (phase_ >= 1.0) phase_ -= 1.0;
        return y;
    }

private:
    static double blep(double t, double dt) {
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt) {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    }
    double phase_;
};

double decay(double t, double tau) { return std::exp(-t / tau); }
double dbToGain(double db) { return std::pow(10.0, db / 20.0); }
double centsToRatio(double cents) { return std::pow(2.0, cents / 1200.0); }

// Metallic cluster of square waves at unrelated frequencies: the body of a hi-hat.
double metalCluster(double t) {
    static constexpr double kFreqs[] = {317.0, 452.5, 528.3, 691.7, 803.1, 1073.9};
    double s = 0.0;
    for (double f : kFreqs) s += (std::fmod(t * f, 1.0) < 0.5) ? 1.0 : -1.0;
    return s / 6.0;
}

// ---- Finishing: DC removal, fades, peak level, 16-bit quantisation -------------------------------

void removeSubsonic(std::vector<double>& x, int rate) {
    // One-pole high-pass near 12 Hz takes away any slow offset the synthesis left.
    const double r = std::exp(-kTwoPi * 12.0 / rate);
    double xPrev = 0.0, yPrev = 0.0;
    for (double& v : x) {
        const double y = v - xPrev + r * yPrev;
        xPrev = v;
        yPrev = y;
        v = y;
    }
}

std::vector<double> fadeShape(size_t frames, int rate, double fadeInSeconds, double fadeOutSeconds) {
    std::vector<double> w(frames, 1.0);
    const size_t in = std::max<size_t>(2, static_cast<size_t>(fadeInSeconds * rate));
    const size_t out = std::max<size_t>(2, static_cast<size_t>(fadeOutSeconds * rate));
    for (size_t n = 0; n < in && n < frames; ++n) w[n] *= 0.5 - 0.5 * std::cos(kPi * n / in);
    for (size_t n = 0; n < out && n < frames; ++n) w[frames - 1 - n] *= 0.5 - 0.5 * std::cos(kPi * n / out);
    return w;
}

// Fades in over well under a millisecond (the attack stays sharp), fades out over the last few
// milliseconds, then removes the mean in the shape of the fade so that the ends stay at zero.
void finish(Sound& s, double peakDb, double fadeOutSeconds = 0.012) {
    const auto w = fadeShape(s.frames(), s.rate, 0.0006, fadeOutSeconds);
    double wSum = 0.0;
    for (double v : w) wSum += v;
    for (auto* ch : {&s.left, &s.right}) {
        removeSubsonic(*ch, s.rate);
        double sum = 0.0;
        for (size_t n = 0; n < ch->size(); ++n) sum += (*ch)[n] *= w[n];
        const double mean = sum / wSum;
        for (size_t n = 0; n < ch->size(); ++n) (*ch)[n] -= mean * w[n];
    }
    if (s.channels == 1) s.right = s.left;
    double peak = 0.0;
    for (size_t n = 0; n < s.frames(); ++n) peak = std::max({peak, std::abs(s.left[n]), std::abs(s.right[n])});
    const double gain = peak > 0.0 ? dbToGain(peakDb) / peak : 0.0;
    for (size_t n = 0; n < s.frames(); ++n) {
        s.left[n] *= gain;
        s.right[n] *= gain;
    }
}

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

int16_t quantise(double v) { return static_cast<int16_t>(std::clamp<long>(std::lround(v * 32767.0), -32768, 32767)); }

// Canonical RIFF/WAVE file: "fmt " chunk for integer PCM, then "data".
std::string wavBytes(const Sound& s) {
    const uint32_t blockAlign = static_cast<uint32_t>(s.channels) * 2;
    const uint32_t dataBytes = static_cast<uint32_t>(s.frames()) * blockAlign;
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // integer PCM
    put16(out, static_cast<uint16_t>(s.channels));
    put32(out, static_cast<uint32_t>(s.rate));
    put32(out, static_cast<uint32_t>(s.rate) * blockAlign);
    put16(out, static_cast<uint16_t>(blockAlign));
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (size_t n = 0; n < s.frames(); ++n) {
        put16(out, static_cast<uint16_t>(quantise(s.left[n])));
        if (s.channels == 2) put16(out, static_cast<uint16_t>(quantise(s.right[n])));
    }
    return out;
}

// ---- The instruments ------------------------------------------------------------------------------

// Kick: a sine whose pitch falls fast from `startHz` to `endHz`, gently saturated, with a short
// filtered noise click on top for the beater.
void addKick(Sound& s, double gain, double startHz, double endHz, double bodyTau, uint64_t seed) {
    Noise noise(seed);
    Biquad clickTone = Biquad::lowpass(s.rate, 5000.0, 0.7);
    double phase = 0.0;
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        const double f = endHz + (startHz - endHz) * decay(t, 0.028);
        phase += kTwoPi * f / s.rate;
        const double body = std::tanh(1.8 * std::sin(phase)) / std::tanh(1.8) * decay(t, bodyTau);
        const double click = clickTone.process(noise.next()) * decay(t, 0.0025) * 1.6;
        const double v = gain * (body + click);
        s.left[n] += v;
        s.right[n] += v;
    }
}

// Hi-hat: the metallic cluster plus noise, both high-passed, with a fast decay; `pan` from -1 to 1.
void addHat(Sound& s, double gain, double tau, double pan, uint64_t seed) {
    Noise noise(seed);
    const double top = std::min(7200.0, 0.33 * s.rate);
    Biquad hp1 = Biquad::highpass(s.rate, top, 0.8);
    Biquad hp2 = Biquad::highpass(s.rate, top, 0.8);
    Biquad sheen = Biquad::bandpass(s.rate, std::min(10500.0, 0.42 * s.rate), 1.2);
    const double gl = gain * std::sqrt(0.5 * (1.0 - pan)), gr = gain * std::sqrt(0.5 * (1.0 + pan));
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        const double raw = 0.55 * metalCluster(t) + 0.6 * noise.next();
        const double bright = hp2.process(hp1.process(raw));
        const double v = (bright + 0.5 * sheen.process(raw)) * decay(t, tau);
        s.left[n] += gl * v;
        s.right[n] += gr * v;
    }
}

// Snare: two drum-head modes with a small pitch drop, and a band of noise for the wires that is a
// little different on each side so the hit has some width.
void addSnare(Sound& s, double gain, double wireTau, double toneHz, uint64_t seed) {
    Noise noiseL(seed), noiseR(seed ^ 0x5151), shared(seed + 7);
    Biquad bandL = Biquad::bandpass(s.rate, 4200.0, 0.6), bandR = Biquad::bandpass(s.rate, 4200.0, 0.6);
    Biquad lowCutL = Biquad::highpass(s.rate, 900.0, 0.7), lowCutR = Biquad::highpass(s.rate, 900.0, 0.7);
    double p1 = 0.0, p2 = 0.0;
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        const double drop = 1.0 + 0.25 * decay(t, 0.012);
        p1 += kTwoPi * toneHz * drop / s.rate;
        p2 += kTwoPi * toneHz * 1.78 * drop / s.rate;
        const double head = (0.8 * std::sin(p1) * decay(t, 0.055) + 0.45 * std::sin(p2) * decay(t, 0.035));
        const double common = shared.next();
        const double wiresL = lowCutL.process(bandL.process(0.7 * common + 0.3 * noiseL.next()));
        const double wiresR = lowCutR.process(bandR.process(0.7 * common + 0.3 * noiseR.next()));
        const double wireEnv = 1.3 * decay(t, wireTau) + 1.2 * decay(t, 0.004);
        s.left[n] += gain * (head + wiresL * wireEnv);
        s.right[n] += gain * (head + wiresR * wireEnv);
    }
}

// A small room: a few early reflections and two damped feedback combs per side, added to the
// sound that is already there.
void addRoom(Sound& s, double wet) {
    auto roomOf = [&](const std::vector<double>& dry, double spread) {
        std::vector<double> out(dry.size(), 0.0);
        static constexpr double kTaps[][2] = {{0.0071, 0.50}, {0.0113, 0.38}, {0.0173, 0.30}, {0.0239, 0.22}};
        for (const auto& tap : kTaps) {
            const size_t d = static_cast<size_t>((tap[0] * spread) * s.rate);
            for (size_t n = d; n < dry.size(); ++n) out[n] += tap[1] * dry[n - d];
        }
        for (double delay : {0.0297, 0.0371}) {
            const size_t d = static_cast<size_t>(delay * spread * s.rate);
            double lp = 0.0;
            std::vector<double> comb(dry.size(), 0.0);
            for (size_t n = 0; n < dry.size(); ++n) {
                const double back = n >= d ? comb[n - d] : 0.0;
                lp = 0.6 * back + 0.4 * lp;
                comb[n] = dry[n] + 0.62 * lp;
                out[n] += 0.35 * comb[n];
            }
        }
        return out;
    };
    const auto wl = roomOf(s.left, 1.0), wr = roomOf(s.right, 1.09);
    for (size_t n = 0; n < s.frames(); ++n) {
        s.left[n] += wet * wl[n];
        s.right[n] += wet * wr[n];
    }
}

// Hand clap: a few noise bursts in quick succession, then a longer band-passed tail.
void addClap(Sound& s, double gain, uint64_t seed) {
    Noise noise(seed);
    Biquad bandL = Biquad::bandpass(s.rate, 1250.0, 1.4), bandR = Biquad::bandpass(s.rate, 1350.0, 1.4);
    Biquad airL = Biquad::highpass(s.rate, 600.0, 0.7), airR = Biquad::highpass(s.rate, 600.0, 0.7);
    static constexpr double kBursts[] = {0.0, 0.0095, 0.0185, 0.0290};
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        double env = 0.0;
        for (double b : kBursts)
            if (t >= b) env += decay(t - b, 0.0035);
        if (t >= kBursts[3]) env += 0.55 * decay(t - kBursts[3], 0.11);
        const double x = noise.next();
        s.left[n] += gain * airL.process(bandL.process(x)) * env;
        s.right[n] += gain * airR.process(bandR.process(x)) * env;
    }
}

// Tom: a deeper pitched drum with a longer sweep and a touch of noise on the strike.
void addTom(Sound& s, double gain, uint64_t seed) {
    Noise noise(seed);
    Biquad strike = Biquad::bandpass(s.rate, 2500.0, 0.8);
    double phase = 0.0;
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        phase += kTwoPi * (98.0 + 62.0 * decay(t, 0.09)) / s.rate;
        const double body = std::sin(phase) * decay(t, 0.24) + 0.25 * std::sin(2.0 * phase) * decay(t, 0.06);
        const double v = gain * (body + 1.2 * strike.process(noise.next()) * decay(t, 0.006));
        s.left[n] += v;
        s.right[n] += v;
    }
}

// Rim shot: a hard click exciting two short wood-like resonances.
void addRim(Sound& s, double gain, uint64_t seed) {
    Noise noise(seed);
    Biquad highRes = Biquad::bandpass(s.rate, 1720.0, 40.0), lowRes = Biquad::bandpass(s.rate, 455.0, 20.0);
    Biquad snap = Biquad::highpass(s.rate, 2500.0, 0.7);
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        const double exciter = (n < 3 ? 1.0 : 0.0) + noise.next() * decay(t, 0.0015);
        const double body = 3.0 * highRes.process(exciter) + 2.0 * lowRes.process(exciter);
        const double v = gain * (body * decay(t, 0.035) + 0.8 * snap.process(exciter));
        s.left[n] += 0.9 * v;
        s.right[n] += v;
    }
}

// Bass: a saw and its sub-octave through a resonant low-pass that closes after the pluck, with
// the short click of the pick on the string at the start.
void addBass(Sound& s, double gain, double hz, uint64_t seed) {
    // Both saws wrap just after the fade-in, so the first edge is as strong as the later ones.
    const double firstEdge = 30.0 / s.rate;
    Saw saw(1.0 - firstEdge * hz), sub(1.0 - firstEdge * hz / 2.0);
    SweepLowpass filter(s.rate, 0.55);
    Noise noise(seed);
    Biquad pick = Biquad::bandpass(s.rate, 1800.0, 0.9);
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        const double raw = 0.7 * saw.next(hz, s.rate) + 0.5 * sub.next(hz / 2.0, s.rate);
        const double cutoff = 180.0 + 2600.0 * decay(t, 0.07);
        const double click = 1.2 * pick.process(noise.next()) * decay(t, 0.004);
        const double v = gain * (filter.process(raw, cutoff) * (0.55 * decay(t, 0.5) + 0.45 * decay(t, 0.08)) + click);
        s.left[n] += v;
        s.right[n] += v;
    }
}

// Chord stab: three detuned saws per note, spread across the sides, through a resonant low-pass
// whose cutoff snaps open and closes within a tenth of a second.
void addStab(Sound& s, double gain, const std::vector<double>& notes) {
    struct Voice {
        Saw osc;
        double hz;
        double toLeft, toRight;
    };
    std::vector<Voice> voices;
    double startPhase = 0.13;
    for (double hz : notes) {
        for (double cents : {-11.0, 0.0, 11.0}) {
            const double side = cents / 11.0;  // -1, 0, 1
            voices.push_back({Saw(startPhase), hz * centsToRatio(cents), 0.5 - 0.4 * side, 0.5 + 0.4 * side});
            startPhase = std::fmod(startPhase + 0.377, 1.0);
        }
    }
    SweepLowpass filterL(s.rate, 0.62), filterR(s.rate, 0.62);
    // A short bright tick on the attack, so the stab cuts through whatever is still sounding.
    Noise noise(0x57AB);
    Biquad tickL = Biquad::highpass(s.rate, 3000.0, 0.7), tickR = Biquad::highpass(s.rate, 3000.0, 0.7);
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        double l = 0.0, r = 0.0;
        for (auto& v : voices) {
            const double x = v.osc.next(v.hz, s.rate);
            l += v.toLeft * x;
            r += v.toRight * x;
        }
        const double cutoff = 520.0 + 9500.0 * decay(t, 0.075) + 900.0 * decay(t, 0.4);
        const double env = 0.6 * decay(t, 0.32) + 0.25 * decay(t, 0.05) + 0.5 * decay(t, 0.006);
        const double tick = noise.next() * 0.6 * decay(t, 0.0025);
        s.left[n] += gain * (std::tanh(0.6 * filterL.process(l, cutoff)) * env + tickL.process(tick));
        s.right[n] += gain * (std::tanh(0.6 * filterR.process(r, cutoff)) * env + tickR.process(tick));
    }
}

// ---- The voice ------------------------------------------------------------------------------------

// One point of the vocal tract's path: at `time`, three formants (frequency and bandwidth), a
// loudness and how nasal the sound is (nasals lose their upper formants and gain a low murmur).
struct VowelPoint {
    double time;
    double f1, f2, f3;
    double b1, b2, b3;
    double level;
    double nasal;
};

VowelPoint interpolate(const std::vector<VowelPoint>& path, double t) {
    if (t <= path.front().time) return path.front();
    for (size_t i = 1; i < path.size(); ++i) {
        if (t <= path[i].time) {
            const VowelPoint& a = path[i - 1];
            const VowelPoint& b = path[i];
            const double u = (t - a.time) / (b.time - a.time);
            auto mix = [u](double x, double y) { return x + (y - x) * u; };
            return {t,
                    mix(a.f1, b.f1),
                    mix(a.f2, b.f2),
                    mix(a.f3, b.f3),
                    mix(a.b1, b.b1),
                    mix(a.b2, b.b2),
                    mix(a.b3, b.b3),
                    mix(a.level, b.level),
                    mix(a.nasal, b.nasal)};
        }
    }
    return path.back();
}

// "No, woman": a glottal source made of harmonics falling at 6 dB per octave, with a falling
// pitch, vibrato and a little jitter, shaped by a cascade of three moving formant resonators.
void addVoice(Sound& s, double gain, uint64_t seed) {
    // n      o          (o -> u)    w        o        m        a         n
    const std::vector<VowelPoint> path = {
        {0.000, 260, 1450, 2600, 90, 250, 300, 0.55, 1.0}, {0.045, 260, 1450, 2600, 90, 250, 300, 0.55, 1.0},
        {0.085, 480, 860, 2600, 70, 90, 160, 1.00, 0.0},   {0.200, 440, 780, 2550, 70, 90, 160, 0.95, 0.0},
        {0.250, 340, 700, 2450, 70, 90, 170, 0.75, 0.0},   {0.295, 300, 610, 2250, 70, 90, 170, 0.45, 0.0},
        {0.345, 430, 900, 2450, 70, 100, 160, 0.90, 0.0},  {0.420, 430, 930, 2450, 70, 100, 160, 0.85, 0.0},
        {0.455, 270, 1000, 2300, 90, 200, 260, 0.70, 0.6}, {0.480, 270, 1000, 2300, 90, 200, 260, 0.70, 0.6},
        {0.540, 640, 1180, 2520, 80, 120, 180, 0.70, 0.0}, {0.680, 600, 1200, 2520, 80, 120, 180, 0.65, 0.0},
        {0.730, 260, 1500, 2600, 90, 250, 300, 0.40, 1.0}, {0.860, 260, 1500, 2600, 90, 250, 300, 0.00, 1.0},
    };
    // The phrase is spoken quickly, so that it stays a short stab.
    constexpr double kPace = 0.72;
    Noise jitter(seed), breath(seed ^ 0xABCDEF);
    Biquad breathBand = Biquad::bandpass(s.rate, 2200.0, 0.7);
    Resonator r1, r2, r3, murmur;
    double phase = 0.0, wobble = 0.0;
    for (size_t n = 0; n < s.frames(); ++n) {
        const double t = s.time(n);
        const VowelPoint p = interpolate(path, t / kPace);
        wobble = 0.999 * wobble + 0.001 * jitter.next();
        const double vibrato = 1.0 + 0.018 * std::sin(kTwoPi * 5.6 * t) * std::min(1.0, t / 0.2);
        const double f0 = (205.0 - 55.0 * std::min(1.0, t / 0.6)) * vibrato * (1.0 + 0.6 * wobble);
        phase += f0 / s.rate;
        phase -= std::floor(phase);
        double source = 0.0;
        const int harmonics = static_cast<int>(0.45 * s.rate / f0);
        for (int k = 1; k <= harmonics; ++k) source += std::sin(kTwoPi * k * phase) / k;
        source += 0.04 * breathBand.process(breath.next());
        double tract = r1.process(source, s.rate, p.f1, p.b1);
        tract = r2.process(tract, s.rate, p.f2, p.b2);
        tract = r3.process(tract, s.rate, p.f3, p.b3);
        const double nasalMurmur = murmur.process(source, s.rate, 250.0, 60.0);
        const double v = gain * p.level * ((1.0 - p.nasal) * 3.0 * tract + p.nasal * (2.5 * nasalMurmur + 1.0 * tract));
        s.left[n] += v;
        s.right[n] += v;
    }
}

// ---- The kit --------------------------------------------------------------------------------------

struct KitEntry {
    const char* name;
    std::function<Sound()> make;
};

std::vector<KitEntry> kit() {
    return {
        {"Beat1.wav",
         [] {
             // Kick and closed hat together, at 22050 Hz stereo.
             Sound s(22050, 2, 0.42);
             addKick(s, 1.0, 170.0, 52.0, 0.11, 101);
             addHat(s, 0.35, 0.028, 0.3, 102);
             finish(s, -1.5);
             return s;
         }},
        {"Beat2.wav",
         [] {
             // A fat backbeat: snare with a low head and a small room.
             Sound s(44100, 2, 0.45);
             addSnare(s, 1.0, 0.085, 190.0, 201);
             addRoom(s, 0.35);
             finish(s, -1.5);
             return s;
         }},
        {"nowoman.wav",
         [] {
             Sound s(22050, 1, 0.63);
             addVoice(s, 1.0, 301);
             finish(s, -2.5, 0.025);
             return s;
         }},
        {"stab.wav",
         [] {
             // C minor seventh, spread over two octaves.
             Sound s(44100, 2, 0.75);
             addStab(s, 1.0, {130.81, 196.00, 233.08, 311.13, 392.00});
             finish(s, -2.0, 0.03);
             return s;
         }},
        {"kick.wav",
         [] {
             Sound s(44100, 2, 0.6);
             addKick(s, 1.0, 190.0, 46.0, 0.2, 401);
             finish(s, -1.0, 0.02);
             return s;
         }},
        {"snare.wav",
         [] {
             Sound s(44100, 2, 0.32);
             addSnare(s, 1.0, 0.06, 220.0, 501);
             finish(s, -1.5);
             return s;
         }},
        {"hat_closed.wav",
         [] {
             Sound s(44100, 2, 0.12);
             addHat(s, 1.0, 0.022, 0.0, 601);
             finish(s, -3.0, 0.008);
             return s;
         }},
        {"hat_open.wav",
         [] {
             Sound s(44100, 2, 0.7);
             addHat(s, 1.0, 0.2, 0.0, 701);
             finish(s, -3.0, 0.05);
             return s;
         }},
        {"clap.wav",
         [] {
             Sound s(44100, 2, 0.45);
             addClap(s, 1.0, 801);
             finish(s, -2.0, 0.03);
             return s;
         }},
        {"tom.wav",
         [] {
             Sound s(22050, 1, 0.7);
             addTom(s, 1.0, 901);
             finish(s, -1.5, 0.03);
             return s;
         }},
        {"bass.wav",
         [] {
             // C2 pluck.
             Sound s(44100, 1, 0.9);
             addBass(s, 1.0, 65.41, 1101);
             finish(s, -2.0, 0.04);
             return s;
         }},
        {"rim.wav",
         [] {
             Sound s(44100, 2, 0.15);
             addRim(s, 1.0, 1001);
             finish(s, -2.5, 0.01);
             return s;
         }},
    };
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // Written beside the target and renamed, so an interrupted build never leaves half a file.
    const std::filesystem::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "make_samples: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    for (const auto& entry : kit()) {
        const std::filesystem::path path = folder / entry.name;
        if (!writeFile(path, wavBytes(entry.make()))) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
