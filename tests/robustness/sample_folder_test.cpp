// Sample folders as users make them: thousands of files, and file names with spaces, quotes,
// letters beyond ASCII and a leading dash. The names are listed, auditioned and added like any other.
#include <cctype>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "malformed_wavs.h"
#include "program_harness.h"
#include "sound/dx7sound.h"

namespace {

// A short mono 16-bit sound (64 frames at 48 kHz), built in memory so that thousands of copies are
// cheap to write.
QByteArray smallWav() {
    const auto c = malformed::allCases();
    for (const auto& wav : c)
        if (wav.name == "valid_mono_48000")
            return QByteArray(reinterpret_cast<const char*>(wav.bytes.data()),
                              static_cast<qsizetype>(wav.bytes.size()));
    return {};
}

int rowNamed(ui::FileListBox* list, const QString& name) { return list->row(name); }

TEST(LargeSampleFolder, FiveThousandFilesAllAppearInTheFileList) {
    robustness::ProgramHarness h;
    const QByteArray wav = smallWav();
    ASSERT_FALSE(wav.isEmpty());
    const int extra = 5000;
    for (int i = 0; i < extra; ++i)
        ASSERT_TRUE(h.writeFile(QStringLiteral("take %1.wav").arg(i, 4, 10, QLatin1Char('0')), wav)) << i;
    const int kit = static_cast<int>(QDir(testsupport::kitFolder()).entryList({"*.wav"}, QDir::Files).size());

    QElapsedTimer timer;
    timer.start();
    h.start();
    // Informational only: how long the start sequence took with this folder.
    ::testing::Test::RecordProperty("start_ms_with_5000_files", static_cast<int>(timer.elapsed()));

    ui::FileListBox* list = h.window().File1;
    EXPECT_EQ(list->count(), extra + kit);
    EXPECT_GE(rowNamed(list, QStringLiteral("take 0000.wav")), 0);
    EXPECT_GE(rowNamed(list, QStringLiteral("take 4999.wav")), 0);
    EXPECT_TRUE(h.messages.texts.empty());

    // The last name of the long list auditions like any other.
    list->setCurrentRow(rowNamed(list, QStringLiteral("take 4999.wav")));
    EXPECT_TRUE(h.messages.texts.empty());
    EXPECT_EQ(h.program->sound().SlotStatus(h.program->sound().NextSlot), audio::StatusPlaying);
}

class OddFileName : public ::testing::TestWithParam<const char*> {};

TEST_P(OddFileName, IsListedAuditionedAddedAndPlayedOnAChannel) {
    robustness::ProgramHarness h;
    const QString name = QString::fromUtf8(GetParam());
    ASSERT_TRUE(h.writeFile(name, smallWav()));
    h.start();
    ASSERT_TRUE(h.messages.texts.empty());

    ui::FileListBox* list = h.window().File1;
    const int row = rowNamed(list, name);
    ASSERT_GE(row, 0) << "not listed";
    list->scrollToRow(row);
    const QPoint at = list->visualRowRect(row).center();

    // Audition: a click plays it on slot 0, the first free slot after the start.
    const audio::SoundBuffer* before = h.program->sound().Slots[0].Buffer.get();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(list->FileName(), name);
    EXPECT_TRUE(h.messages.texts.empty()) << h.messages.texts.front().toStdString();
    EXPECT_NE(h.program->sound().Slots[0].Buffer.get(), before);
    EXPECT_EQ(h.program->sound().SlotStatus(0), audio::StatusPlaying);

    // Double click: the name goes to the end of all nine lists, unchanged.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    for (const int16_t i : ui::Matrix::ListOrder) {
        auto* l = h.window().List1[i];
        ASSERT_GT(l->count(), 0);
        EXPECT_EQ(l->item(l->count() - 1)->text(), name) << "list " << i;
    }

    // A channel that selects it plays it without a message.
    auto* channelList = h.window().List1[2];
    channelList->setListIndex(channelList->count() - 1);
    ASSERT_EQ(channelList->Text(), name);
    const audio::SoundBuffer* channelBefore = h.program->sound().Slots[2].Buffer.get();
    h.window().cmdBuffer[2]->click();
    EXPECT_TRUE(h.messages.texts.empty()) << h.messages.texts.front().toStdString();
    EXPECT_NE(h.program->sound().Slots[2].Buffer.get(), channelBefore);
    EXPECT_EQ(h.program->sound().SlotStatus(2), audio::StatusPlaying);
}

INSTANTIATE_TEST_SUITE_P(Names, OddFileName,
                         ::testing::Values("kick with  two spaces.wav", " leading space.wav", "it's \"quoted\".wav",
                                           "-leading dash.wav", "--help.wav", "Ünïcødé Ça.wav", "日本語のキック.wav",
                                           "semi;colon & amp $HOME `tick`.wav", "back\\slash.wav", "star*?.wav",
                                           "UPPER.WAV"),
                         // The case's place in the table and the name's ASCII letters and digits.
                         [](const auto& info) {
                             std::string name = "n" + std::to_string(info.index) + "_";
                             for (const char ch : std::string(info.param))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name.substr(0, 32);
                         });

}  // namespace
