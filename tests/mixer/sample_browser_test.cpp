// Sample browser: audition on click, adding names on double click.
#include <QTest>

#include <unistd.h>

#include "mixer_fixture.h"
#include "platform/file_names.h"

namespace {

using SampleBrowser = MixerFixture;

int rowOf(ui::FileListBox* list, const QString& name) { return list->row(name); }

TEST_F(SampleBrowser, ClickAuditionsFullLeftAtLevelNinetyAndChangesNoList) {
    const int row = rowOf(window.File1, QStringLiteral("stab.wav"));
    ASSERT_GE(row, 0);
    // Counts are read afresh at each call and in the same order, so equal vectors mean that no
    // list grew or shrank.
    const auto sizes = [&] {
        std::vector<int> n;
        for (const int16_t i : ui::Matrix::ListOrder) n.push_back(window.List1[i]->count());
        return n;
    };
    const auto before = sizes();
    window.File1->setCurrentRow(row);  // a keyboard move reports a click as well
    // Volume and pan are in hundredths of a decibel: -600 is 6 dB down, and a pan of -10000 takes
    // 100 dB off the right side.
    EXPECT_EQ(buffer(0).GetVolume(), -600);
    EXPECT_EQ(buffer(0).GetPan(), -10000);
    EXPECT_EQ(buffer(0).GetStatus(), audio::StatusPlaying);
    EXPECT_EQ(sizes(), before);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SampleBrowser, DoubleClickAddsTheNameOnceToEachOfTheNineListsKeepingSelections) {
    QFile::copy(folder.file("Beat2.wav"), folder.file("o'dd \"name\" é.wav"));
    window.File1->refresh();
    const QString name = QStringLiteral("o'dd \"name\" é.wav");
    const int row = rowOf(window.File1, name);
    ASSERT_GE(row, 0);
    std::map<int16_t, int> selected, counts;
    for (const int16_t i : ui::Matrix::ListOrder) {
        selected[i] = window.List1[i]->ListIndex();
        counts[i] = window.List1[i]->count();
    }
    const QRect rect = window.File1->visualRowRect(row);
    // A double click as the desktop delivers it: a press and release, then the second press.
    const auto doubleClick = [&] {
        QTest::mouseClick(window.File1->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(window.File1->viewport(), Qt::LeftButton, {}, rect.center());
    };
    doubleClick();
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // the second one apart from the first
    doubleClick();
    for (const int16_t i : ui::Matrix::ListOrder) {
        auto* list = window.List1[i];
        ASSERT_EQ(list->count(), counts[i] + 2) << i;
        EXPECT_EQ(list->item(list->count() - 1)->text(), name);
        EXPECT_EQ(list->item(list->count() - 2)->text(), name);
        EXPECT_EQ(list->ListIndex(), selected[i]) << i;
    }
    EXPECT_EQ(window.File1->FileName(), name);
    // The first press selected the file, so it was auditioned too.
    EXPECT_EQ(buffer(0).GetPan(), -10000);
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SampleBrowser, AFileRemovedAfterStartReportsItsFullPath) {
    // The row is found before the file is deleted and no refresh follows, so the list still offers
    // a name with no file behind it.
    const int row = rowOf(window.File1, QStringLiteral("Beat2.wav"));
    ASSERT_GE(row, 0);
    QFile::remove(folder.file("Beat2.wav"));
    window.File1->setCurrentRow(row);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Error can't find file: ") + folder.file("Beat2.wav"));
}

TEST_F(SampleBrowser, ANameThatIsNotUtf8IsListedShownWithAMarkAndPlays) {
    const std::string raw = folder.path().toStdString() + "/caf\xe9 \xff.wav";
    ASSERT_TRUE(QFile::copy(folder.file("Beat2.wav"), folder.file("tmp.wav")));
    ASSERT_EQ(::rename(folder.file("tmp.wav").toStdString().c_str(), raw.c_str()), 0);
    window.File1->refresh();
    const QString shown = QStringLiteral("caf\uFFFD \uFFFD.wav");
    const int row = rowOf(window.File1, shown);
    ASSERT_GE(row, 0);
    EXPECT_NE(window.File1->itemText(row + 1), shown) << "listed twice";
    // Listed among the others by name.
    EXPECT_EQ(window.File1->itemText(row - 1), QStringLiteral("Beat2.wav"));
    window.File1->setCurrentRow(row);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(buffer(0).GetStatus(), audio::StatusPlaying);
    // Added to the lists, it plays on a channel too.
    const QRect rect = window.File1->visualRowRect(row);
    QTest::mouseClick(window.File1->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window.File1->viewport(), Qt::LeftButton, {}, rect.center());
    auto* list = window.List1[1];
    EXPECT_EQ(list->item(list->count() - 1)->text(), shown);
    list->setListIndex(list->count() - 1);
    QTest::mouseClick(window.cmdBuffer[1], Qt::LeftButton);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(buffer(1).GetStatus(), audio::StatusPlaying);
    // A failure names the file with the marks, never with other bytes in their place.
    ::unlink(raw.c_str());
    QTest::mouseClick(window.cmdBuffer[1], Qt::LeftButton);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(platform::displayFileName(messages.texts[0]), "Error can't find file: " + folder.path() + "/" + shown);
}

}  // namespace
