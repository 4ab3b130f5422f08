#pragma once
// Shared helpers for tests and benchmarks.
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Replaces the program's message box for its lifetime and records every text shown.
class RecordingMessages {
public:
    RecordingMessages();
    ~RecordingMessages();
    std::vector<QString> texts;
    // Runs while a box "is open", e.g. to check that nothing else opens meanwhile.
    std::function<void(const QString&)> onShow;
};

// Replaces the end of the program for its lifetime: End() throws platform::ProgramEnded instead.
class EndCatcher {
public:
    EndCatcher();
    ~EndCatcher();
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
