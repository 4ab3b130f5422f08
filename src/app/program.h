#pragma once
// The program: the main window with every subsystem wired to it, the start sequence that runs before
// the window is shown, the About window and the end.
#include <QObject>
#include <functional>
#include <memory>

#include "about.h"
#include "clock_follow.h"
#include "window_drops.h"
#include "edit/edit_history.h"
#include "edit/session_keeper.h"
#include "mixer/channel_strips.h"
#include "mixer/random_source.h"
#include "mixer/sample_browser.h"
#include "sound/dx7sound.h"
#include "pattern/pattern_actions.h"
#include "platform/platform.h"
#include "sequencer/pattern_grid.h"
#include "sequencer/step_clock.h"
#include "sequencer/tempo_dialog.h"
#include "sync/alsa_seq_clock_out.h"
#include "sync/alsa_seq_input.h"
#include "sync/link_control.h"
#include "sync/midi_clock.h"
#include "sync/midi_input.h"
#include "ui/matrix.h"

namespace app {

class Program : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> showSplash;                   // how step 1 shows the splash; default: a modal FrmSplash
        QString sampleFolder;                               // default: the application folder followed by "Sound"
        pattern::PatternActions::Dialogs patternDialogs{};  // default: the real file and number dialogs
        DX7Sound::DeviceOpener deviceOpener{};              // default: the default sound output
        platform::Desktop::Handlers desktop{};              // default: the real message box and the real end
        // A folder chosen for this run (--samples): used instead of the default when it can be
        // read, otherwise reported once at start and the default is kept.
        QString chosenSampleFolder{};
        // Where the user's choice of sample folder is kept between runs (see sample_folder.h);
        // empty: nothing is read at start and a choice is not kept.
        QString sampleFolderSetting{};
        // Asks the user for a sample folder, starting at the one given; empty when cancelled.
        // Default: the desktop's folder chooser.
        std::function<QString(const QString& current)> chooseSampleFolder{};
        QString stateFolder{};  // where the session is kept; default: the user's (edit::stateFolder())
    };
    Program();
    explicit Program(Options options);
    ~Program() override;

    // The start sequence, then the main window is shown.
    void start();
    void Form_Load();

    void m11_Click();
    void mnuSampleFolder_Click();
    void mnuReloadSamples_Click();
    void mnuTempo_Click();

    // Makes `folder` the sample folder: the file list shows it, the sound engine, the pattern
    // checks and the export find sample names in it; with `remember`, the next start uses it too.
    // A folder that cannot be read gives one message and the sample folder stays as it was.
    bool setSampleFolder(const QString& folder, bool remember);
    // Reads the sample folder again: the file list shows the files it holds now.
    void reloadSampleFolder();
    void mloo_Click();
    void Label3_Click();

    ui::Matrix& window() { return *matrix_; }
    AboutBox& about() { return about_; }
    mixer::ChannelStrips& strips() { return *strips_; }
    sequencer::StepClock& clock() { return *clock_; }
    timesync::LinkControl& link() { return *link_; }
    pattern::PatternActions& patterns() { return *patterns_; }
    // The Tempo window, once File > Tempo has opened it.
    sequencer::TempoDialog* tempoDialog() { return tempo_; }
    ClockFollow& clockFollow() { return *follow_; }
    WindowDrops& drops() { return *drops_; }
    edit::EditHistory& edits() { return *edits_; }
    edit::SessionKeeper& session() { return *session_; }
    DX7Sound& sound() { return sound_; }
    platform::Desktop& desktop() { return desktop_; }
    mixer::RandomSource& random() { return random_; }

    QString sampleFolder() const { return sampleFolder_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startMidiInput();
    std::function<void()> showSplash_;
    QString startSampleFolder();
    void useSampleFolder(const QString& folder);

    QString sampleFolder_;
    QString defaultSampleFolder_;
    QString chosenSampleFolder_;
    QString sampleFolderSetting_;
    std::function<QString(const QString&)> chooseSampleFolder_;
    platform::Desktop desktop_;  // first of the parts: every other one may report or end through it
    mixer::RandomSource random_;
    DX7Sound sound_;  // before the window: the strips and the browser play through it
    std::unique_ptr<ui::Matrix> matrix_;
    sequencer::PatternGrid* grid_ = nullptr;
    sequencer::StepClock* clock_ = nullptr;
    mixer::ChannelStrips* strips_ = nullptr;
    mixer::SampleBrowser* browser_ = nullptr;
    pattern::PatternActions* patterns_ = nullptr;
    sequencer::TempoDialog* tempo_ = nullptr;
    WindowDrops* drops_ = nullptr;
    edit::EditHistory* edits_ = nullptr;  // made last: it records once every other handler has run
    edit::SessionKeeper* session_ = nullptr;
    ClockFollow* follow_ = nullptr;
    AboutBox about_;
    std::unique_ptr<timesync::MidiInput> midi_;             // MIDI notes playing the rows, on an output that takes them
    std::unique_ptr<timesync::MidiTee> midiIn_;             // the notes' and the followed clock's listener
    std::unique_ptr<timesync::AlsaSeqInput> alsaMidi_;      // the MIDI input elsewhere; goes before midi_
    std::unique_ptr<timesync::MidiClockOut> midiClock_;     // the loop's MIDI clock, on an output that sends it
    std::unique_ptr<timesync::AlsaSeqClockOut> alsaClock_;  // the loop's MIDI clock elsewhere; goes before alsaMidi_
    bool clockFromPlay_ = false;                            // the next step is the first since Play
    std::unique_ptr<timesync::LinkControl> link_;           // File > Ableton Link; goes before the window's step clock
};

}  // namespace app
