#include "audio/mix/realtime_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio::detail {
namespace {

constexpr double kRampSeconds = 0.004;  // level changes on a sounding voice
constexpr double kFadeSeconds = 0.002;  // a cut voice fades out over this

// A raised-cosine fade: it leaves the sound with zero slope, so the cut adds no step of its own.
std::vector<float> makeFade(int frames) {
    std::vector<float> fade(frames);
    for (int k = 0; k < frames; ++k) fade[k] = static_cast<float>(0.5 * (1.0 + std::cos(M_PI * k / frames)));
    return fade;
}

void clampToFullScale(float* out, int samples) {
    for (int i = 0; i < samples; ++i) {
        float v = out[i];
        if (!(v >= -1.0f)) v = -1.0f;  // a NaN, should one get this far, goes out as full scale too
        if (v > 1.0f) v = 1.0f;
        out[i] = v;
    }
}

}  // namespace

RealtimeMixer::RealtimeMixer(int sampleRate) {
    params_.rampFrames = std::max(1, static_cast<int>(sampleRate * kRampSeconds));
    params_.fadeFrames = std::max(1, static_cast<int>(sampleRate * kFadeSeconds));
    fadeTable_ = makeFade(params_.fadeFrames);
    params_.fade = fadeTable_.data();
    history_.assign(2 * static_cast<std::size_t>(kHistoryFrames), 0.0f);
    rewritten_.assign(2 * static_cast<std::size_t>(kHistoryFrames), 0.0f);
    uncut_.assign(2 * static_cast<std::size_t>(kHistoryFrames), 0.0f);
    cut_.assign(2 * static_cast<std::size_t>(kHistoryFrames), 0.0f);
}

RealtimeMixer::~RealtimeMixer() { shutdown(); }

void RealtimeMixer::render(float* out, int frames) {
    const SingleEntry::Scope audioSide(audio_);
    rewriteFirst_ = now_;
    rewrite_ = {};
    const bool took = !holding_ && takeCommands();
    holding_ = false;
    rewritableFrom_ = kNever;
    retryHandBacks();
    const bool busy = took || active_ > 0;
    std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < active_;) {
        if (mixVoice(voices_[i], out, now_, frames, params_)) {
            if (voices_[i].state->stream) publishStreamPosition(voices_[i]);
            ++i;
            continue;
        }
        finish(voices_[i]);
        voices_[i] = voices_[--active_];
    }
    // The replaced frames are taken out of the history before the block's own go in: the oldest
    // ones may share their places.
    const int64_t blockFirst = now_;
    if (rewriteFirst_ < blockFirst) {
        const int changed = static_cast<int>(blockFirst - rewriteFirst_);
        forHistory(rewriteFirst_, blockFirst, [&](float* kept, int64_t first, int n) {
            std::memcpy(rewritten_.data() + 2 * (first - rewriteFirst_), kept,
                        sizeof(float) * 2 * static_cast<std::size_t>(n));
        });
        clampToFullScale(rewritten_.data(), 2 * changed);
        rewrite_ = {rewriteFirst_, changed, rewritten_.data()};
    }
    forHistory(blockFirst, blockFirst + frames, [&](float* kept, int64_t first, int n) {
        std::memcpy(kept, out + 2 * (first - blockFirst), sizeof(float) * 2 * static_cast<std::size_t>(n));
    });
    clampToFullScale(out, 2 * frames);
    now_ += frames;
    // Stored before the count of frames rendered, which readers load first: idleFrames() never
    // takes a busy block for an idle one.
    if (busy) busyUntil_.store(now_, std::memory_order_relaxed);
    rendered_.store(now_, std::memory_order_release);
}

void RealtimeMixer::endSoundsUnderWay() {
    const SingleEntry::Scope audioSide(audio_);
    // Commands still in the ring start their sounds in the next render, on frames still to come.
    for (int i = 0; i < active_;) {
        if (voices_[i].start >= now_) {
            ++i;
            continue;
        }
        finish(voices_[i]);
        voices_[i] = voices_[--active_];
    }
}

bool RealtimeMixer::takeCommands() {
    Command c;
    bool took = false;
    while (commands_.pop(c)) {
        apply(c);
        took = true;
    }
    return took;
}

void RealtimeMixer::apply(const Command& c) {
    const int64_t frame = std::max(c.frame, now_);
    if (c.op == Command::Play) {
        if (active_ == kMaxVoices) {
            if (c.state->stream) c.state->stream->markEnded();
            c.state->status.store(0, std::memory_order_release);  // no voice left: it ends at once
            return;
        }
        Voice v;
        v.state = c.state;
        v.start = frame;
        if (c.frame < now_ && !startEarly(v, c.frame)) {
            finish(v);  // it was over within the frames already handed out
            return;
        }
        voices_[active_++] = v;
        return;
    }
    for (int i = 0; i < active_; ++i) {
        if (voices_[i].state != c.state) continue;
        voices_[i].released = true;
        if (c.frame < now_) cutEarly(voices_[i], c.frame);
        voices_[i].cut = std::min(voices_[i].cut, frame);
        return;
    }
    handBack(c.state);  // not sounding: nothing to fade
}

// Calls f(kept, first, n) for the spans of the history that hold frames [from, to), in order: `kept`
// is frame `first`'s place, n frames on. The span is at most kHistoryFrames long.
template <typename F>
void RealtimeMixer::forHistory(int64_t from, int64_t to, F&& f) {
    while (from < to) {
        const int at = static_cast<int>(from % kHistoryFrames);
        const int n = static_cast<int>(std::min<int64_t>(to - from, kHistoryFrames - at));
        f(history_.data() + 2 * at, from, n);
        from += n;
    }
}

