#pragma once
// The File menu's pattern items: Open, Save, Save As and Export Loop as WAV. Every failure is one
// message box naming the file and what is wrong; a file that cannot be opened leaves the window as
// it was, and a save or export that fails leaves the previous file as it was.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "mixer/random_source.h"
#include "platform/platform.h"
#include "ui/matrix.h"

namespace pattern {

class PatternActions : public QObject {
    Q_OBJECT
public:
    // How the user is asked (tests answer for the user). Each returns empty / nothing when the
    // user cancels. The file choosers get the folder to start in.
    struct Dialogs {
        std::function<QString(const QString& folder)> openPattern;
        std::function<QString(const QString& folder)> savePattern;
        std::function<std::optional<int>()> exportLoops;
        std::function<QString(const QString& start)> exportFile;  // a folder, or the file name suggested
    };

    // Failures are shown in the desktop's message box; an export's Random Pan draws from a copy of
    // `random`, so the window's own sequence goes on where it was.
    PatternActions(ui::Matrix& window, QString sampleFolder, platform::Desktop& desktop,
                   const mixer::RandomSource& random, Dialogs dialogs = {});

    void mnuOpen_Click();
    void mnuSave_Click();
    void mnuSaveAs_Click();
    void mnuExport_Click();

    // Opens a pattern file into the window, as Open does once the file is chosen.
    bool open(const QString& path);
    bool save(const QString& path);
    bool exportTo(const QString& path, int loops);

    // Where the pattern checks and the export find sample names from now on.
    void setSampleFolder(const QString& folder) { sampleFolder_ = folder; }
    QString sampleFolder() const { return sampleFolder_; }

    // The pattern file the window came from or was last saved to; empty before either.
    QString currentFile() const { return currentFile_; }

signals:
    // A pattern read from a file is about to be applied to the window, and has been.
    void applying();
    void opened(const QString& path);
    void saved(const QString& path);

private:
    QString startFolder() const;
    QString suggestedExport() const;
    ui::Matrix& m_;
    QString sampleFolder_;
    platform::Desktop& desktop_;
    const mixer::RandomSource& random_;
    Dialogs dialogs_;
    QString currentFile_;
};

}  // namespace pattern
