#include "program.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QShortcut>
#include <QWindow>
#include <array>

#include "sample_folder.h"
#include "edit/state_files.h"
#include "splash.h"
#include "sound/dx7sound.h"
#include "platform/platform.h"
#include "ui/loop_layout.h"

namespace app {
namespace {
// The default item selected in each channel's list at start, in the order they are selected.
constexpr std::array<std::pair<int16_t, int>, 8> DefaultSelections{
    {{0, 1}, {1, 3}, {2, 2}, {3, 2}, {8, 0}, {9, 1}, {10, 3}, {11, 0}}};

// The default sample the slots start with.
const QString DefaultSample = QStringLiteral("Beat1.wav");

// A folder as one absolute path without "." or ".." parts or a trailing separator, so that the
// same folder is always spelled the same; only the text is worked on (the names may hold bytes
// that are not UTF-8).
QString absoluteFolder(const QString& folder) {
    const QString path = folder.startsWith(QLatin1Char('/')) ? folder : QDir::currentPath() + QLatin1Char('/') + folder;
    return QDir::cleanPath(path);
}

bool isUserActivity(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress: return true;
        default: return false;
    }
}
}  // namespace

Program::Program() : Program(Options{}) {}

Program::Program(Options options)
    : showSplash_(std::move(options.showSplash)),
      sampleFolder_(options.sampleFolder.isEmpty()
                        ? platform::applicationFolder() + platform::PathSeparator + QStringLiteral("Sound")
                        : options.sampleFolder),
      defaultSampleFolder_(sampleFolder_),
      chosenSampleFolder_(std::move(options.chosenSampleFolder)),
      sampleFolderSetting_(std::move(options.sampleFolderSetting)),
      chooseSampleFolder_(std::move(options.chooseSampleFolder)),
      desktop_(std::move(options.desktop)),
      sound_(desktop_, std::move(options.deviceOpener)),
      matrix_(std::make_unique<ui::Matrix>()) {
    // The program ends at once, but its sound output leaves the server first where the server
    // would wait on it (JACK).
    desktop_.setBeforeEnd([this] {
        if (sound_.SoundDevice) sound_.SoundDevice->leaveServer();
    });
    grid_ = new sequencer::PatternGrid(*matrix_);
    strips_ = new mixer::ChannelStrips(*matrix_, sound_, random_);
    clock_ = new sequencer::StepClock(
        *matrix_, desktop_, [this](int16_t c, const audio::EventTime& due) { strips_->cmdBuffer_Click(c, due); });
    browser_ = new mixer::SampleBrowser(*matrix_, sound_);
    follow_ = new ClockFollow(*matrix_, clock_->stepTimer(), this);
    patterns_ =
        new pattern::PatternActions(*matrix_, sampleFolder_, desktop_, random_, std::move(options.patternDialogs));
    edits_ = new edit::EditHistory(*matrix_);
    connect(patterns_, &pattern::PatternActions::applying, edits_, &edit::EditHistory::beginApply);
    connect(patterns_, &pattern::PatternActions::opened, edits_,
            [this] { edits_->endApply(QStringLiteral("Open Pattern")); });
    // After the step clock: Play and Stop reach the session once the Timer control runs or stands. A
    // tempo the session sets is kept with the pattern but is no edit of the user's.
    link_ = std::make_unique<timesync::LinkControl>(
        *matrix_, clock_->stepTimer(),
        [this] { return sound_.SoundDevice ? sound_.SoundDevice->outputLatency() : audio::Clock::duration{}; },
        [this](const std::function<void()>& set) { edits_->outsideChange(set); });
    // A tempo a followed MIDI clock sets is, likewise, no edit of the user's.
    follow_->setOutsideChange([this](const std::function<void()>& set) { edits_->outsideChange(set); });
    session_ = new edit::SessionKeeper(*matrix_, *patterns_, *edits_,
                                       options.stateFolder.isEmpty() ? edit::stateFolder() : options.stateFolder);
    // Play and Stop from anywhere in the window. Function keys, so that Space and Return still go
    // to the focused button or list.
    auto* play = new QShortcut(QKeySequence(Qt::Key_F5), matrix_.get());
    play->setObjectName(QStringLiteral("playShortcut"));
    connect(play, &QShortcut::activated, matrix_->Command12, &QPushButton::click);
    auto* stop = new QShortcut(QKeySequence(Qt::Key_F6), matrix_.get());
    stop->setObjectName(QStringLiteral("stopShortcut"));
    connect(stop, &QShortcut::activated, matrix_->Command13, &QPushButton::click);
    drops_ = new WindowDrops(*matrix_, desktop_,
                             WindowDrops::Actions{
                                 [this](const QString& file) { return patterns_->open(file); },
                                 [this](const QString& folder) { return setSampleFolder(folder, true); },
                                 [this] { return sampleFolder_; },
                                 [this] { matrix_->File1->refresh(); },
                             });
    if (!chooseSampleFolder_)
        chooseSampleFolder_ = [this](const QString& current) {
            return QFileDialog::getExistingDirectory(matrix_.get(), QStringLiteral("Sample Folder"), current);
        };
    connect(matrix_->mnuSampleFolder, &QAction::triggered, this, &Program::mnuSampleFolder_Click);
    connect(matrix_->mnuReloadSamples, &QAction::triggered, this, &Program::mnuReloadSamples_Click);
    connect(matrix_->mnuTempo, &QAction::triggered, this, &Program::mnuTempo_Click);
    connect(matrix_->m11, &QAction::triggered, this, &Program::m11_Click);
    connect(matrix_->mloo, &QAction::triggered, this, &Program::mloo_Click);
    connect(matrix_->Label3, &ui::ClickLabel::Click, this, &Program::Label3_Click);
    matrix_->installEventFilter(this);
    // The sound output goes quiet while nothing sounds. Play, and every tick of the step clock
    // (whether its column sounds or not), keep it ready or get it ready.
    connect(matrix_->Command12, &QPushButton::clicked, this, [this] { sound_.wake(); });
    connect(matrix_->Timer1, &ui::TimerControl::Timer, this, [this] { sound_.wake(); });
}

