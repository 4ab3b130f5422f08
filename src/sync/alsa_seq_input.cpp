/*
 * Receives ALSA sequencer events on a thread and hands the ones midiBytes() can translate to a
 * listener. open() builds the client, port and stop eventfd before it starts the thread, which
 * then polls the sequencer and the eventfd together. The destructor writes to the eventfd to end
 * that poll. The listener is called on this thread, so it must cope with that and outlive the
 * object.
 */
#include "alsa_seq_input.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "audio/time/thread_priority.h"

namespace timesync {

// Owns the client, so that every early return from open() closes it along with its port.
struct AlsaSeqInput::Seq {
    snd_seq_t* handle = nullptr;
    ~Seq() {
        if (handle) snd_seq_close(handle);
    }
};

AlsaSeqInput::AlsaSeqInput(audio::MidiListener& listener) : listener_(listener) {}

AlsaSeqInput::~AlsaSeqInput() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        // The thread polls stopFd_ and reads through seq_, so it must have ended before either is
        // closed.
        thread_.join();
    }
    if (stopFd_ >= 0) close(stopFd_);
}

namespace {
// The library's own complaint (a missing device file, said at length) gives way to ours.
void quiet(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

bool AlsaSeqInput::open() {
    auto seq = std::make_unique<Seq>();
    snd_lib_error_set_handler(&quiet);
    // Non-blocking, because run() reads until the queue is empty and must then get an error back
    // instead of sleeping outside its poll.
    const int opened = snd_seq_open(&seq->handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_lib_error_set_handler(nullptr);
    if (opened < 0) {
        // Nothing was opened, so ~Seq must find no handle to close.
        seq->handle = nullptr;
        std::fprintf(stderr, "quillora: no MIDI input: the ALSA sequencer cannot be opened (%s)\n",
                     snd_strerror(opened));
        return false;
    }
    snd_seq_set_client_name(seq->handle, "Quillora");
    const int port =
        snd_seq_create_simple_port(seq->handle, "Quillora", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port < 0 || stopFd_ < 0) {
        std::fprintf(stderr, "quillora: no MIDI input: the ALSA sequencer port cannot be made\n");
        return false;
    }
    // Handed over before the thread starts, since run() uses seq_ at once. After a failed open()
    // it stays null, and so does handle().
    seq_ = std::move(seq);
    thread_ = std::thread([this] { run(); });
    return true;
}

snd_seq_t* AlsaSeqInput::handle() const { return seq_ ? seq_->handle : nullptr; }

std::size_t AlsaSeqInput::midiBytes(const snd_seq_event_t& event, uint8_t (&bytes)[3]) {
    switch (event.type) {
        case SND_SEQ_EVENT_NOTEON:
            // Channel 9, counted from 0, gives the status byte 0x99.
            bytes[0] = static_cast<uint8_t>(0x90 | (event.data.note.channel & 0x0F));
            bytes[1] = static_cast<uint8_t>(event.data.note.note & 0x7F);
            bytes[2] = static_cast<uint8_t>(event.data.note.velocity & 0x7F);
            return 3;
        case SND_SEQ_EVENT_CLOCK: bytes[0] = 0xF8; return 1;
        case SND_SEQ_EVENT_START: bytes[0] = 0xFA; return 1;
        case SND_SEQ_EVENT_CONTINUE: bytes[0] = 0xFB; return 1;
        case SND_SEQ_EVENT_STOP: bytes[0] = 0xFC; return 1;
        case SND_SEQ_EVENT_SONGPOS: {
            // Song Position is 14 bits of sixteenths; a value outside them is no position.
            const int value = event.data.control.value;
            if (value < 0 || value > 0x3FFF) return 0;
            bytes[0] = 0xF2;
            bytes[1] = static_cast<uint8_t>(value & 0x7F);
            // 272 goes out as 16 (272 & 0x7F), then 2 (272 >> 7).
            bytes[2] = static_cast<uint8_t>((value >> 7) & 0x7F);
            return 3;
        }
        default: return 0;
    }
}

void AlsaSeqInput::run() {
    // A clock followed by the loop is placed by the moment it arrived: the sooner this thread
    // runs after it, the less its steps wander.
    audio::raiseThreadPriority("MIDI input", 15, -10, false);
    const int count = snd_seq_poll_descriptors_count(seq_->handle, POLLIN);
    // One entry more than ALSA asks for: the last is the stop eventfd, which fds.back() checks
    // below.
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(seq_->handle, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds[static_cast<std::size_t>(count)] = pollfd{stopFd_, POLLIN, 0};
    for (;;) {
        // A signal can interrupt the poll; revents mean nothing then, so it waits again.
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds.back().revents & POLLIN) return;
        snd_seq_event_t* event = nullptr;
        // Empties the queue before the next poll; a negative result, such as -EAGAIN when nothing
        // is left, ends the round.
        while (snd_seq_event_input(seq_->handle, &event) >= 0 && event) {
            uint8_t message[3];
            if (const std::size_t size = midiBytes(*event, message))
                listener_.onMidi(message, size, audio::Clock::now(), audio::NoFrame);
            event = nullptr;
        }
    }
}

}  // namespace timesync
