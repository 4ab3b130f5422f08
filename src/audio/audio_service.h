#pragma once
// The audio service under the sound engine: our stand-in for DirectSound. A device mixes sound
// buffers in the background (a stream on the sound server) or offline (tests render it by hand);
// buffers are created from files with libsndfile and keep the file's own rate and channels.
//
// This is the face the sound engine and the tests use, one header for each of its pieces; the
// internals are in namespace audio::detail.
#include "audio/device.h"
#include "audio/event_time.h"
#include "audio/offline_device.h"
#include "audio/output/backend_choice.h"
#include "audio/output/output_device.h"
#include "audio/sound_buffer.h"
