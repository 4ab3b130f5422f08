#pragma once
// Shared helpers for tests and benchmarks.
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

// A desktop for a test: every message box is recorded instead of shown, and End() throws
// platform::ProgramEnded instead of ending the process. `desktop` is for the parts a test builds
// itself; a program is given `handlers()` to build its own desktop that records here too.
class RecordingMessages {
public:
    RecordingMessages();
    RecordingMessages(const RecordingMessages&) = delete;
    RecordingMessages& operator=(const RecordingMessages&) = delete;

    platform::Desktop::Handlers handlers();

    std::vector<QString> texts;
    // Runs while a box "is open", e.g. to check that nothing else opens meanwhile.
    std::function<void(const QString&)> onShow;
    platform::Desktop desktop;
};

// Writes a WAV file with libsndfile. samples: interleaved, in -1..1. format: SF_FORMAT_PCM_16 etc.
bool writeWav(const std::string& path, int rate, int channels, const std::vector<float>& samples,
              int subformat = 0x0002 /* SF_FORMAT_PCM_16 */);

// n frames of a sine at freq Hz and the given amplitude, on `channels` channels.
std::vector<float> sine(int rate, int channels, double freq, double amplitude, int frames);

// The folder of the bundled sample kit the build made.
QString kitFolder();

// A scratch sample folder; `withKit` copies the bundled kit into it.
class ScratchFolder {
public:
    explicit ScratchFolder(bool withKit = true);
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace testsupport
