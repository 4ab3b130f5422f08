/*
 * Gives tests their surroundings: a desktop whose message boxes are recorded, WAV files made from
 * computed samples, and temporary sample folders. A test typically passes the output of sine() to
 * writeWav() and loads the file through the code it checks.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <sndfile.h>

namespace testsupport {

// The handlers capture `this`, which is why the class can't be copied. The members they use are
// declared before `desktop` and so exist before it.
RecordingMessages::RecordingMessages() : desktop(handlers()) {}

platform::Desktop::Handlers RecordingMessages::handlers() {
    return {[this](const QString& text) {
                texts.push_back(text);
                // The text is stored first, so onShow already finds it in `texts`.
                if (onShow) onShow(text);
            },
            [] { throw platform::ProgramEnded{}; }};
}

bool writeWav(const std::string& path, int rate, int channels, const std::vector<float>& samples, int subformat) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subformat;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Counts whole frames; samples left over from an incomplete last frame are not written.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

std::vector<float> sine(int rate, int channels, double freq, double amplitude, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq * i / rate));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i) * channels + c] = v;
    }
    return out;
}

QString kitFolder() { return QStringLiteral(QUILLORA_KIT_DIR); }

ScratchFolder::ScratchFolder(bool withKit) {
    // Without the kit the folder starts empty.
    if (!withKit) return;
    const QDir kit(kitFolder());
    for (const QString& name : kit.entryList({"*.wav"}, QDir::Files))
        QFile::copy(kit.filePath(name), dir_.filePath(name));
}

}  // namespace testsupport