Program::~Program() {
    link_.reset();  // leaves the session and the step timer's timeline while the timer still runs
    // The output's thread stops telling the MIDI input before it goes.
    if (midiIn_ && sound_.SoundDevice) sound_.SoundDevice->setMidiListener(nullptr);
    if (midiClock_ && sound_.SoundDevice) sound_.SoundDevice->setMidiSource(nullptr);
    // The ALSA sequencer's threads end before what they tell goes, and the clock follower leaves
    // the step timer while the window, which holds the timer, is still there.
    alsaClock_.reset();
    alsaMidi_.reset();
    delete follow_;
    follow_ = nullptr;
}

void Program::start() {
    Form_Load();
    matrix_->show();
    // Every input to the window, whichever of its controls it is for, comes to its platform
    // window first: the filter there sees the user at work anywhere in it.
    if (QWindow* handle = matrix_->windowHandle()) handle->installEventFilter(this);
}

void Program::Form_Load() {
    if (showSplash_) {
        showSplash_();
    } else {
        FrmSplash splash;
        splash.exec();
    }
    sampleFolder_ = startSampleFolder();
    patterns_->setSampleFolder(sampleFolder_);
    // The file list points at the sample folder with the pattern "*.wav", reading the folder once.
    matrix_->File1->setFolder(sampleFolder_, QStringLiteral("*.wav"));
    matrix_->HScroll1->setValue(100);  // runs the tempo handler: "Tempo : 140", 41 ms
    sound_.StartSoundDevice(*matrix_);
    startMidiInput();
    // The slots start with the default sample. A folder of the user's own that does not hold it
    // leaves that to the bundled folder, rather than reporting a file the user never asked for.
    const bool ownFolder = sampleFolder_ != defaultSampleFolder_;
    const bool holdsDefault = QFileInfo(sampleFolder_ + platform::PathSeparator + DefaultSample).isFile();
    sound_.SetSoundFolder(ownFolder && !holdsDefault ? defaultSampleFolder_ : sampleFolder_);
    sound_.InitSlots(30, DefaultSample);
    sound_.SetSoundFolder(sampleFolder_);
    for (const auto& [list, item] : DefaultSelections) matrix_->List1[list]->setListIndex(item);
    edits_->start();  // the window as the start sequence leaves it is where Undo stops
    session_->start();
}

