#include "imageview/image_view.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "imageview/image_io.h"
#include "imaging/render.h"

ImageView::ImageView(QWidget* parent) : QAbstractScrollArea(parent), io_(std::make_unique<ImageIO>(*this)) {
  // The platform's sunken three-dimensional edge: two pixels on every side.
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  background_ = palette().color(QPalette::Button);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  geometry_.SetScrollBarExtent(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
  Relayout();
}

ImageView::~ImageView() = default;

void ImageView::SetBitmap(Bitmap&& bitmap) {
  bitmap_ = std::move(bitmap);
  Relayout();
}

void ImageView::ResetState() {
  selection_.Clear();
  Bitmap blank;
  if (blank.Allocate(1, 1, PixelFormat::ie24RGB)) {
    blank.FillColor(background_.red(), background_.green(), background_.blue());
  }
  bitmap_ = std::move(blank);
  io_->ResetParams();
  geometry_.SetAlignment(iehCenter, ievCenter);
  geometry_.SetZoom(100.0);
  geometry_.SetImageSize(bitmap_.Width(), bitmap_.Height());
  geometry_.SetViewX(0);
  geometry_.SetViewY(0);
  Relayout();
}

void ImageView::Select(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, TIESelOp) {
  selection_.Select(x1, y1, x2, y2, bitmap_.Width(), bitmap_.Height());
  viewport()->update();
}

TIERectangle ImageView::SelectedRect() const {
  return selection_.SelectedRect(bitmap_.Width(), bitmap_.Height());
}

void ImageView::SetSelectionOptions(TIESelectionOptions options) {
  selection_options_ = options;
  viewport()->update();
}

void ImageView::SetViewX(int x) {
  geometry_.SetViewX(x);
  SyncScrollBars();
  viewport()->update();
}

void ImageView::SetViewY(int y) {
  geometry_.SetViewY(y);
  SyncScrollBars();
  viewport()->update();
}

void ImageView::SetBackground(const QColor& color) {
  background_ = color;
  viewport()->update();
}

void ImageView::Relayout() {
  geometry_.SetImageSize(bitmap_.Width(), bitmap_.Height());
  geometry_.SetOuterSize(width(), height());
  SyncScrollBars();
  viewport()->update();
}

void ImageView::SyncScrollBars() {
  syncing_ = true;
  setHorizontalScrollBarPolicy(geometry_.HScrollBarVisible() ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(geometry_.VScrollBarVisible() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const double zoom = geometry_.Zoom();
  QScrollBar* h = horizontalScrollBar();
  h->setRange(0, geometry_.MaxViewX());
  h->setPageStep(hbar_params_.PageStep > 0 ? hbar_params_.PageStep : std::max(1, geometry_.ClientWidth()));
  h->setSingleStep(ViewGeometry::ArrowStep(hbar_params_.LineStep, zoom));
  h->setTracking(hbar_params_.Tracking);
  h->setValue(geometry_.ViewX());
  QScrollBar* v = verticalScrollBar();
  v->setRange(0, geometry_.MaxViewY());
  v->setPageStep(vbar_params_.PageStep > 0 ? vbar_params_.PageStep : std::max(1, geometry_.ClientHeight()));
  v->setSingleStep(ViewGeometry::ArrowStep(vbar_params_.LineStep, zoom));
  v->setTracking(vbar_params_.Tracking);
  v->setValue(geometry_.ViewY());
  syncing_ = false;
}

void ImageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Relayout();
}

bool ImageView::event(QEvent* event) {
  if (event->type() == QEvent::StyleChange) {
    geometry_.SetScrollBarExtent(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    Relayout();
  }
  return QAbstractScrollArea::event(event);
}

void ImageView::scrollContentsBy(int, int) {
  if (syncing_) return;
  geometry_.SetViewX(horizontalScrollBar()->value());
  geometry_.SetViewY(verticalScrollBar()->value());
  viewport()->update();
}

void ImageView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0 || wheel_.Action == TIEMouseWheelParams::iemwNone) {
    event->accept();  // a sideways tilt does nothing
    return;
  }
  int direction = delta > 0 ? -1 : 1;
  if (wheel_.InvertDirection) direction = -direction;
  const bool horizontal =
      (event->modifiers() & Qt::ControlModifier) || (geometry_.MaxViewX() > 0 && geometry_.MaxViewY() == 0);
  const auto step = [&](int extent) {
    return wheel_.Variation == TIEMouseWheelParams::iemwPercentage
               ? ViewGeometry::WheelStep(extent, wheel_.Value)
               : std::max(1, wheel_.Value);
  };
  if (horizontal) {
    SetViewX(geometry_.ViewX() + direction * step(geometry_.ClientWidth()));
  } else {
    SetViewY(geometry_.ViewY() + direction * step(geometry_.ClientHeight()));
  }
  event->accept();
}

void ImageView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect dirty = event->rect();
  const QRect image_area(geometry_.OffsetX() - geometry_.ViewX(), geometry_.OffsetY() - geometry_.ViewY(),
                         geometry_.ZoomedWidth(), geometry_.ZoomedHeight());
  // The background around the image, never under it.
  const QRegion around = QRegion(dirty).subtracted(QRegion(image_area));
  for (const QRect& r : around)
    painter.fillRect(r, background_);
  PaintImage(painter, dirty.intersected(image_area));
  if (selection_.Selected()) PaintBandOutline(painter);
}

