// The file list: which entries of a folder it shows, in what order, and when it reports Click and
// DblClick.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ui/controls.h"
#include "platform/file_names.h"

namespace {

void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

QStringList shown(const ui::FileListBox& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.itemText(i);
    return out;
}

// A folder of awkward names: mixed case, spaces, quotes, letters beyond ASCII, a leading dash, and
// things that must stay out (hidden files, folders, other extensions, names that only contain
// "wav").
class FileListFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"kick.wav", "KICK2.WAV", "Snare Drum.wav", "it's \"odd\".wav", "-dash.wav", "b.Wav",
                                 "\xC3\x9C"
                                 "ber Bass.wav",
                                 "\xC3\xA9t\xC3\xA9.wav", "notes.txt", "wavfile", "loop.wav.bak", ".hidden.wav"}) {
            touch(dir.filePath(QString::fromUtf8(name)));
        }
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));
        list.resize(200, 300);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        QObject::connect(&list, &ui::FileListBox::Click, [this] { events << "Click:" + list.FileName(); });
        QObject::connect(&list, &ui::FileListBox::DblClick, [this] { events << "DblClick:" + list.FileName(); });
    }
    QPoint itemCentre(int row) { return list.visualRowRect(row).center(); }
    // A double click as the window system delivers it: press, release, and a second press that
    // arrives as the double click, then its release.
    void doubleClick(int row) {
        const QPoint at = list.viewport()->mapTo(&list, itemCentre(row));
        QTest::mouseDClick(list.windowHandle(), Qt::LeftButton, {}, at);
    }

    QTemporaryDir dir;
    ui::FileListBox list;
    QStringList events;
};

TEST_F(FileListFolder, ListsMatchingFilesByNameRegardlessOfCase) {
    list.setPath(dir.path());
    list.setPattern(QStringLiteral("*.wav"));
    const QStringList expected{
        QStringLiteral("-dash.wav"),
        QStringLiteral("b.Wav"),
        QStringLiteral("it's \"odd\".wav"),
        QStringLiteral("kick.wav"),
        QStringLiteral("KICK2.WAV"),
        QStringLiteral("Snare Drum.wav"),
        QString::fromUtf8("\xC3\x9C"
                          "ber Bass.wav"),
        QString::fromUtf8("\xC3\xA9t\xC3\xA9.wav"),
    };
    QStringList got = shown(list);
    // The order among the two names that start beyond ASCII is the collation's business; all the
    // others are ordered by name ignoring case.
    ASSERT_EQ(got.size(), expected.size()) << got.join(" | ").toStdString();
    EXPECT_EQ(got.mid(0, 6), expected.mid(0, 6));
    EXPECT_TRUE(got.contains(expected[6]) && got.contains(expected[7]));
    EXPECT_EQ(list.Path(), dir.path());
    EXPECT_EQ(list.Pattern(), QStringLiteral("*.wav"));
    EXPECT_TRUE(events.isEmpty()) << "filling the list from code is no click";

    list.setPattern(QStringLiteral("*.txt"));
    EXPECT_EQ(shown(list), QStringList{QStringLiteral("notes.txt")});
    list.setPattern(QStringLiteral("*.TXT;wav*"));
    EXPECT_EQ(shown(list), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("wavfile")}));
}

// The list holds what the toolkit's own folder listing gives for the same folder, filter and order
// (by name, ignoring case), for plain and bracketed patterns and names beyond ASCII, links included.
TEST(FileListOrder, MatchesTheToolkitsFolderListing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name :
         {"1.wav",   "10.wav",       "9.wav",        "[x.wav", "^.wav",         "_x.wav",        "`.wav",
          "a b.wav", "ab.WAV",       "B.wav",        "c.wav",  "Z.wav",         "~x.wav",        "\xC3\x9F.wav",
          "ss.wav",  "\xC3\x84.wav", "\xC3\xA9.wav", "e.wav",  "\xCF\x82b.wav", "\xCF\x83a.wav", "\xC5\xBFb.wav",
          "sa.wav",  "x.wav.txt",    "wav",          "q.Wav"}) {
        touch(dir.filePath(QString::fromUtf8(name)));
    }
    ASSERT_EQ(::symlink("c.wav", QFile::encodeName(dir.filePath("link.wav")).constData()), 0);
    ASSERT_EQ(::symlink("gone.wav", QFile::encodeName(dir.filePath("broken.wav")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.wav")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub.wav")));
    for (const char* pattern : {"*.wav", "*.WAV;s*", "[ab]*.wav", "?.wav", "*", "*.w?v", "*\xC3\xA9*"}) {
        SCOPED_TRACE(pattern);
        ui::FileListBox list;
        list.setFolder(dir.path(), QString::fromUtf8(pattern));
        QStringList filters = QString::fromUtf8(pattern).split(QLatin1Char(';'));
        const QStringList expected = QDir(dir.path()).entryList(filters, QDir::Files, QDir::Name | QDir::IgnoreCase);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(shown(list), expected);
    }
}

