// The moment the GUI event being handled was due, for placing the sounds it starts.
#include "audio_service.h"

namespace audio {
namespace {
thread_local bool haveEventTime = false;
thread_local Clock::time_point eventTime;
}  // namespace

EventTimeScope::EventTimeScope(Clock::time_point due) : hadPrevious_(haveEventTime), previous_(eventTime) {
    haveEventTime = true;
    eventTime = due;
}

EventTimeScope::~EventTimeScope() {
    haveEventTime = hadPrevious_;
    eventTime = previous_;
}

Clock::time_point currentEventTime() { return haveEventTime ? eventTime : NoDueTime; }

}  // namespace audio
