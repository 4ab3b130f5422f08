// The program's message box on screen: its text is shown as it stands, never read as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "platform/file_names.h"
#include "platform/platform.h"

namespace {

// Opens the real message box with file names that hold tags, an entity or an undecodable byte, and
// compares the text and format it carries with what was passed in.
TEST(MessageBox, ShowsFileNamesAsPlainText) {
    const QString texts[] = {
        QStringLiteral("Error can't find file: /s/<b>bold broken.wav"),
        QStringLiteral("Error can't find file: /s/<img src=x>.wav"),
        QStringLiteral("Error can't find file: /s/a &amp; b.wav"),
        platform::decodeFileName("Error can't find file: /s/caf\xe9.wav"),
    };
    platform::Desktop desktop;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QString seen;
        // Starts as the wrong format, so the check fails if the callback never reads a box.
        Qt::TextFormat format = Qt::RichText;
        // Queued before the call because MsgBox blocks: the timer fires while the box is open, and
        // accept() lets the call return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            seen = box->text();
            box->accept();
        });
        desktop.MsgBox(text);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(seen, platform::displayFileName(text));
    }
}

}  // namespace
