#pragma once
// Files dropped on the main window, from a file manager or any other program: a pattern file
// (.quillora) opens as File > Open does; a folder becomes the sample folder, as File > Sample
// Folder makes it; WAV files are copied into the sample folder (never over a file there: a name
// that is taken gets a free one) and the file list shows them, and one message says what was
// copied and what was not, and why. A pattern or folder that cannot be used is reported as the
// menu items report it. A drag that holds none of these is refused as it enters, so the pointer
// shows it will not be taken.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "platform/platform.h"

class QMimeData;
class QWidget;

namespace app {

class WindowDrops : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool(const QString& file)> openPattern;        // as File > Open
        std::function<bool(const QString& folder)> useSampleFolder;  // as File > Sample Folder
        std::function<QString()> sampleFolder;                       // the one in use
        std::function<void()> reloadSampleFolder;                    // the file list reads it again
    };

    // Takes the drops of `window` and of every control in it that takes none of its own.
    WindowDrops(QWidget& window, platform::Desktop& desktop, Actions actions);

    // What a drop of these local files does; run by the drop, a moment after it (so that the
    // program that dragged them is not held up by a message).
    void drop(const QStringList& files);

    // The local files a drag carries, or empty when it carries anything else as well.
    static QStringList localFiles(const QMimeData* mime);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { None, Pattern, Folder, Samples };
    static Kind kindOf(const QStringList& files);
    void copySamples(const QStringList& files);

    platform::Desktop& desktop_;
    Actions actions_;
};

// Copies `source` (a regular file) into `folder` under its own name, or the first free name of the
// form "name (2).wav" when that is taken; never over an existing file, and the copy appears only
// once complete. Returns the name it took, or empty with `problem` set.
QString copyIntoFolder(const QString& source, const QString& folder, QString* problem);

}  // namespace app