// Names that differ only in case come in a fixed order, upper case first.
TEST(FileListOrder, NamesThatDifferOnlyInCaseComeUpperFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"ab.wav", "aB.wav", "Ab.wav", "AB.wav", "b.wav"})
        touch(dir.filePath(QString::fromLatin1(name)));
    ui::FileListBox list;
    list.setFolder(dir.path(), QStringLiteral("*.wav"));
    EXPECT_EQ(shown(list), (QStringList{"AB.wav", "Ab.wav", "aB.wav", "ab.wav", "b.wav"}));
}

TEST_F(FileListFolder, MissingFolderShowsNothing) {
    list.setPath(dir.filePath(QStringLiteral("no such folder")));
    list.setPattern(QStringLiteral("*.wav"));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.FileName(), QString());
}

TEST_F(FileListFolder, ClickOnEveryChangeOfSelectionByMouseOrKeyboard) {
    list.setPath(dir.path());
    list.setPattern(QStringLiteral("*.wav"));
    ASSERT_GE(list.count(), 4);
    EXPECT_EQ(list.FileName(), QString());

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, itemCentre(2));
    EXPECT_EQ(events, QStringList{"Click:it's \"odd\".wav"});
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, itemCentre(2));
    EXPECT_EQ(events.size(), 1) << "clicking the selected file again changes nothing";

    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Up);
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(events,
              (QStringList{"Click:it's \"odd\".wav", "Click:kick.wav", "Click:it's \"odd\".wav", "Click:b.Wav"}));
    EXPECT_EQ(list.FileName(), QStringLiteral("b.Wav"));

    // Refilling the list from code clears the selection without a click.
    events.clear();
    list.refresh();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(list.FileName(), QString());
}

TEST_F(FileListFolder, DoubleClickOnANewFileReportsClickFirst) {
    list.setPath(dir.path());
    list.setPattern(QStringLiteral("*.wav"));
    doubleClick(0);
    EXPECT_EQ(events, (QStringList{"Click:-dash.wav", "DblClick:-dash.wav"}));

    events.clear();
    doubleClick(0);
    EXPECT_EQ(events, QStringList{"DblClick:-dash.wav"}) << "already selected: only the double click";
}