void Program::m11_Click() {
    session_->keepNow();  // one small write when the window changed since it was last kept
    desktop_.End();
}

// The folder chosen for this run, else the one the user chose last time, else the default. One
// that cannot be read is reported once and the default is used.
QString Program::startSampleFolder() {
    QString wanted = chosenSampleFolder_;
    if (wanted.isEmpty()) wanted = rememberedSampleFolder(sampleFolderSetting_);
    if (wanted.isEmpty()) return defaultSampleFolder_;
    wanted = absoluteFolder(wanted);
    const QString problem = sampleFolderProblem(wanted);
    if (problem.isEmpty()) return wanted;
    desktop_.MsgBox(
        QStringLiteral("Cannot use the sample folder %1: %2. The samples come from %3.")
            .arg(QDir::toNativeSeparators(wanted), problem, QDir::toNativeSeparators(defaultSampleFolder_)));
    return defaultSampleFolder_;
}

void Program::useSampleFolder(const QString& folder) {
    sampleFolder_ = folder;
    sound_.SetSoundFolder(folder);
    patterns_->setSampleFolder(folder);
    matrix_->File1->setPath(folder);
}

bool Program::setSampleFolder(const QString& folder, bool remember) {
    const QString path = absoluteFolder(folder);
    const QString problem = sampleFolderProblem(path);
    if (!problem.isEmpty()) {
        desktop_.MsgBox(
            QStringLiteral("Cannot use the sample folder %1: %2.").arg(QDir::toNativeSeparators(path), problem));
        return false;
    }
    useSampleFolder(path);
    if (remember && !sampleFolderSetting_.isEmpty()) {
        const QString kept = rememberSampleFolder(sampleFolderSetting_, path);
        if (!kept.isEmpty())
            desktop_.MsgBox(QStringLiteral("The sample folder is now %1, but the next start cannot be told so: %2.")
                                .arg(QDir::toNativeSeparators(path), kept));
    }
    return true;
}

void Program::reloadSampleFolder() {
    const QString problem = sampleFolderProblem(sampleFolder_);
    if (!problem.isEmpty()) {
        desktop_.MsgBox(QStringLiteral("Cannot read the sample folder %1 again: %2.")
                            .arg(QDir::toNativeSeparators(sampleFolder_), problem));
        return;
    }
    matrix_->File1->refresh();
}

void Program::mnuSampleFolder_Click() {
    const QString folder = chooseSampleFolder_(sampleFolder_);
    if (!folder.isEmpty()) setSampleFolder(folder, true);
}

void Program::mnuReloadSamples_Click() { reloadSampleFolder(); }

// One Tempo window, made the first time it is asked for; later it is brought to the front.
void Program::mnuTempo_Click() {
    if (!tempo_) tempo_ = new sequencer::TempoDialog(*matrix_);
    tempo_->show();
    tempo_->raise();
    tempo_->activateWindow();
}

void Program::mloo_Click() { about_.show(); }

void Program::Label3_Click() { about_.show(); }

bool Program::eventFilter(QObject* watched, QEvent* event) {
    // Closing the main window takes its step clock with it; an open About window keeps the program.
    if (watched == matrix_.get() && event->type() == QEvent::Close) {
        matrix_->Timer1->setEnabled(false);
        session_->keepNow();
    }
    // The mouse moving over the window, a button or a key pressed in it: a click on "T" or an
    // audition may follow, so the sound output gets ready now rather than at the click.
    if (watched == matrix_->windowHandle() && isUserActivity(event->type())) sound_.wake();
    return QObject::eventFilter(watched, event);
}

