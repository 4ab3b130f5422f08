/*
 * Sends a planned MIDI clock out of an ALSA sequencer port from a dedicated thread. step() and
 * stop() change the plan, then wake the thread, which sends what is due through a SeqSender and
 * sleeps until the next message. The thread holds the mutex from its look at the plan until it
 * waits, and wake() passes through that mutex before notifying, so a change cannot go unnoticed.
 * Without a port no thread starts, and both calls return at once.
 */
#include "alsa_seq_clock_out.h"

#include <alsa/asoundlib.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>

#include "audio/time/thread_priority.h"

namespace timesync {
namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(audio::Clock::now().time_since_epoch()).count();
}

// Each message as the sequencer's event, straight to the port's subscribers.
struct SeqSender : audio::MidiWriter {
    snd_seq_t* seq;
    int port;
    SeqSender(snd_seq_t* seq, int port) : seq(seq), port(port) {}
    void write(int, const uint8_t* bytes, std::size_t size) override {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        switch (bytes[0]) {
            case 0xF8: event.type = SND_SEQ_EVENT_CLOCK; break;
            case 0xFA: event.type = SND_SEQ_EVENT_START; break;
            case 0xFB: event.type = SND_SEQ_EVENT_CONTINUE; break;
            case 0xFC: event.type = SND_SEQ_EVENT_STOP; break;
            case 0xF2:
                if (size < 3) return;
                event.type = SND_SEQ_EVENT_SONGPOS;
                // The low seven bits come first: bytes 0x10 and 0x02 give 16 + 2 * 128 = 272.
                event.data.control.value = bytes[1] | (bytes[2] << 7);
                break;
            default: return;
        }
        snd_seq_ev_set_source(&event, port);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_event_output_direct(seq, &event);
    }
};

}  // namespace

AlsaSeqClockOut::AlsaSeqClockOut(const AlsaSeqInput& client) : seq_(client.handle()) {
    if (!seq_) return;
    port_ = snd_seq_create_simple_port(seq_, "Quillora clock out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) {
        std::fprintf(stderr, "quillora: no MIDI clock out: the ALSA sequencer port cannot be made (%s)\n",
                     snd_strerror(port_));
        port_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

AlsaSeqClockOut::~AlsaSeqClockOut() {
    if (!thread_.joinable()) return;
    {
        // Set under the mutex, so that the thread cannot test stop_ and then miss the notification
        // before it waits.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Only after the join, since the thread sends from this port.
    snd_seq_delete_simple_port(seq_, port_);
}

void AlsaSeqClockOut::wake() {
    // Taken and let go, so that the thread is either before its look at the plan or waiting.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

void AlsaSeqClockOut::step(int column, audio::Clock::time_point at, audio::Clock::duration spacing, bool fromPlay) {
    if (!ok()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    plan_.step(column, ns, static_cast<double>(std::chrono::nanoseconds(spacing).count()), fromPlay);
    wake();
}

void AlsaSeqClockOut::stop() {
    if (!ok()) return;
    plan_.stop();
    wake();
}

int64_t AlsaSeqClockOut::sendDue(MidiClockOut& plan, int64_t now, audio::MidiWriter& out) {
    const int64_t due = plan.nextDue();
    // kNow goes on to fill() whatever the time is; with any other moment still ahead, nothing is
    // sent.
    if (due != MidiClockOut::kNow && due > now) return due;
    plan.fill(now, 1, out);  // every message due before now + 1, in order
    return plan.nextDue();
}

void AlsaSeqClockOut::run() {
    // Holds for the calling thread only, hence its place here: a slack of one nanosecond keeps the
    // kernel from delaying timed waits to group wake-ups.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    audio::raiseThreadPriority("MIDI clock", 15, -10, false);
    SeqSender out(seq_, port_);
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const int64_t due = sendDue(plan_, nowNs(), out);
        // kNow matches neither branch, so the loop goes round without waiting. A spurious wake-up
        // only costs another look at the plan.
        if (due == MidiClockOut::kNever) {
            wake_.wait(lock);
        } else if (due != MidiClockOut::kNow) {
            wake_.wait_until(lock, audio::Clock::time_point(std::chrono::nanoseconds(due)));
        }
    }
}

}  // namespace timesync
