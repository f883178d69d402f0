// Resizing a frameless window from its edges: a band a few pixels wide along the window's border grabs the
// nearest edges (two of them near a corner).
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace petlehod {

// The edges a point in window coordinates grabs: those closer than `margin` pixels.
Qt::Edges ResizeEdgesAt(QPoint pos, QSize size, int margin);

// Watches the window's mouse events before any of its widgets; over the border it shows a resize cursor
// and a press there resizes the window (by the window manager where there is one, by hand otherwise).
class FramelessResizer : public QObject {
 public:
  FramelessResizer(QWidget* window, int margin);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetCursorFor(Qt::Edges edges);
  QRect ResizedGeometry(QPoint global) const;

  QWidget* window_;
  int margin_;
  bool cursor_overridden_ = false;
  Qt::Edges resizing_;
  QPoint press_global_;
  QRect start_geometry_;
};

}  // namespace petlehod
