#include "app/key_preview.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <vector>

using namespace petlehod;

namespace {

// The focused control: counts the releases of keys other than modifiers that reach it.
class Control : public QWidget {
 public:
  int releases = 0;

 protected:
  void keyReleaseEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt) ++releases;
    event->accept();
  }
};

struct Call {
  int key;
  TShiftState shift;
  bool operator==(const Call&) const = default;
};

class KeyPreviewTest : public testing::Test {
 protected:
  void Start(bool wait_for_repeats) {
    control_ = new Control;
    control_->setParent(&window_);
    control_->setFocusPolicy(Qt::StrongFocus);
    window_.resize(200, 100);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    control_->setFocus();
    preview_ = new KeyPreview(
        window_.windowHandle(),
        [](int key, TShiftState shift) {
          return (key == VK_UP || key == VK_DOWN) && !shift.ctrl && !shift.alt;
        },
        [this](int key, TShiftState shift) {
          calls_.push_back({key, shift});
        },
        wait_for_repeats);
  }

  void Send(QEvent::Type type, Qt::Key key, quint64 time, Qt::KeyboardModifiers mods = {},
            bool repeat = false) {
    QKeyEvent event(type, key, mods, QString(), repeat);
    event.setTimestamp(time);
    QCoreApplication::sendEvent(window_.windowHandle(), &event);
  }

  QWidget window_;
  Control* control_ = nullptr;
  KeyPreview* preview_ = nullptr;
  std::vector<Call> calls_;
};

TEST_F(KeyPreviewTest, RecognisedReleasesAreHandledFirstAndConsumed) {
  Start(false);
  QTest::keyRelease(window_.windowHandle(), Qt::Key_Down);
  QTest::keyRelease(window_.windowHandle(), Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(calls_, (std::vector<Call>{{VK_DOWN, {}}, {VK_UP, {true, false, false}}}));
  EXPECT_EQ(control_->releases, 0);
  // Releases without a row pass on to the focused control untouched.
  QTest::keyRelease(window_.windowHandle(), Qt::Key_Left);
  QTest::keyRelease(window_.windowHandle(), Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyRelease(window_.windowHandle(), Qt::Key_Plus);  // the main keyboard's plus
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(control_->releases, 3);
}

TEST_F(KeyPreviewTest, HeldKeyActsOnceWhenLetGo) {
  Start(true);
  // Down held: its repeats come as release and press pairs sharing a time stamp, some flagged, some not.
  Send(QEvent::KeyPress, Qt::Key_Down, 100);
  Send(QEvent::KeyRelease, Qt::Key_Down, 700);
  Send(QEvent::KeyPress, Qt::Key_Down, 700);
  Send(QEvent::KeyRelease, Qt::Key_Down, 740, {}, /*repeat=*/true);
  Send(QEvent::KeyPress, Qt::Key_Down, 740, {}, /*repeat=*/true);
  Send(QEvent::KeyRelease, Qt::Key_Down, 780);
  Send(QEvent::KeyPress, Qt::Key_Down, 780);
  Send(QEvent::KeyRelease, Qt::Key_Down, 800);  // let go
  EXPECT_TRUE(calls_.empty());                  // not yet: a repeat could still follow
  QTest::qWait(KeyPreview::kRepeatWaitMs * 3);
  EXPECT_EQ(calls_, (std::vector<Call>{{VK_DOWN, {}}}));
  EXPECT_EQ(control_->releases, 0);
}

TEST_F(KeyPreviewTest, ARepeatOfferedToShortcutsFirstIsStillARepeat) {
  Start(true);
  Send(QEvent::KeyRelease, Qt::Key_Down, 700);
  QKeyEvent repeat(QEvent::ShortcutOverride, Qt::Key_Down, Qt::NoModifier);
  repeat.setTimestamp(700);
  preview_->SettleBefore(repeat);  // what the window does when a shortcut is offered the press
  Send(QEvent::KeyPress, Qt::Key_Down, 700);
  Send(QEvent::KeyRelease, Qt::Key_Down, 900);
  QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier);
  other.setTimestamp(950);
  preview_->SettleBefore(other);  // another key: the release before it acts first
  EXPECT_EQ(calls_, (std::vector<Call>{{VK_DOWN, {}}}));
}

TEST_F(KeyPreviewTest, QuickSeparatePressesEachAct) {
  Start(true);
  Send(QEvent::KeyPress, Qt::Key_Down, 100);
  Send(QEvent::KeyRelease, Qt::Key_Down, 110);
  Send(QEvent::KeyPress, Qt::Key_Down, 122);  // a new press, later than the release
  Send(QEvent::KeyRelease, Qt::Key_Down, 130);
  Send(QEvent::KeyPress, Qt::Key_Up, 131);  // another key settles the waiting release at once
  EXPECT_EQ(calls_.size(), 2u);
  Send(QEvent::KeyRelease, Qt::Key_Up, 140);
  preview_->Flush();
  EXPECT_EQ(calls_, (std::vector<Call>{{VK_DOWN, {}}, {VK_DOWN, {}}, {VK_UP, {}}}));
}

TEST_F(KeyPreviewTest, PostedClicksGoThroughThePreviewAfterTheCurrentEvent) {
  Start(true);
  preview_->PostKeyClick(Qt::Key_Down);
  preview_->PostKeyClick(Qt::Key_Down);
  EXPECT_TRUE(calls_.empty());  // nothing happens before the event loop runs
  QTest::qWait(KeyPreview::kRepeatWaitMs * 3);
  EXPECT_EQ(calls_, (std::vector<Call>{{VK_DOWN, {}}, {VK_DOWN, {}}}));
}

TEST_F(KeyPreviewTest, AKeyActsWithTheModifiersOfItsPressWhenSomeWereLetGoFirst) {
  Start(true);
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const TShiftState with_shift{true, false, false};
  // Shift let go a moment before the arrow: still Shift+Down.
  Send(QEvent::KeyPress, Qt::Key_Down, 100, shift);
  Send(QEvent::KeyRelease, Qt::Key_Down, 150);
  preview_->Flush();
  // Held, Shift let go during the repeats: the hold began with Shift.
  Send(QEvent::KeyPress, Qt::Key_Down, 200, shift);
  Send(QEvent::KeyRelease, Qt::Key_Down, 800);
  Send(QEvent::KeyPress, Qt::Key_Down, 800);
  Send(QEvent::KeyRelease, Qt::Key_Down, 900);
  preview_->Flush();
  // A modifier added at the release, or another one instead, is what the release has.
  Send(QEvent::KeyPress, Qt::Key_Up, 1000);
  Send(QEvent::KeyRelease, Qt::Key_Up, 1050, shift);
  preview_->Flush();
  Send(QEvent::KeyPress, Qt::Key_Up, 1100, Qt::AltModifier);
  Send(QEvent::KeyRelease, Qt::Key_Up, 1150, shift);
  preview_->Flush();
  // A new press forgets the modifiers of the one before.
  Send(QEvent::KeyPress, Qt::Key_Down, 1200);
  Send(QEvent::KeyRelease, Qt::Key_Down, 1250);
  preview_->Flush();
  EXPECT_EQ(calls_, (std::vector<Call>{{VK_DOWN, with_shift},
                                       {VK_DOWN, with_shift},
                                       {VK_UP, with_shift},
                                       {VK_UP, with_shift},
                                       {VK_DOWN, {}}}));
}

}  // namespace
