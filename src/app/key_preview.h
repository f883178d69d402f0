// The window's key preview: every key release made while the window has the focus reaches the key-up
// handler before the focused control does. A release the handler has a row for is consumed and handled
// once; any other release passes on untouched.
//
// A key held down repeats. On X11 the repeats arrive as pairs of a release and a press of the same key with
// the same time stamp, and Qt recognises only some of them as repeats. Where that can happen, a release is
// handled a moment later, once it is clear that no such press follows it; a press of the same key with the
// same time stamp cancels it. So a held key acts once, when it is let go.
//
// A key acts with the modifiers held when it was pressed if fewer are held at its release: letting go of
// Shift a moment before the arrow does not turn Shift+Down into a plain Down.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

#include "chart/key_rows.h"

class QKeyEvent;
class QWindow;

namespace petlehod {

// The virtual-key code of a Qt key event (numeric keypad + and − apart from the main keyboard's), 0 for
// keys without one here.
int VirtualKeyOf(const QKeyEvent& event);
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers);

class KeyPreview : public QObject {
 public:
  // Whether the handler has a row for a release of `key` with exactly these modifiers.
  using Recognizer = std::function<bool(int key, TShiftState shift)>;
  // The key-up handler, called once per release that the recognizer accepts.
  using Handler = std::function<void(int key, TShiftState shift)>;

  // Time a release waits for the press that would make it a repeat.
  static constexpr int kRepeatWaitMs = 30;

  // Watches `window`. With wait_for_repeats false (platforms that send no release for a repeat), a
  // recognised release is handled at once.
  KeyPreview(QWindow* window, Recognizer recognizer, Handler handler, bool wait_for_repeats);

  // Handles a release still waiting, now. Called before anything that must see its effect (a command,
  // closing the window).
  void Flush();

  // Settles a release still waiting before a key press goes anywhere (a shortcut is offered the press
  // before the window sees it): dropped when the press makes it a repeat, handled otherwise.
  void SettleBefore(const QKeyEvent& press);

  // Delivers a press and then a release of `key` to the window, after the current event has been handled,
  // with the modifiers the user holds at that moment, as if typed: the preview sees them like any other.
  void PostKeyClick(Qt::Key key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The modifiers a release of `qt_key` acts with: those held at its press when only some of them are
  // still held.
  TShiftState ActingModifiers(int qt_key, TShiftState at_release) const;

  struct Held {
    TShiftState at_press;
    quint64 released_at = 0;  // time stamp of its last release, which a repeat's press carries too
  };
  std::map<int, Held> held_;  // by Qt key code

  struct Pending {
    int key = 0;
    int qt_key = 0;
    TShiftState shift;
    quint64 timestamp = 0;
  };

  Recognizer recognizer_;
  Handler handler_;
  bool wait_for_repeats_;
  std::optional<Pending> pending_;
  QTimer wait_;
  QWindow* window_;
  quint64 synthetic_time_ = 0;  // time stamps of posted keys, rising
};

}  // namespace petlehod
