/*
 * Carries out the File menu's pattern commands. A menu handler asks for a path through one of the
 * replaceable dialog functions and hands it to open, save or exportTo, which do the work and
 * report failures in a message box. The window's controls hold the pattern, so saving and
 * exporting read it from them afresh. currentFile_ links the commands: a successful open or save
 * sets it, and it decides whether Save asks for a name, where the choosers start and which file an
 * export must not replace.
 */
#include "pattern_actions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>

#include "export_dialog.h"
#include "loop_export.h"
#include "pattern_file.h"
#include "platform/platform.h"
#include "window_pattern.h"

namespace pattern {
namespace {

const QString PatternFilter = QStringLiteral("Quillora patterns (*.quillora);;All files (*)");
const QString WavFilter = QStringLiteral("WAV files (*.wav);;All files (*)");

// Blocks in a modal dialog and returns the chosen path, or an empty string on cancel, which the
// menu handlers test for.
QString chooseFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                   const QString& suffix, bool saving) {
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setObjectName(saving ? QStringLiteral("saveDialog") : QStringLiteral("openDialog"));
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, which saving needs; ExistingFile accepts
    // only a file that is there.
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Added to a name typed without an extension: "beat" with the suffix "wav" comes back as
    // "beat.wav".
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

// For messages only; file operations keep Qt's forward slashes.
QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

// The window becomes the QObject parent and so owns this object; desktop and random are kept by
// reference and must outlive it.
PatternActions::PatternActions(ui::Matrix& window, QString sampleFolder, platform::Desktop& desktop,
                               const mixer::RandomSource& random, Dialogs dialogs)
    : QObject(&window),
      m_(window),
      sampleFolder_(std::move(sampleFolder)),
      desktop_(desktop),
      random_(random),
      dialogs_(std::move(dialogs)) {
    QWidget* parent = &window;
    // A default is filled in only where the caller left a function empty, so one dialog can be
    // replaced alone. The handlers call these functions unchecked, and an empty std::function
    // would throw.
    if (!dialogs_.openPattern)
        dialogs_.openPattern = [parent](const QString& folder) {
            return chooseFile(parent, QStringLiteral("Open Pattern"), folder, PatternFilter, QStringLiteral("quillora"),
                              false);
        };
    if (!dialogs_.savePattern)
        dialogs_.savePattern = [parent](const QString& folder) {
            return chooseFile(parent, QStringLiteral("Save Pattern As"), folder, PatternFilter,
                              QStringLiteral("quillora"), true);
        };
    if (!dialogs_.exportFile)
        dialogs_.exportFile = [parent](const QString& folder) {
            return chooseFile(parent, QStringLiteral("Export Loop as WAV"), folder, WavFilter, QStringLiteral("wav"),
                              true);
        };
    // Captures this, not copies, so the dialog sees the window's pattern and the sample folder as
    // they are when it opens, including after setSampleFolder.
    if (!dialogs_.exportLoops)
        dialogs_.exportLoops = [this, parent]() -> std::optional<int> {
            ExportLoopsDialog dialog(readWindow(m_), sampleFolder_, parent);
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return dialog.loops();
        };
    connect(m_.mnuOpen, &QAction::triggered, this, &PatternActions::mnuOpen_Click);
    connect(m_.mnuSave, &QAction::triggered, this, &PatternActions::mnuSave_Click);
    connect(m_.mnuSaveAs, &QAction::triggered, this, &PatternActions::mnuSaveAs_Click);
    connect(m_.mnuExport, &QAction::triggered, this, &PatternActions::mnuExport_Click);
}

QString PatternActions::startFolder() const {
    return currentFile_.isEmpty() ? QDir::homePath() : QFileInfo(currentFile_).absolutePath();
}

void PatternActions::mnuOpen_Click() {
    const QString path = dialogs_.openPattern(startFolder());
    if (!path.isEmpty()) open(path);
}

void PatternActions::mnuSave_Click() {
    if (currentFile_.isEmpty()) mnuSaveAs_Click();
    else save(currentFile_);
}

void PatternActions::mnuSaveAs_Click() {
    const QString path = dialogs_.savePattern(startFolder());
    if (!path.isEmpty()) save(path);
}

// The file chooser starts on the pattern's name with ".wav", in the pattern's folder, once the
// window's pattern has a file; before that in the folder Open and Save start in.
QString PatternActions::suggestedExport() const {
    if (currentFile_.isEmpty()) return startFolder();
    const QFileInfo pattern(currentFile_);
    // completeBaseName drops only the last extension: "beat.v2.quillora" suggests "beat.v2.wav".
    return pattern.absolutePath() + QLatin1Char('/') + pattern.completeBaseName() + QStringLiteral(".wav");
}

void PatternActions::mnuExport_Click() {
    // The loop count is asked before the file name; cancelling either dialog ends the command
    // before anything is rendered.
    const std::optional<int> loops = dialogs_.exportLoops();
    if (!loops) return;
    const QString path = dialogs_.exportFile(suggestedExport());
    if (!path.isEmpty()) exportTo(path, *loops);
}

// The file is read and checked in full before the window is touched. Missing samples do not make
// it fail: the pattern is applied, the names are reported and the result is still true.
bool PatternActions::open(const QString& path) {
    const ReadResult read = readPatternFile(path);
    if (!read.pattern) {
        desktop_.MsgBox(QStringLiteral("Cannot open the pattern %1: %2.").arg(shown(path), read.problem));
        return false;
    }
    emit applying();
    applyToWindow(*read.pattern, m_);
    // Stored as an absolute path, so it still names the same file if the working directory
    // changes. Set before opened is emitted, so a listener asking currentFile() gets the new path.
    currentFile_ = QFileInfo(path).absoluteFilePath();
    emit opened(currentFile_);
    const QStringList missing = missingSamples(*read.pattern, sampleFolder_);
    if (!missing.isEmpty())
        desktop_.MsgBox(QStringLiteral("The pattern %1 names samples that are not in the Sound folder %2: %3")
                            .arg(shown(path), shown(sampleFolder_), listOfNames(missing)));
    return true;
}

bool PatternActions::save(const QString& path) {
    const QString problem = writePatternFile(path, readWindow(m_), sampleFolder_);
    if (!problem.isEmpty()) {
        desktop_.MsgBox(QStringLiteral("Cannot save the pattern %1: %2.").arg(shown(path), problem));
        return false;
    }
    // Reached only on success, so after a failed Save As the next Save still goes to the previous
    // file.
    currentFile_ = QFileInfo(path).absoluteFilePath();
    emit saved(currentFile_);
    return true;
}

bool PatternActions::exportTo(const QString& path, int loops) {
    // A snapshot of the controls, the folder and the random engine: nothing that changes during
    // rendering reaches the export.
    ExportRequest request{readWindow(m_), sampleFolder_, loops, random_.copy()};
    // The dialog shows once the export looks like taking more than half a second.
    QProgressDialog progress(QStringLiteral("Exporting the loop..."), QStringLiteral("Cancel"), 0, 1000, &m_);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowTitle(QString::fromUtf8(platform::AppTitle));
    // Being modal also makes setValue process events, which is how a click on Cancel is noticed
    // while the export runs in this call.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    // Otherwise reaching 1000 would reset the dialog before exportLoop has returned; the reset
    // below does it afterwards.
    progress.setAutoReset(false);
    progress.setValue(0);
    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    // The window's pattern file, when it has one, is the pattern being exported.
    const ExportResult result = exportLoop(
        request, path,
        [&](double done) {
            // Redraws at most once every 20 ms, as the callback may come far more often. A share
            // of 0.425 becomes 425 of the 1000 steps.
            if (sinceUpdate.elapsed() >= 20) {
                progress.setValue(static_cast<int>(done * 1000));
                sinceUpdate.restart();
            }
            return !progress.wasCanceled();
        },
        currentFile_);
    progress.reset();
    // A cancel is the user's own choice, so it returns false without a message.
    if (result.cancelled) return false;
    if (!result.problem.isEmpty()) {
        desktop_.MsgBox(QStringLiteral("Cannot export the loop to %1: %2.").arg(shown(path), result.problem));
        return false;
    }
    // The last arg call fills %3 and %4 in one pass, so a path that itself contains "%1" is shown
    // unchanged.
    desktop_.MsgBox(QStringLiteral("Exported %1 %2 (%3 in all) to %4.")
                        .arg(loops)
                        .arg(loops == 1 ? QStringLiteral("loop") : QStringLiteral("loops"))
                        .arg(secondsText(result.frames), shown(path)));
    return true;
}

}  // namespace pattern
