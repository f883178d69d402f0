/*
 * Lets a frameless window be resized from its border. An event filter on the native window sees
 * mouse events first, ResizeEdgesAt finds the edges a point grabs, and SetCursorFor shows the
 * matching cursor through the application's override cursor. A left press on the border hands the
 * resize to the window manager. If that fails, later moves drive the resize through
 * ResizedGeometry until release, with resizing_, press_global_ and start_geometry_ carrying the
 * state.
 */
#include "app/frameless_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace petlehod {

Qt::Edges ResizeEdgesAt(QPoint pos, QSize size, int margin) {
  Qt::Edges edges;
  // A point outside the window grabs nothing. With a margin of 5 on an 800×600 window, (2, 2)
  // grabs the left and top edges and (400, 598) grabs the bottom.
  if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height()) return edges;
  if (pos.x() < margin) edges |= Qt::LeftEdge;
  if (pos.x() >= size.width() - margin) edges |= Qt::RightEdge;
  if (pos.y() < margin) edges |= Qt::TopEdge;
  if (pos.y() >= size.height() - margin) edges |= Qt::BottomEdge;
  return edges;
}

FramelessResizer::FramelessResizer(QWidget* window, int margin)
    : QObject(window), window_(window), margin_(margin) {
  // The native window sees the mouse before any widget of it; it exists once the widget has a window id.
  window_->winId();
  // winId forces creation of the native window, so windowHandle is non-null here.
  window_->windowHandle()->installEventFilter(this);
}

void FramelessResizer::SetCursorFor(Qt::Edges edges) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
    shape = Qt::SizeFDiagCursor;
  } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
    shape = Qt::SizeBDiagCursor;
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    shape = Qt::SizeHorCursor;
  } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    shape = Qt::SizeVerCursor;
  }
  // The override cursor is pushed once, changed in place while over the border, and popped once
  // when leaving it. This keeps at most one entry from this filter on Qt's cursor stack.
  if (edges && !cursor_overridden_) {
    QApplication::setOverrideCursor(shape);
    cursor_overridden_ = true;
  } else if (edges) {
    QApplication::changeOverrideCursor(shape);
  } else if (cursor_overridden_) {
    QApplication::restoreOverrideCursor();
    cursor_overridden_ = false;
  }
}

QRect FramelessResizer::ResizedGeometry(QPoint global) const {
  const QPoint delta = global - press_global_;
  QRect g = start_geometry_;
  const QSize min = window_->minimumSizeHint().expandedTo(window_->minimumSize());
  // Each moving edge stops at the window's minimum size from the fixed edge. Example: left 100 and
  // right 499 (width 400) with a minimum width of 200; dragging the left edge by +300 gives
  // min(400, 300) = 300, leaving a width of 200.
  if (resizing_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + delta.x(), g.right() - min.width() + 1));
  if (resizing_ & Qt::RightEdge) g.setRight(std::max(g.right() + delta.x(), g.left() + min.width() - 1));
  if (resizing_ & Qt::TopEdge) g.setTop(std::min(g.top() + delta.y(), g.bottom() - min.height() + 1));
  if (resizing_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + delta.y(), g.top() + min.height() - 1));
  return g;
}

bool FramelessResizer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::Leave) {
    return QObject::eventFilter(watched, event);
  }
  if (type == QEvent::Leave) {
    if (!resizing_) SetCursorFor({});
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();
  if (resizing_) {  // resizing by hand: every move and the release are ours
    // The geometry is recomputed from the starting geometry and the total offset, not stepped from
    // the last move.
    if (type == QEvent::MouseMove) window_->setGeometry(ResizedGeometry(global));
    if (type == QEvent::MouseButtonRelease) {
      resizing_ = {};
      SetCursorFor({});
    }
    return true;
  }
  // Maximised or full-screen windows are not resized, and any resize cursor is cleared.
  if (window_->isMaximized() || window_->isFullScreen()) {
    SetCursorFor({});
    return false;
  }
  const Qt::Edges edges = ResizeEdgesAt(mouse->position().toPoint(), window_->size(), margin_);
  // Only moves with no button held update the cursor, so dragging inside the window leaves the
  // cursor alone.
  if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
    SetCursorFor(edges);
    return false;
  }
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
    QWindow* handle = window_->windowHandle();
    if (handle == nullptr || !handle->startSystemResize(edges)) {
      resizing_ = edges;
      press_global_ = global;
      start_geometry_ = window_->geometry();
    }
    // The press is consumed either way, so the widget under the border does not also react to it.
    return true;
  }
  return false;
}

}  // namespace petlehod