TEST(FileListLarge, FiveThousandFilesAllListedInOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Written in reverse so the list's own order is what puts them right.
    for (int i = 4999; i >= 0; --i) touch(dir.filePath(QStringLiteral("s%1.wav").arg(i, 5, 10, QLatin1Char('0'))));
    ui::FileListBox list;
    list.setPath(dir.path());
    list.setPattern(QStringLiteral("*.WAV"));
    ASSERT_EQ(list.count(), 5000);
    for (int i = 0; i < 5000; i += 499)
        EXPECT_EQ(list.itemText(i), QStringLiteral("s%1.wav").arg(i, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(list.itemText(4999), QStringLiteral("s04999.wav"));
}

// Names carry their bytes whole: every byte string comes back from its decoded form unchanged, and
// only the bytes that are not UTF-8 show as a replacement mark.
TEST(FileNames, AnyBytesSurviveTheRoundTripAndShowWithMarksWhereNotUtf8) {
    struct Case {
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {"kick.wav", QStringLiteral("kick.wav")},
        {"caf\xc3\xa9.wav", QString::fromUtf8("caf\xc3\xa9.wav")},
        {"caf\xe9.wav", QStringLiteral("caf\uFFFD.wav")},                // Latin-1
        {"\xc0\xaf.wav", QStringLiteral("\uFFFD\uFFFD.wav")},            // overlong "/"
        {"\xed\xa0\x80.wav", QStringLiteral("\uFFFD\uFFFD\uFFFD.wav")},  // a surrogate
        {"\xf0\x9f\x8e\xb5 \xf0\x9f.wav", QString::fromUtf8("\xf0\x9f\x8e\xb5 ") + "\uFFFD\uFFFD.wav"},
        {"\xff\xfe", QStringLiteral("\uFFFD\uFFFD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString carried = platform::decodeFileName(c.bytes);
        EXPECT_EQ(platform::encodeFileName(carried), c.bytes);
        EXPECT_EQ(platform::displayFileName(carried), c.shown);
        EXPECT_EQ(platform::holdsRawBytes(carried), c.shown.contains(QChar(0xFFFD)));
    }
}

TEST(FileListRawNames, AFileWhoseNameIsNotUtf8IsListedOnceAndNamesItsBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath(QStringLiteral("a.wav")));
    touch(dir.filePath(QStringLiteral("d.wav")));
    const std::string folder = dir.path().toStdString();
    for (const char* name : {"/caf\xe9.wav", "/b\xff.WAV", "/.\xff.wav", "/\xff.txt"}) {
        FILE* f = std::fopen((folder + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(::mkdir((folder + "/dir\xff.wav").c_str(), 0700), 0);
    ui::FileListBox list;
    list.setPath(dir.path());
    list.setPattern(QStringLiteral("*.wav"));
    EXPECT_EQ(shown(list), (QStringList{"a.wav", "b\uFFFD.WAV", "caf\uFFFD.wav", "d.wav"}));
    list.setCurrentRow(2);
    EXPECT_EQ(platform::encodeFileName(dir.path() + "/" + list.FileName()), folder + "/caf\xe9.wav");
}

// Only the left button selects: right and middle clicks and double clicks neither change the
// selection nor report anything, and Ctrl can neither clear the selection nor make a double click
// report an empty name.
TEST_F(FileListFolder, OnlyTheLeftButtonSelectsAndCtrlCannotClear) {
    list.setPath(dir.path());
    list.setPattern(QStringLiteral("*.wav"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, itemCentre(1));
    ASSERT_EQ(events, QStringList{"Click:b.Wav"});
    events.clear();
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mouseClick(list.viewport(), button, {}, itemCentre(3));
        QTest::mouseDClick(list.windowHandle(), button, {}, list.viewport()->mapTo(&list, itemCentre(3)));
    }
    EXPECT_TRUE(events.isEmpty()) << events.join(" | ").toStdString();
    EXPECT_EQ(list.FileName(), QStringLiteral("b.Wav"));

    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, itemCentre(1));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(list.FileName(), QStringLiteral("b.Wav")) << "Ctrl cleared the selection";
    QTest::mouseDClick(list.windowHandle(), Qt::LeftButton, Qt::ControlModifier,
                       list.viewport()->mapTo(&list, itemCentre(1)));
    EXPECT_EQ(events, QStringList{"DblClick:b.Wav"});

    // A click below the last file keeps the selection too.
    events.clear();
    list.resize(200, 400);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, list.viewport()->height() - 3));
    EXPECT_EQ(list.FileName(), QStringLiteral("b.Wav"));
    EXPECT_TRUE(events.isEmpty());
}

// The channel lists behave the same way: their selection is the channel's sample.
TEST(ListBox, OnlyTheLeftButtonSelectsAndCtrlCannotClear) {
    ui::ListBox list;
    list.addItems({QStringLiteral("Beat1.wav"), QStringLiteral("Beat2.wav"), QStringLiteral("stab.wav")});
    list.resize(96, 41);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.setListIndex(1);
    auto at = [&list](int row) { return list.visualItemRect(list.item(row)).center(); };
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, at(0));
    QTest::mouseClick(list.viewport(), Qt::MiddleButton, {}, at(0));
    EXPECT_EQ(list.ListIndex(), 1);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, at(1));
    EXPECT_EQ(list.Text(), QStringLiteral("Beat2.wav"));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, at(0));
    EXPECT_EQ(list.Text(), QStringLiteral("Beat1.wav")) << "Ctrl+click on another item selects it alone";
    EXPECT_EQ(list.selectedItems().size(), 1);
}

// Whatever the list's height, its last visible row is shown whole, never cut by the edge.
TEST(ListBox, ShowsOnlyWholeRows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 20; ++i) touch(dir.filePath(QStringLiteral("sample%1.wav").arg(i)));
    for (const int height : {41, 60, 73, 97, 100, 113}) {
        SCOPED_TRACE(height);
        ui::FileListBox list;
        list.setFolder(dir.path(), QStringLiteral("*.wav"));
        ASSERT_EQ(list.count(), 20);
        list.resize(172, height);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        const QRect viewport = list.viewport()->rect();
        int whole = 0;
        for (int i = 0; i < list.count(); ++i) {
            const QRect r = list.visualRowRect(i);
            if (!r.intersects(viewport)) continue;
            EXPECT_TRUE(viewport.contains(r)) << "row " << i << " is cut";
            ++whole;
        }
        EXPECT_GE(whole, 1);
    }
}

}  // namespace
