// The placement operations of the settings helper: what the window and the screens report, in and out of
// the rules of window_placement.h.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "persistence/placed_form.h"
#include "persistence/settings_helper.h"
#include "persistence/window_placement.h"

namespace petlehod {

namespace {

ScreenRect FromQRect(const QRect& r) {
  return {r.x(), r.y(), r.width(), r.height()};
}

// The monitors in the window system's order, and the virtual desktop's size.
Desktop CurrentDesktop() {
  Desktop desktop;
  for (const QScreen* screen : QGuiApplication::screens())
    desktop.monitors.push_back(FromQRect(screen->geometry()));
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    desktop.width = primary->virtualSize().width();
    desktop.height = primary->virtualSize().height();
  }
  return desktop;
}

// The window's outer rectangle; for a minimized window, that of its normal placement.
QRect OuterRect(const QWidget& window) {
  return window.isMinimized() ? window.normalGeometry() : window.geometry();
}

}  // namespace

void SettingsHelper::SaveFormPlacement(PlacedForm& form, const QString& section,
                                       const QString& prefix) const {
  const QWidget& window = form.FormWidget();
  // A window maximized and then minimized counts as not maximized: its normal placement is written.
  const bool maximized = window.isMaximized() && !window.isMinimized();
  WriteBoolSetting({}, section, prefix + QStringLiteral("maximized"), maximized);
  const QRect outer = OuterRect(window);
  if (!maximized) {
    WriteIntSetting({}, section, prefix + QStringLiteral("width"), form.ClientWidth());
    WriteIntSetting({}, section, prefix + QStringLiteral("height"), form.ClientHeight());
    WriteIntSetting({}, section, prefix + QStringLiteral("left"), outer.x());
    WriteIntSetting({}, section, prefix + QStringLiteral("top"), outer.y());
  }
  WriteIntSetting({}, section, prefix + QStringLiteral("monitor"),
                  MonitorOf(FromQRect(outer), CurrentDesktop().monitors));
}

void SettingsHelper::RestoreFormPlacement(PlacedForm& form, const QString& section,
                                          const QString& prefix) const {
  QWidget& window = form.FormWidget();
  const WindowNow now{FromQRect(window.geometry()), form.ClientWidth(), form.ClientHeight()};
  StoredPlacement stored;
  stored.monitor = ReadStoredInt(section, prefix + QStringLiteral("monitor"));
  stored.client_width = ReadStoredInt(section, prefix + QStringLiteral("width"));
  stored.client_height = ReadStoredInt(section, prefix + QStringLiteral("height"));
  stored.left = ReadStoredInt(section, prefix + QStringLiteral("left"));
  stored.top = ReadStoredInt(section, prefix + QStringLiteral("top"));
  stored.maximized = ReadBoolSetting({}, section, prefix + QStringLiteral("maximized"), false);
  const FormGeometry g = RestoredPlacement(CurrentDesktop(), now, stored);

  // Top, left, width and height, each applied at once and in this order; maximized last.
  window.move(window.x(), g.top);
  window.move(g.left, window.y());
  window.resize(g.width, window.height());
  window.resize(window.width(), g.height);
  if (g.maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

}  // namespace petlehod