// A MIDI note-on plays its row as the row's "T" does, at the row's level scaled by the velocity.
void Program::startMidiInput() {
    // Without a MIDI input there is no clock to follow.
    matrix_->mnuFollowClock->setEnabled(false);
    if (!sound_.SoundDevice) return;
    midi_ = std::make_unique<timesync::MidiInput>(
        timesync::NoteMap::fromUserFile(), [this](int row, int velocity, const audio::EventTime& at) {
            const int16_t channel = ui::loop::Channels[static_cast<std::size_t>(row)];
            const auto level = static_cast<uint8_t>(matrix_->hsbVolume[channel]->Value());
            strips_->cmdBuffer_Click(channel, at, timesync::levelForVelocity(level, velocity));
        });
    midiIn_ = std::make_unique<timesync::MidiTee>(midi_.get(), &follow_->input());
    if (!sound_.SoundDevice->setMidiListener(midiIn_.get())) {
        // An output with no MIDI port of its own: the ALSA sequencer's port, where there is one.
        alsaMidi_ = std::make_unique<timesync::AlsaSeqInput>(*midiIn_);
        if (!alsaMidi_->open()) {
            alsaMidi_.reset();
            midiIn_.reset();
            midi_.reset();
        }
    }
    matrix_->mnuFollowClock->setEnabled(midiIn_ != nullptr);
    // A followed clock's steps sound the output's delay and a little more after the clock: by then
    // the clock has come through the step timer's thread and its step onto the GUI thread and into
    // the mixer. Placed by the clock's moment, that is counted from it. Placed on the frame JACK
    // stamps the clock with (a period on from the cycle that brings it), the step sounds on that
    // frame however late it is handed out, as long as it reaches the mixer before the frame is
    // rendered: the GUI thread may then be held up on a busy machine as long as the step timer's
    // longest lead allows for its own steps, which have the lead where these have only the latency.
    const audio::Device& device = *sound_.SoundDevice;
    const int rate = std::max(device.sampleRate(), 1);
    const int64_t delayFrames = device.outputDelayFrames() + int64_t{rate} * 4 / 1000;
    const auto lead = std::chrono::duration_cast<std::chrono::microseconds>(sequencer::StepTimer::kLongestLead);
    follow_->setLatency(std::chrono::nanoseconds(delayFrames * 1000000000 / rate),
                        delayFrames + lead.count() * rate / 1000000);

    // The loop's MIDI clock: each step the loop plays, its column and the frame its sounds start at
    // (for the ALSA sequencer, the moment they leave the mixer); Play and Stop from the Timer control.
    midiClock_ = std::make_unique<timesync::MidiClockOut>();
    if (!sound_.SoundDevice->setMidiSource(midiClock_.get())) {
        midiClock_.reset();
        if (alsaMidi_) alsaClock_ = std::make_unique<timesync::AlsaSeqClockOut>(*alsaMidi_);
        if (alsaClock_ && !alsaClock_->ok()) alsaClock_.reset();
        if (!alsaClock_) return;
    }
    connect(matrix_->Timer1, &ui::TimerControl::enabledChanged, this, [this](bool enabled) {
        clockFromPlay_ = enabled;
        if (enabled) return;
        if (midiClock_) midiClock_->stop();
        if (alsaClock_) alsaClock_->stop();
    });
    // Connected after the step clock's own handler: the marker has moved on past the column played.
    connect(&clock_->stepTimer(), &sequencer::StepTimer::Tick, this, [this](const audio::EventTime& step) {
        if (!matrix_->Timer1->Enabled()) return;
        int column = -1;
        for (int k = 0; k < ui::loop::Steps; ++k)
            if (matrix_->Line1[k]->Visible()) column = (k + ui::loop::Steps - 1) % ui::loop::Steps;
        if (column < 0) return;
        audio::Device& device = *sound_.SoundDevice;
        device.wake();  // the clock goes on through steps with nothing to play
        if (midiClock_) {
            const double spacing = std::chrono::duration<double>(step.spacing).count() * device.sampleRate();
            midiClock_->step(column, device.frameForEvent(step), spacing, clockFromPlay_);
        } else {
            const auto delay = std::chrono::nanoseconds(int64_t{device.outputDelayFrames()} * 1000000000 /
                                                        std::max(device.sampleRate(), 1));
            const auto due = step.due == audio::NoDueTime ? audio::Clock::now() : step.due;
            alsaClock_->step(column, due + delay, step.spacing, clockFromPlay_);
        }
        clockFromPlay_ = false;
    });
}

}  // namespace app
