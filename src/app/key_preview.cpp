/*
 * Routes a window's key releases to a key-up handler before the focused control sees them, and
 * makes a held key act only once. Each press stores its key's modifiers in `held_`, which releases
 * read back. A recognised release is then handled at once, consumed as a repeat, or parked in
 * `pending_` until the timer fires, a non-repeat press arrives, or `Flush` is called. Posted
 * clicks carry their own rising time stamps.
 */
#include "app/key_preview.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

namespace petlehod {

// Only Up, Down, Home, End and the keypad's + and − map to a code; the main keyboard's + and −
// give 0, so the recognizer never sees them.
int VirtualKeyOf(const QKeyEvent& event) {
  const bool keypad = event.modifiers() & Qt::KeypadModifier;
  switch (event.key()) {
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Plus:
      return keypad ? VK_ADD : 0;
    case Qt::Key_Minus:
      return keypad ? VK_SUBTRACT : 0;
    default:
      return 0;
  }
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers) {
  return {(modifiers & Qt::ShiftModifier) != 0, (modifiers & Qt::ControlModifier) != 0,
          (modifiers & Qt::AltModifier) != 0};
}

KeyPreview::KeyPreview(QWindow* window, Recognizer recognizer, Handler handler, bool wait_for_repeats)
    : QObject(window),
      recognizer_(std::move(recognizer)),
      handler_(std::move(handler)),
      wait_for_repeats_(wait_for_repeats),
      window_(window) {
  wait_.setSingleShot(true);
  wait_.setInterval(kRepeatWaitMs);
  // Fires once, `kRepeatWaitMs` after a release is parked, and then hands that release to the
  // handler.
  connect(&wait_, &QTimer::timeout, this, [this] { Flush(); });
  window->installEventFilter(this);
}

void KeyPreview::Flush() {
  wait_.stop();
  if (!pending_) return;
  // Cleared before the handler runs, so a `Flush` reached from inside the handler finds nothing to
  // deliver a second time.
  const Pending release = *pending_;
  pending_.reset();
  handler_(release.key, release.shift);
}

void KeyPreview::SettleBefore(const QKeyEvent& press) {
  // A press of the same key completes a repeat when Qt flags it, or when its time stamp equals the
  // parked release's.
  if (pending_ && press.key() == pending_->qt_key &&
      (press.isAutoRepeat() || press.timestamp() == pending_->timestamp)) {
    pending_.reset();  // the release was half of a repeat
    wait_.stop();
  } else {
    Flush();
  }
}

TShiftState KeyPreview::ActingModifiers(int qt_key, TShiftState at_release) const {
  const auto it = held_.find(qt_key);
  if (it == held_.end()) return at_release;
  const TShiftState& p = it->second.at_press;
  // Pressed with Shift+Ctrl and released with Shift only: a strict subset, so Shift+Ctrl acts.
  // Released with Alt added: not a subset, so the release's own modifiers act.
  const bool fewer = (!at_release.shift || p.shift) && (!at_release.ctrl || p.ctrl) &&
                     (!at_release.alt || p.alt) && !(at_release == p);
  return fewer ? p : at_release;
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* press = static_cast<QKeyEvent*>(event);
    SettleBefore(*press);
    // A repeat's press keeps the modifiers of the press that began the hold.
    const auto it = held_.find(press->key());
    const bool repeat =
        it != held_.end() && (press->isAutoRepeat() || press->timestamp() == it->second.released_at);
    // Only a fresh press overwrites the entry, so repeats keep the modifiers of the press that
    // began the hold.
    if (!repeat) held_[press->key()] = Held{ShiftStateOf(press->modifiers())};
    return false;
  }
  if (event->type() != QEvent::KeyRelease) return QObject::eventFilter(watched, event);
  // An earlier parked release is handled before this one, so releases act in the order they came.
  Flush();
  const auto* release = static_cast<QKeyEvent*>(event);
  const int key = VirtualKeyOf(*release);
  const TShiftState shift = ActingModifiers(release->key(), ShiftStateOf(release->modifiers()));
  if (const auto it = held_.find(release->key()); it != held_.end())
    it->second.released_at = release->timestamp();
  if (key == 0 || !recognizer_(key, shift)) return false;
  if (release->isAutoRepeat()) return true;  // consumed; a held key acts on its last release only
  if (wait_for_repeats_) {
    pending_ = Pending{key, release->key(), shift, release->timestamp()};
    wait_.start();
  } else {
    handler_(key, shift);
  }
  return true;
}

void KeyPreview::PostKeyClick(Qt::Key key) {
  // A release still waiting is settled first, so that the posted press cannot be taken for its repeat.
  Flush();
  const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
  auto* press = new QKeyEvent(QEvent::KeyPress, key, modifiers);
  auto* release = new QKeyEvent(QEvent::KeyRelease, key, modifiers);
  // Consecutive stamps: the first click gets 1 for its press and 2 for its release.
  press->setTimestamp(++synthetic_time_);
  release->setTimestamp(++synthetic_time_);
  QCoreApplication::postEvent(window_, press);
  QCoreApplication::postEvent(window_, release);
}

}  // namespace petlehod
