// The user at work on the main window gets the sound output ready: a mouse moving over the window,
// a mouse button or a key pressed in it, Play and the step clock's ticks wake the device; other
// events do not.
#include <QTest>
#include <QWindow>

#include "program_fixture.h"

namespace {

// An offline device that keeps count of the times it is woken.
class WakeCountingDevice : public audio::OfflineDevice {
public:
    explicit WakeCountingDevice(int& wakes) : wakes_(wakes) {}
    void wake() override { ++wakes_; }

private:
    int& wakes_;
};

struct UserActivity : ProgramFixture {
    int wakes = 0;

    void SetUp() override {
        app::Program::Options options{[] {}, folder.path()};
        options.deviceOpener = [this] { return std::unique_ptr<audio::Device>(new WakeCountingDevice(wakes)); };
        options.desktop = messages.handlers();
        program = std::make_unique<app::Program>(std::move(options));
        program->start();
        ASSERT_NE(handle(), nullptr);
    }
    void TearDown() override { window().Timer1->setEnabled(false); }
    QWindow* handle() { return window().windowHandle(); }
    // A point on the window's own frame, no control under it.
    QPoint empty() { return QPoint(2, window().height() - 2); }
};

TEST_F(UserActivity, InputToTheWindowWakesTheDevice) {
    struct Case {
        const char* what;
        std::function<void(UserActivity&)> act;
        bool wakes;
    };
    const Case cases[] = {
        {"mouse moved", [](UserActivity& t) { QTest::mouseMove(t.handle(), t.empty()); }, true},
        {"mouse pressed",
         [](UserActivity& t) {
             QTest::mousePress(t.handle(), Qt::LeftButton, {}, t.empty());
             QTest::mouseRelease(t.handle(), Qt::LeftButton, {}, t.empty());
         },
         true},
        {"key pressed", [](UserActivity& t) { QTest::keyClick(t.handle(), Qt::Key_Shift); }, true},
        {"pointer left",
         [](UserActivity& t) {
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(t.handle(), &leave);
         },
         false},
        {"window exposed",
         [](UserActivity& t) {
             t.window().update();
             QCoreApplication::processEvents();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = wakes;
        c.act(*this);
        if (c.wakes) {
            EXPECT_GT(wakes, before);
        } else {
            EXPECT_EQ(wakes, before);
        }
    }
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(UserActivity, PlayAndEveryTickWakeTheDevice) {
    int before = wakes;
    window().Command12->click();  // as F5 or a script would press it: no input to the window
    EXPECT_GT(wakes, before);

    // A column with no active cell posts nothing to the mixer, and still keeps the output ready.
    window().Command15->click();  // Reset Matrix
    for (int tick = 0; tick < 3; ++tick) {
        before = wakes;
        emit window().Timer1->Timer();
        EXPECT_GT(wakes, before) << "tick " << tick;
    }
}

}  // namespace