// The first frame at or after `frame` that the output can still replace and the mix still keeps;
// kNever when it can replace none.
int64_t RealtimeMixer::replaceableFrom(int64_t frame) const {
    if (rewritableFrom_ >= now_) return kNever;
    return std::max({frame, rewritableFrom_, now_ - kHistoryFrames, int64_t{0}});
}

// A voice due at `frame`, before the block about to be rendered, starts there, or on the first
// frame the output can still replace if that is later (in the next block when none can), its frames
// up to that block added to the mix kept. False once it has already ended.
bool RealtimeMixer::startEarly(Voice& v, int64_t frame) {
    const int64_t at = replaceableFrom(frame);
    if (at >= now_) return true;
    v.start = at;
    bool sounding = true;
    forHistory(v.start, now_, [&](float* mix, int64_t first, int n) {
        if (sounding) sounding = mixVoice(v, mix, first, n, params_);
    });
    rewriteFirst_ = std::min(rewriteFirst_, v.start);
    return sounding;
}

// A sounding voice cut at `frame`, before the block about to be rendered, is cut there, or on the
// first frame the output can still replace if that is later: its frames from there up to the block
// are taken out of the mix kept again and its fade-out put in. Where they cannot be (see below), or
// nothing can be replaced, it is cut in the next block.
void RealtimeMixer::cutEarly(Voice& v, int64_t frame) {
    if (!v.started || v.cut != kNever || v.growing || v.rampLeft > 0) return;
    if (v.state->volume.load(std::memory_order_relaxed) != v.volume ||
        v.state->pan.load(std::memory_order_relaxed) != v.pan)
        return;
    // Its frames are played again from `at`, which gives the same ones only from where its levels
    // held and its sample was all read (before that it may have waited for frames still being read).
    const int64_t at = std::max({replaceableFrom(frame), v.start, v.steadyFrom, v.wholeFrom});
    if (at >= now_) return;
    const int frames = static_cast<int>(now_ - at);
    const uint64_t back = v.state->step * static_cast<uint64_t>(frames);
    if (back > v.pos) return;
    Voice uncut = v;
    uncut.pos -= back;
    Voice cut = uncut;
    cut.cut = at;
    const std::size_t samples = 2 * static_cast<std::size_t>(frames);
    std::fill_n(uncut_.data(), samples, 0.0f);
    std::fill_n(cut_.data(), samples, 0.0f);
    mixVoice(uncut, uncut_.data(), at, frames, params_);
    mixVoice(cut, cut_.data(), at, frames, params_);
    forHistory(at, now_, [&](float* mix, int64_t first, int n) {
        const std::size_t from = 2 * static_cast<std::size_t>(first - at);
        for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(n); ++k) mix[k] += cut_[from + k] - uncut_[from + k];
    });
    rewriteFirst_ = std::min(rewriteFirst_, at);
    v = cut;
}

void RealtimeMixer::finish(Voice& v) {
    if (v.state->stream) v.state->stream->markEnded();
    if (v.released) handBack(v.state);
    else v.state->status.store(0, std::memory_order_release);
}

void RealtimeMixer::handBack(BufferState* s) {
    if (stopped_) {
        delete s;
        return;
    }
    if (returned_.push(s)) return;
    if (unreturnedCount_ < kMaxVoices) unreturned_[unreturnedCount_++] = s;
    // Beyond that the state is leaked rather than freed here; the ring sizes keep this from happening.
}

void RealtimeMixer::retryHandBacks() {
    while (unreturnedCount_ > 0 && returned_.push(unreturned_[unreturnedCount_ - 1])) --unreturnedCount_;
}

void RealtimeMixer::post(const Command& command) {
    gui_.check();
    if (stopped_) {
        if (command.op == Command::Release) delete command.state;
        else command.state->status.store(0, std::memory_order_relaxed);
        return;
    }
    flushOverflow();
    if (!overflow_.empty() || !commands_.push(command)) {
        if (command.op == Command::Play) command.state->playQueued = true;
        overflow_.push_back(command);
    }
    if (postHook_) postHook_();
}

bool RealtimeMixer::withdraw(BufferState* state) {
    gui_.check();
    if (!state->playQueued) return false;
    // The newest commands are at the back, and a buffer replaced while it waits is a recent one.
    for (auto it = overflow_.rbegin(); it != overflow_.rend(); ++it) {
        if (it->state != state || it->op != Command::Play) continue;
        overflow_.erase(std::next(it).base());
        state->playQueued = false;
        return true;
    }
    return false;
}

void RealtimeMixer::flushOverflow() {
    while (!overflow_.empty() && commands_.push(overflow_.front())) {
        // The GUI thread's own mark; the audio thread never touches it.
        if (overflow_.front().op == Command::Play) overflow_.front().state->playQueued = false;
        overflow_.pop_front();
    }
}

void RealtimeMixer::collect() {
    gui_.check();
    BufferState* s;
    while (returned_.pop(s)) delete s;
    flushOverflow();
}

void RealtimeMixer::shutdown() {
    gui_.check();
    if (stopped_) return;
    collect();
    stopped_ = true;  // from here on handBack frees at once
    takeCommands();
    for (const Command& c : overflow_) apply(c);
    overflow_.clear();
    for (int i = 0; i < active_; ++i) finish(voices_[i]);
    active_ = 0;
    for (int i = 0; i < unreturnedCount_; ++i) delete unreturned_[i];
    unreturnedCount_ = 0;
    BufferState* s;
    while (returned_.pop(s)) delete s;
}

}  // namespace audio::detail
