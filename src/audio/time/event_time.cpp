// The GUI event being handled, for placing the sounds it starts.
#include "audio/audio_service.h"

namespace audio {
namespace {
thread_local bool haveEventTime = false;
thread_local EventTime eventTime;
const EventTime noEvent{};
}  // namespace

EventTimeScope::EventTimeScope(const EventTime& event) : hadPrevious_(haveEventTime), previous_(eventTime) {
    haveEventTime = true;
    eventTime = event;
}

EventTimeScope::~EventTimeScope() {
    haveEventTime = hadPrevious_;
    eventTime = previous_;
}

const EventTime& currentEventTime() { return haveEventTime ? eventTime : noEvent; }

}  // namespace audio