void ImageView::PaintImage(QPainter& painter, const QRect& target) {
  if (target.isEmpty() || bitmap_.IsEmpty()) return;
  const std::uint32_t background = background_.rgb() & 0xFFFFFFu;
  const double zoom = geometry_.Zoom();
  if (zoom == 100.0) {
    // Pixel for pixel: the screen rectangle maps to the same-sized image rectangle.
    const int sx = geometry_.ColumnAt(target.left());
    const int sy = geometry_.RowAt(target.top());
    if (frame_.width() < target.width() || frame_.height() < target.height()) {
      frame_ = QImage(std::max(frame_.width(), target.width()), std::max(frame_.height(), target.height()),
                      QImage::Format_RGB32);
    }
    auto* words = reinterpret_cast<std::uint32_t*>(frame_.bits());
    ConvertToRgb32(bitmap_, sx, sy, target.width(), target.height(), words, frame_.bytesPerLine() / 4,
                   background);
    painter.drawImage(target.topLeft(), frame_, QRect(0, 0, target.width(), target.height()));
    return;
  }
  // Other zooms: the image pixels under the target, scaled by the painter.
  const int x0 = std::clamp(static_cast<int>(std::floor(geometry_.ClientToImageX(target.left()))), 0,
                            bitmap_.Width() - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(geometry_.ClientToImageY(target.top()))), 0,
                            bitmap_.Height() - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(geometry_.ClientToImageX(target.right() + 1))), x0 + 1,
                            bitmap_.Width());
  const int y1 = std::clamp(static_cast<int>(std::ceil(geometry_.ClientToImageY(target.bottom() + 1))),
                            y0 + 1, bitmap_.Height());
  QImage source(x1 - x0, y1 - y0, QImage::Format_RGB32);
  ConvertToRgb32(bitmap_, x0, y0, source.width(), source.height(),
                 reinterpret_cast<std::uint32_t*>(source.bits()), source.bytesPerLine() / 4, background);
  const QRectF onto(geometry_.ImageToClientX(x0), geometry_.ImageToClientY(y0), (x1 - x0) * zoom / 100.0,
                    (y1 - y0) * zoom / 100.0);
  painter.save();
  painter.setClipRect(target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(onto, source);
  painter.restore();
}

QRect ImageView::BandClientRect() const {
  const int left = static_cast<int>(std::lround(geometry_.ImageToClientX(selection_.SelX1())));
  const int top = static_cast<int>(std::lround(geometry_.ImageToClientY(selection_.SelY1())));
  const int right = static_cast<int>(std::lround(geometry_.ImageToClientX(selection_.SelX2() + 1.0))) - 1;
  const int bottom = static_cast<int>(std::lround(geometry_.ImageToClientY(selection_.SelY2() + 1.0))) - 1;
  return QRect(QPoint(left, top), QPoint(std::max(left, right), std::max(top, bottom)));
}

void ImageView::PaintBandOutline(QPainter& painter) {
  // One-pixel line along the band's border: dashes of four pixels, black on white.
  const QRect band = BandClientRect();
  const QRect outline(band.topLeft(), QSize(band.width() - 1, band.height() - 1));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, 0));
  painter.drawRect(outline);
  QPen dashes(Qt::black, 0, Qt::CustomDashLine);
  dashes.setDashPattern({4.0, 4.0});
  painter.setPen(dashes);
  painter.drawRect(outline);
  painter.restore();
}
