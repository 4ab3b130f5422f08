// Which sound server the output plays to: the one the user names (--audio, else QUILLORA_AUDIO),
// otherwise the first that answers, in the order of BackendKind.
#include "audio/output/backend_choice.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/output/backend.h"

namespace audio {
namespace detail {
namespace {

struct Named {
    const char* name;
    BackendKind kind;
};
constexpr Named kNamed[] = {{"jack", BackendKind::Jack},
                            {"pipewire", BackendKind::PipeWire},
                            {"pulse", BackendKind::Pulse},
                            {"alsa", BackendKind::Alsa},
                            {"dummy", BackendKind::Dummy}};
// Tried in this order when the user names none.
constexpr BackendKind kAutomatic[] = {BackendKind::Jack, BackendKind::PipeWire, BackendKind::Pulse, BackendKind::Alsa};

std::mutex chosenMutex;
std::string chosen;  // by setAudioBackend(); empty: the environment's

const Named* find(const std::string& name) {
    for (const Named& named : kNamed)
        if (name == named.name) return &named;
    return nullptr;
}

// A live sound goes out in the next block: waiting for that block and the server's buffer ahead of
// it make up the delay from a click to its sound. On PulseAudio the period is only the size of the
// program's blocks (the server's buffer is asked for apart): 64 frames (1.3 ms at 48 kHz) keep the
// wait small, and the work per second hardly grows with it, as the server's requests come as often
// whatever the period. On PipeWire the period is the quantum the stream asks the graph for: 256
// frames (5.3 ms). JACK's period is the server's own; ALSA and a timer with no server take 256.
constexpr int kPulseDefaultPeriod = 64;
constexpr int kDefaultPeriod = 256;

}  // namespace

BackendChoice backendChoice() {
    std::string name;
    {
        std::lock_guard lock(chosenMutex);
        name = chosen;
    }
    if (name.empty()) {
        const char* text = std::getenv("QUILLORA_AUDIO");
        name = text ? text : "";
    }
    BackendChoice choice;
    if (name.empty()) {
        choice.kinds.assign(std::begin(kAutomatic), std::end(kAutomatic));
    } else if (const Named* named = find(name)) {
        choice.kinds.push_back(named->kind);
    } else {
        choice.problem = "QUILLORA_AUDIO names no sound output the program knows (\"" + name + "\"); it knows";
        for (const Named& known : kNamed) choice.problem += std::string(" ") + known.name;
    }
    return choice;
}

std::unique_ptr<OutputBackend> makeBackend(BackendKind kind) {
    switch (kind) {
        case BackendKind::Jack: return makeJackBackend();
        case BackendKind::PipeWire: return makePipeWireBackend();
        case BackendKind::Pulse: return makePulseBackend();
        case BackendKind::Alsa: return makeAlsaBackend();
        case BackendKind::Dummy: return makeDummyBackend();
    }
    return nullptr;
}

int defaultPeriodFor(const OutputBackend& backend) {
    return std::strcmp(backend.name(), "pulse") == 0 ? kPulseDefaultPeriod : kDefaultPeriod;
}

}  // namespace detail

std::vector<std::string> audioBackendNames() {
    std::vector<std::string> names;
    for (const detail::Named& named : detail::kNamed) names.emplace_back(named.name);
    return names;
}

bool setAudioBackend(const std::string& name) {
    if (!name.empty() && !detail::find(name)) return false;
    std::lock_guard lock(detail::chosenMutex);
    detail::chosen = name;
    return true;
}

}  // namespace audio
