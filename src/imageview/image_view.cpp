#include "imageview/image_view.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "chart/zoom_rules.h"
#include "imageview/image_io.h"
#include "imageview/wait_cursor.h"
#include "imaging/render.h"
#include "persistence/view_state_file.h"

namespace petlehod {

namespace {

// Grips: circles inscribed in squares reaching this far to each side of their point.
constexpr int kGripReach = 5;
const QColor kGripFill(255, 255, 186);
// Shading: every second screen pixel outside the band.
const QColor kShade(97, 97, 97);
// Composing at least this many pixels is shared with the helper threads.
constexpr long long kParallelComposeArea = 512 * 512;
// Auto-scroll while dragging outside the image: one step per tick.
constexpr int kAutoScrollMs = 30;

QRect ToQRect(const ViewGeometry::ClientRect& r) {
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

Qt::CursorShape CursorFor(BandGrip grip) {
  switch (grip) {
    case BandGrip::kMove:
      return Qt::SizeAllCursor;
    case BandGrip::kLeft:
    case BandGrip::kRight:
      return Qt::SizeHorCursor;
    case BandGrip::kTop:
    case BandGrip::kBottom:
      return Qt::SizeVerCursor;
    case BandGrip::kTopLeft:
    case BandGrip::kBottomRight:
      return Qt::SizeFDiagCursor;
    case BandGrip::kTopRight:
    case BandGrip::kBottomLeft:
      return Qt::SizeBDiagCursor;
    case BandGrip::kNone:
      break;
  }
  return Qt::ArrowCursor;
}

}  // namespace

ImageView::ImageView(Chart& chart, QWidget* parent)
    : QAbstractScrollArea(parent),
      chart_(chart),
      coarse_tiles_(1),
      refiner_([this](const ZoomedTiles::Source& source, std::vector<ZoomedTiles::Rendered> tiles,
                      double ms) { Refined(source, std::move(tiles), ms); }),
      frame_budget_ms_(kDefaultFrameBudgetMs),
      levels_(chart),
      io_(std::make_unique<ImageIO>(*this)) {
  // The platform's sunken three-dimensional edge: two pixels on every side.
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  background_ = palette().color(QPalette::Button);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  geometry_.SetScrollBarExtent(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
  viewport()->setMouseTracking(true);
  auto_scroll_.setInterval(kAutoScrollMs);
  connect(&auto_scroll_, &QTimer::timeout, this, [this] { AutoScrollStep(); });
  // The scroll bars belong to the view: the wheel over them follows the view's own wheel rule.
  horizontalScrollBar()->installEventFilter(this);
  verticalScrollBar()->installEventFilter(this);
  // The chart's place as it stands.
  const Place& place = chart_.CurrentPlace();
  geometry_.SetAlignment(place.horiz_alignment, place.vert_alignment);
  shown_band_ = place.band;
  Relayout();
  geometry_.SetZoom(place.zoom);
  geometry_.SetViewX(place.view_x);
  geometry_.SetViewY(place.view_y);
  SyncScrollBars();
  chart_listener_ = chart_.AddListener([this](unsigned changes) { ChartChanged(changes); });
  if (chart_.Levels() == nullptr) StartLevels();
  kept_block_ = std::make_unique<ImageBlockKeeper>(ImageBlockKeeper::CoreCount());
  keep_block_after_paint_ = chart_.HoldsChart();
  PublishZoomAndScroll();
}

void ImageView::StartLevels() {
  // A pending image's pixels are not there yet: its levels are built once they are.
  if (chart_.ImagePending()) {
    levels_.Cancel();
    return;
  }
  // Down to about the screen's size, so that a larger window later still finds the levels it needs.
  const QSize fit = screen() != nullptr ? screen()->size() : QSize(1920, 1080);
  levels_.Start(std::max(fit.width(), viewport()->width()), std::max(fit.height(), viewport()->height()));
}

bool ImageView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel &&
      (watched == horizontalScrollBar() || watched == verticalScrollBar())) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    return true;
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

ImageView::~ImageView() {
  chart_.RemoveListener(chart_listener_);
  // A chart's image still being decoded is finished while the view is whole.
  io_.reset();
}

void ImageView::ChartChanged(unsigned changes) {
  if (changes & (Chart::kImageChanged | Chart::kImageDecoded | Chart::kLevelsChanged)) {
    // What is being refined is not what will be shown.
    CancelRefinement();
    coarse_tiles_.Clear();
  }
  if (changes & Chart::kImageChanged) {
    io_->DropStaleDecode();
    StartLevels();
    kept_block_->Drop();
    keep_block_after_paint_ = chart_.HoldsChart() && !chart_.ImagePending();
    Relayout();
  }
  if (changes & Chart::kImageDecoded) {
    // The image's own pixels replace the first frame, in the same place (tiles are drawn anew: the image's
    // generation has changed). A strong reduction goes on drawing from the first frame until the levels
    // are built, when there are levels to build.
    StartLevels();
    if (!levels_.Busy()) chart_.DropFirstFrame();
    keep_block_after_paint_ = chart_.HoldsChart();
    viewport()->update();
  }
  if (changes & Chart::kLevelsChanged) {
    // Drawn anew from the level, when the zoom draws from one, or from whatever replaces the first frame.
    const ReducedLevels* levels = chart_.Levels();
    if (drawn_from_first_frame_ || (levels != nullptr && levels->For(geometry_.Zoom() / 100.0) != nullptr)) {
      viewport()->update();
    }
  }
  // The rows done are drawn on the grid's lines: a new grid moves them too.
  const bool done_moved = (changes & (Chart::kDoneChanged | Chart::kLitChanged)) ||
                          ((changes & Chart::kGridChanged) && !chart_.Done().Empty());
  if ((changes & Chart::kOptionsChanged) || done_moved) {
    viewport()->update();
  } else if (changes & Chart::kBandChanged) {
    // Only where the band was and where it is now.
    viewport()->update(BandPaintArea(shown_band_).united(BandPaintArea(chart_.CurrentBand())));
  }
  shown_band_ = chart_.CurrentBand();
}

void ImageView::DropRenderedTiles() {
  tiles_.Clear();
  coarse_tiles_.Clear();
  CancelRefinement();
  refiner_.WaitForThreads();
}

void ImageView::PublishZoomAndScroll() {
  chart_.SetZoomAndScroll(geometry_.Zoom(), geometry_.ViewX(), geometry_.ViewY());
}

void ImageView::ResetState() {
  chart_.ClearBand();
  Bitmap blank;
  if (blank.Allocate(1, 1, PixelFormat::ie24RGB)) {
    blank.FillColor(background_.red(), background_.green(), background_.blue());
  }
  geometry_.SetAlignment(iehCenter, ievCenter);
  chart_.SetAlignment(iehCenter, ievCenter);
  geometry_.SetZoom(100.0);
  geometry_.SetImageSize(blank.Width(), blank.Height());
  geometry_.SetViewX(0);
  geometry_.SetViewY(0);
  chart_.SetImage(std::move(blank), Chart::ImageKind::kBlank);
  PublishZoomAndScroll();
}

ViewState ImageView::StateToSave(Bitmap& blank) const {
  // Before the first image the view has none; it is saved as the blank image of the empty state.
  const Bitmap* image = &IEBitmap();
  if (image->IsEmpty() && blank.Allocate(1, 1, PixelFormat::ie24RGB)) {
    blank.FillColor(background_.red(), background_.green(), background_.blue());
    image = &blank;
  }
  return ViewStateOf(chart_.CurrentPlace(), *image, {ClientWidth(), ClientHeight(), width(), height()});
}

void ImageView::FinishImage() {
  if (!chart_.ImagePending()) return;
  WaitCursor wait;
  chart_.FinishImage();
}

void ImageView::SaveState(const QString& file_name) {
  WaitCursor wait;
  FinishImage();
  Bitmap blank;
  const std::string path = QFile::encodeName(QFileInfo(file_name).absoluteFilePath()).toStdString();
  WriteEncodedState(path, EncodeStateFor(path, StateToSave(blank)));
}

EncodedViewState ImageView::EncodeStateFor(const std::string& path, const ViewState& state,
                                           ImageEncoding encoding) {
  FinishImage();
  KeptImageBlock kept;
  if (encoding == ImageEncoding::kZlib && chart_.HoldsChart() && !state.layers.empty() &&
      &state.layers[0].Image() == &IEBitmap()) {
    kept = kept_block_->BlockFor(chart_.ImageGeneration());
  }
  return EncodeViewStateFor(path, state, encoding, kept);
}

FileStretch ImageView::WriteEncodedState(const std::string& path, const EncodedViewState& encoded) {
  FileStretch written;
  WriteEncodedViewStateFile(path, encoded, &written);
  // The file holds the image's stream from now on, however it was made.
  if (chart_.HoldsChart() && encoded.FirstZlibImage() == &IEBitmap()) {
    const std::uint64_t generation = chart_.ImageGeneration();
    if (kept_block_->KeptFor(generation) == ImageBlockKeeper::Kept::kNothing) {
      kept_block_->KeepStretch(chart_.SharedImage(), generation, written);
    } else {
      kept_block_->Written(generation, written);
    }
  }
  return written;
}

void ImageView::LoadState(const QString& file_name) {
  ViewState state;
  FileStretch block;
  {
    WaitCursor wait;
    const std::string path = QFile::encodeName(QFileInfo(file_name).absoluteFilePath()).toStdString();
    if (ReadViewStateFile(path, state, &block) != ViewStateRead::kLoaded) return;
  }
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  // The first layer's image, with its block as the file holds it: an unchanged chart is saved without
  // being compressed again.
  if (state.has_layers && !state.layers.empty() && state.layers[0].has_image) {
    chart_.SetImage(std::move(state.layers[0].image));
    if (chart_.HoldsChart()) kept_block_->KeepStretch(chart_.SharedImage(), chart_.ImageGeneration(), block);
  }
  // The view values in the file's order: alignment, zoom (both zooms are one here), then the scroll
  // position, which is thus taken within the restored zoom's range; then the selection options and the
  // band, fitted to the restored image.
  ApplyPlace(PlaceOf(state, IEBitmap().Width(), IEBitmap().Height()));
  setUpdatesEnabled(updates);
  viewport()->update();
}

void ImageView::ShowPlace(const Place& place) {
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);
  ApplyPlace(place);
  setUpdatesEnabled(updates);
  viewport()->update();
}

void ImageView::ApplyPlace(Place place) {
  geometry_.SetAlignment(place.horiz_alignment, place.vert_alignment);
  Relayout();
  geometry_.SetZoom(place.zoom);
  geometry_.SetViewX(place.view_x);
  geometry_.SetViewY(place.view_y);
  place.zoom = geometry_.Zoom();
  place.view_x = geometry_.ViewX();
  place.view_y = geometry_.ViewY();
  chart_.SetPlace(place);
  SyncScrollBars();
}

void ImageView::SetZoom(double zoom) {
  if (!geometry_.ZoomAboutCentre(zoom)) return;
  SyncScrollBars();
  viewport()->update();
  PublishZoomAndScroll();
}

double ImageView::WholeImageZoom() const {
  return petlehod::WholeImageZoom(width(), height(), IEBitmap().Width(), IEBitmap().Height());
}

void ImageView::ZoomIn() {
  SetZoom(ZoomStep(ZoomX(), WholeImageZoom(), true));
}

void ImageView::ZoomOut() {
  SetZoom(ZoomStep(ZoomX(), WholeImageZoom(), false));
}

double ImageView::GetFitValue() const {
  return FitZoom(width(), height(), ViewGeometry::kFrameWidth, IEBitmap().Width(), IEBitmap().Height());
}

void ImageView::Fit() {
  if (IEBitmap().IsEmpty()) return;
  // At the fit value the whole image lies inside the frame, so neither scroll bar is shown.
  SetZoom(GetFitValue());
}

void ImageView::FitToWidth() {
  if (IEBitmap().IsEmpty()) return;
  setUpdatesEnabled(false);
  // First the width inside the frame; if the image then runs taller than the view, the vertical scroll
  // bar came up, and the second step fits the narrower client area.
  SetZoom((width() - 2 * ViewGeometry::kFrameWidth) * 100.0 / IEBitmap().Width());
  SetZoom(ClientWidth() * 100.0 / IEBitmap().Width());
  setUpdatesEnabled(true);
}

void ImageView::FitToHeight() {
  if (IEBitmap().IsEmpty()) return;
  setUpdatesEnabled(false);
  SetZoom((height() - 2 * ViewGeometry::kFrameWidth) * 100.0 / IEBitmap().Height());
  SetZoom(ClientHeight() * 100.0 / IEBitmap().Height());
  setUpdatesEnabled(true);
}

void ImageView::SetViewX(int x) {
  const int old_x = geometry_.ViewX(), old_y = geometry_.ViewY();
  geometry_.SetViewX(x);
  SyncScrollPositions();
  ShowScrolled(old_x, old_y);
}

void ImageView::SetViewY(int y) {
  const int old_x = geometry_.ViewX(), old_y = geometry_.ViewY();
  geometry_.SetViewY(y);
  SyncScrollPositions();
  ShowScrolled(old_x, old_y);
}

void ImageView::ShowScrolled(int old_x, int old_y) {
  const int dx = old_x - geometry_.ViewX(), dy = old_y - geometry_.ViewY();
  if (dx == 0 && dy == 0) return;
  PublishZoomAndScroll();
  if (std::abs(dx) >= viewport()->width() || std::abs(dy) >= viewport()->height()) {
    viewport()->update();
  } else {
    // Everything drawn moves with the image (the shading's checkerboard is anchored to it too).
    viewport()->scroll(dx, dy);
  }
}

void ImageView::SetBackground(const QColor& color) {
  background_ = color;
  viewport()->update();
}

void ImageView::Relayout() {
  geometry_.SetImageSize(IEBitmap().Width(), IEBitmap().Height());
  geometry_.SetOuterSize(width(), height());
  SyncScrollBars();
  viewport()->update();
  PublishZoomAndScroll();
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

void ImageView::SyncScrollPositions() {
  // Only the boxes move: setting the bars' policies again would lay them out and repaint both.
  syncing_ = true;
  if (horizontalScrollBar()->value() != geometry_.ViewX()) horizontalScrollBar()->setValue(geometry_.ViewX());
  if (verticalScrollBar()->value() != geometry_.ViewY()) verticalScrollBar()->setValue(geometry_.ViewY());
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
  const int old_x = geometry_.ViewX(), old_y = geometry_.ViewY();
  geometry_.SetViewX(horizontalScrollBar()->value());
  geometry_.SetViewY(verticalScrollBar()->value());
  ShowScrolled(old_x, old_y);
}

void ImageView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0 || wheel_.Action == TIEMouseWheelParams::iemwNone) {
    event->accept();  // a sideways tilt does nothing
    return;
  }
  if (wheel_.Action == TIEMouseWheelParams::iemwZoom) {
    // Zooming by the wheel: the view's own zoom, announced before it is applied.
    const bool in = (delta > 0) != wheel_.InvertDirection;
    double zoom = ZoomStep(ZoomX(), WholeImageZoom(), in);
    const auto& notify = zoom > ZoomX() ? OnZoomIn : OnZoomOut;
    if (notify) notify(zoom);
    SetZoom(zoom);
    event->accept();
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

void ImageView::keyPressEvent(QKeyEvent* event) {
  // The view claims no keys: arrows, Home, End and the page keys neither scroll it nor move the band.
  event->ignore();
}

void ImageView::contextMenuEvent(QContextMenuEvent* event) {
  if (popup_menu_ == nullptr) return;
  const QPoint at = event->pos();
  menu_point_ = QPointF(geometry_.ClientToImageX(at.x()), geometry_.ClientToImageY(at.y()));
  menu_on_image_ = chart_.HoldsChart() && ImageClientRect().contains(at);
  popup_menu_->exec(event->globalPos());
  event->accept();
}

void ImageView::paintEvent(QPaintEvent* event) {
  if (keep_block_after_paint_) {
    // The image is on the screen: its block for the view state file is made in the background from now on.
    keep_block_after_paint_ = false;
    QTimer::singleShot(0, this, [this, generation = chart_.ImageGeneration()] {
      if (generation == chart_.ImageGeneration() && chart_.HoldsChart() && !chart_.ImagePending() &&
          kept_block_->KeptFor(generation) == ImageBlockKeeper::Kept::kNothing) {
        kept_block_->Compress(chart_.SharedImage(), generation);
      }
    });
  }
  QPainter painter(viewport());
  const QRect image_area = ImageClientRect();
  // Only what needs it is drawn: the rectangles of the region to repaint.
  std::vector<QRect> image_parts;
  for (const QRect& dirty : event->region()) {
    for (const QRect& r : QRegion(dirty).subtracted(QRegion(image_area))) {
      painter.fillRect(r, background_);  // the background around the image, never under it
    }
    const QRect part = dirty.intersected(image_area);
    if (!part.isEmpty()) image_parts.push_back(part);
  }
  PaintImage(painter, image_parts);
  PaintDoneRows(painter, event->region());
  PaintLit(painter, event->region());
  if (!chart_.HoldsChart()) {
    // The blank image of an empty view may carry a band (a failed open places one as on any image); it has
    // nothing to mark, and no outline or grip is drawn for it.
    if (!empty_text_.isEmpty()) PaintEmptyText(painter);
    return;
  }
  if (!Selected()) return;
  const QRect band = BandClientRect();
  PaintBandOutline(painter, band);
  if (SelectionOptions().Has(iesoSizeable) && band_tool_.Grip() != BandGrip::kMove) PaintGrips(painter, band);
}

void ImageView::PaintDoneRows(QPainter& painter, const QRegion& dirty) {
  if (!chart_.HoldsChart() || chart_.Done().Empty()) return;
  // A light green wash over the rows done: the chart stays readable under it.
  const QColor wash(40, 170, 80, 60);
  const std::optional<GridRows>& grid = chart_.Grid();
  const int width = IEBitmap().Width();
  for (const RowRange& rows : chart_.Done().PixelRanges(grid ? &*grid : nullptr)) {
    const QRect area = ToQRect(geometry_.ImageRectToClient(0, rows.first, width, rows.first + rows.count));
    for (const QRect& r : dirty.intersected(area))
      painter.fillRect(r, wash);
  }
}

void ImageView::PaintLit(QPainter& painter, const QRegion& dirty) {
  const std::optional<LitUp>& lit = chart_.Lit();
  if (!chart_.HoldsChart() || !lit) return;
  const QRect area = dirty.boundingRect().intersected(ImageClientRect());
  if (area.isEmpty()) return;
  // What each screen column and row shows: a cell's column and row, or an image pixel's; −1 off the lit
  // area. Then every screen pixel of the area is one look-up.
  const bool cells = lit->kind == LitUp::Kind::kCells;
  const int columns = cells ? lit->grid.columns : lit->width;
  const int rows = cells ? lit->grid.rows : lit->height;
  const auto index = [](double at, double start, double step, int count) {
    const double i = std::floor((at - start) / step);
    return i >= 0 && i < count ? static_cast<int>(i) : -1;
  };
  std::vector<int> column_of(static_cast<std::size_t>(area.width()));
  for (int x = 0; x < area.width(); ++x) {
    const double ix = geometry_.ColumnAt(area.left() + x) + 0.5;
    column_of[static_cast<std::size_t>(x)] =
        cells ? index(ix, lit->grid.left, lit->grid.pitch_x, columns) : index(ix, 0, 1, columns);
  }
  // Dimmed: a dark veil over what is not lit, the chart still showing through it.
  const QRgb veil = qPremultiply(qRgba(0, 0, 0, 110));
  QImage overlay(area.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < area.height(); ++y) {
    const double iy = geometry_.RowAt(area.top() + y) + 0.5;
    const int row = cells ? index(iy, lit->grid.top, lit->grid.pitch_y, rows) : index(iy, 0, 1, rows);
    auto* out = reinterpret_cast<QRgb*>(overlay.scanLine(y));
    if (cells) {
      const std::uint8_t* flags =
          row < 0 ? nullptr : lit->cells.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
      for (int x = 0; x < area.width(); ++x) {
        const int column = column_of[static_cast<std::size_t>(x)];
        out[x] = flags != nullptr && column >= 0 && flags[column] != 0 ? 0 : veil;
      }
      continue;
    }
    // Pixels: the row's runs, walked along with the screen columns (which only grow).
    std::size_t run = row < 0 ? lit->runs.size() : lit->row_start[static_cast<std::size_t>(row)];
    const std::size_t end = row < 0 ? run : lit->row_start[static_cast<std::size_t>(row) + 1];
    for (int x = 0; x < area.width(); ++x) {
      const int column = column_of[static_cast<std::size_t>(x)];
      while (run < end && lit->runs[run].x_end <= column)
        ++run;
      out[x] = run < end && column >= lit->runs[run].x_begin ? 0 : veil;
    }
  }
  painter.save();
  painter.setClipRegion(dirty);
  painter.drawImage(area.topLeft(), overlay);
  painter.restore();
}

void ImageView::SetEmptyText(const QString& text) {
  if (text == empty_text_) return;
  empty_text_ = text;
  viewport()->update();
}

void ImageView::PaintEmptyText(QPainter& painter) {
  // Long paths break anywhere; the text keeps a margin from the frame and stays readable on the background.
  const QRect area = viewport()->rect().adjusted(16, 16, -16, -16);
  painter.setPen(background_.lightness() > 128 ? QColor(40, 40, 40) : QColor(235, 235, 235));
  painter.drawText(area, Qt::AlignCenter | Qt::TextWrapAnywhere, empty_text_);
}

QRect ImageView::ImageClientRect() const {
  if (IEBitmap().IsEmpty()) return {};
  return ToQRect(geometry_.ImageRectToClient(0, 0, IEBitmap().Width(), IEBitmap().Height()));
}

QRect ImageView::BandClientRect() const {
  if (!Selected()) return {};
  return ToQRect(BandTool::BandOnScreen(geometry_, CurrentBand()));
}

QRect ImageView::BandPaintArea(const Band& shown) const {
  if (!shown.Selected()) return {};
  const QRect band = ToQRect(BandTool::BandOnScreen(geometry_, shown));
  return band.adjusted(-kGripReach - 1, -kGripReach - 1, kGripReach + 1, kGripReach + 1);
}

void ImageView::PaintImage(QPainter& painter, const std::vector<QRect>& targets) {
  if (targets.empty() || IEBitmap().IsEmpty()) return;
  const std::uint32_t background = background_.rgb() & 0xFFFFFFu;
  const double zoom = geometry_.Zoom();
  const QPoint origin = ZoomedOrigin();
  std::vector<QRect> areas;  // the targets in zoomed-image pixels
  for (const QRect& target : targets)
    areas.push_back(target.translated(-origin));
  // Away from 100 %: Lanczos-3 tiles of the zoomed image, rendered where missing. A strong reduction draws
  // from a reduced level of the image, once it is there, drawn at the scale that puts its pixels where the
  // image's would be. An image still being decoded is drawn from its first frame the same way, unless the
  // first frame would be drawn enlarged and the rows the frame needs are decoded already; once decoded,
  // until its levels are built, a frame that draws the first frame reduced or 1:1 still comes from it.
  const ReducedLevels::Level* first_frame = chart_.FirstFrame();
  const bool first_frame_enlarged =
      first_frame != nullptr && zoom / 100.0 > std::ldexp(1.0, -first_frame->shift);
  if (chart_.ImagePending()) {
    // The image rows the targets show, with the resampler's reach (three source pixels, widened by a
    // reduction) beyond the last.
    int last = 0;
    for (const QRect& target : targets)
      last = std::max(last, geometry_.RowAt(target.bottom()));
    const int reach = zoom >= 100.0 ? 4 : static_cast<int>(std::ceil(3 * 100.0 / zoom)) + 2;
    const int needed = std::min(IEBitmap().Height(), last + 1 + reach);
    int decoded = chart_.DecodedRows();
    if (first_frame == nullptr) {
      // Without a first frame the decoding itself brings the rows in view, from the top down: they are
      // waited for (a scroll ahead of the decoding waits as the whole decoding once did).
      while (decoded >= 0 && decoded < needed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        decoded = chart_.DecodedRows();
      }
      if (decoded < 0) {  // failed: the view is reset as soon as that is reported
        for (const QRect& target : targets)
          painter.fillRect(target, background_);
        return;
      }
    }
    if (first_frame_enlarged && decoded >= needed) first_frame = nullptr;
  } else if (first_frame_enlarged) {
    first_frame = nullptr;
  }
  drawn_from_first_frame_ = first_frame != nullptr;
  const bool pixel_for_pixel = zoom == 100.0 && first_frame == nullptr;
  // With a frame that would take too long, the tiles there are drawn over a quick frame (the next coarser
  // level, reduced less than twice with the tent kernel), its own tiles being refined on other threads
  // meanwhile.
  const ZoomedTiles* coarse = nullptr;
  ZoomedTiles::Source source;
  if (pixel_for_pixel) {
    CancelRefinement();  // of another zoom
  } else {
    const ReducedLevels* levels = chart_.Levels();
    const bool own_pixels = first_frame == nullptr && !chart_.ImagePending();
    source = SourceOf(first_frame != nullptr ? first_frame
                      : levels != nullptr    ? levels->For(zoom / 100.0)
                                             : nullptr);
    const ReducedLevels::Level* stand_in =
        own_pixels && levels != nullptr ? levels->StandIn(zoom / 100.0) : nullptr;
    std::int64_t missing = 0;
    if (stand_in != nullptr) {
      for (const QRect& part : tiles_.Missing(source, areas))
        missing += static_cast<std::int64_t>(part.width()) * part.height();
    }
    // Rendering has half the frame's budget: copying the tiles, the shading and drawing the frame on the
    // screen take about as long again.
    if (missing > 0 && tiles_.ExpectedMs(source.scale, missing) > frame_budget_ms_ / 2) {
      ZoomedTiles::Source quick = SourceOf(stand_in);
      quick.quick = true;
      coarse_tiles_.Prepare(quick, areas, viewport()->size());
      coarse = &coarse_tiles_;
      Refine(source);
    } else {
      if (refine_.has_value() && !(refine_->source == source)) CancelRefinement();
      tiles_.Prepare(source, areas, viewport()->size());
    }
  }
  const bool shade = Selected() && SelectionOptions().Has(iesoMarkOuter);
  const QRect band = shade ? BandClientRect() : QRect();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const QRect& target = targets[i];
    if (frame_.width() < target.width() || frame_.height() < target.height()) {
      frame_ = QImage(std::max(frame_.width(), target.width()), std::max(frame_.height(), target.height()),
                      QImage::Format_RGB32);
    }
    auto* words = reinterpret_cast<std::uint32_t*>(frame_.bits());
    const std::ptrdiff_t stride = frame_.bytesPerLine() / 4;
    if (pixel_for_pixel) {
      // Pixel for pixel: the screen rectangle maps to the same-sized image rectangle.
      ConvertToRgb32(IEBitmap(), geometry_.ColumnAt(target.left()), geometry_.RowAt(target.top()),
                     target.width(), target.height(), words, stride, background);
      if (shade) ShadeOutsideBand(words, stride, target, band, origin);
    } else {
      // The pieces copied, each shaded as soon as it is copied, while its pixels are at hand; over a quick
      // frame, the tiles there on top of it (shaded again: the shading only sets pixels).
      struct Piece {
        const QImage* tile;
        QRect rect;  // in the tile
        QPoint at;   // zoomed-image position
      };
      std::vector<Piece> pieces;
      const auto collect = [&](const ZoomedTiles& tiles, bool rendered_only) {
        tiles.ForEachPiece(
            areas[i], [&](const QImage& tile, const QRect& piece, QPoint at) { pieces.push_back({&tile, piece, at}); },
            rendered_only);
      };
      collect(coarse != nullptr ? *coarse : tiles_, false);
      const std::size_t below = pieces.size();
      if (coarse != nullptr && tiles_.Holds(source)) collect(tiles_, true);
      const auto compose = [&](std::size_t k) {
        const Piece& p = pieces[k];
        const QPoint to = p.at - areas[i].topLeft();
        std::uint32_t* piece_words = words + to.y() * stride + to.x();
        for (int y = 0; y < p.rect.height(); ++y) {
          std::memcpy(piece_words + y * stride, p.tile->constScanLine(p.rect.top() + y) + p.rect.left() * 4,
                      static_cast<std::size_t>(p.rect.width()) * 4);
        }
        if (shade) ShadeOutsideBand(piece_words, stride, QRect(p.at + origin, p.rect.size()), band, origin);
      };
      // Waking the helpers pays only for a large part of the screen.
      const bool parallel = static_cast<long long>(target.width()) * target.height() >= kParallelComposeArea;
      for (const auto& [from, to] : {std::pair{std::size_t{0}, below}, std::pair{below, pieces.size()}}) {
        if (parallel) {
          tiles_.RunInParallel(to - from, [&](std::size_t k) { compose(from + k); });
        } else {
          for (std::size_t k = from; k < to; ++k)
            compose(k);
        }
      }
    }
    painter.drawImage(target.topLeft(), frame_, QRect(0, 0, target.width(), target.height()));
  }
}

ZoomedTiles::Source ImageView::SourceOf(const ReducedLevels::Level* level) const {
  const double zoom = geometry_.Zoom();
  ZoomedTiles::Source source{&IEBitmap(), chart_.ImageGeneration(), zoom / 100.0, background_.rgb() & 0xFFFFFFu};
  if (level != nullptr) {
    source.bitmap = &level->bitmap;
    source.scale = std::ldexp(zoom / 100.0, level->shift);
    source.level = level->shift;
  }
  return source;
}

void ImageView::Refine(const ZoomedTiles::Source& source) {
  // All the image the view shows, in zoomed-image pixels.
  const QRect shown = ImageClientRect().intersected(viewport()->rect()).translated(-ZoomedOrigin());
  if (refine_.has_value() && refine_->source == source && refine_->shown == shown) return;
  const bool posted = refine_.has_value() && !refine_->started;
  refiner_.Cancel();  // what it renders is not what is asked for now
  refine_ = Refinement{source, shown, false};
  // Started once the coarse frame is on the screen: its threads would take the cores it is drawn with.
  if (!posted) QMetaObject::invokeMethod(this, [this] { StartRefinement(); }, Qt::QueuedConnection);
}

void ImageView::StartRefinement() {
  if (!refine_.has_value() || refine_->started) return;
  refine_->started = true;
  const ZoomedTiles::Source& source = refine_->source;
  // Tiles of another source are of no more use: their buffers take the refined tiles.
  tiles_.SetSource(source);
  const std::vector<QRect> parts = tiles_.Missing(source, {refine_->shown});
  if (parts.empty()) {  // rendered meanwhile, as parts of later frames
    refine_.reset();
    viewport()->update(ImageClientRect());
    return;
  }
  std::vector<QImage> buffers;
  for (std::size_t i = 0; i < parts.size(); ++i)
    buffers.push_back(tiles_.TakeBuffer());
  std::shared_ptr<const void> keep;
  if (source.level == 0) {
    keep = chart_.SharedImage();
  } else {
    keep = chart_.SharedLevels();
  }
  refiner_.Start(source, std::move(keep), parts, std::move(buffers));
}

void ImageView::CancelRefinement() {
  refine_.reset();
  refiner_.Cancel();
}

void ImageView::FinishRefinement() {
  StartRefinement();
  refiner_.Finish();
}

void ImageView::Refined(const ZoomedTiles::Source& source, std::vector<ZoomedTiles::Rendered> tiles, double ms) {
  if (!refine_.has_value() || !refine_->started || !(refine_->source == source)) return;
  refine_.reset();
  // A new image, its decoding or new levels drop the refinement; another zoom or background changes the
  // source the view wants.
  const ReducedLevels* levels = chart_.Levels();
  if (!(source == SourceOf(levels != nullptr ? levels->For(geometry_.Zoom() / 100.0) : nullptr))) return;
  std::int64_t pixels = 0;
  for (const ZoomedTiles::Rendered& tile : tiles)
    pixels += static_cast<std::int64_t>(tile.valid.width()) * tile.valid.height();
  tiles_.Measured(source.scale, pixels, ms);
  tiles_.Adopt(source, std::move(tiles), viewport()->size());
  coarse_tiles_.Clear();
  viewport()->update(ImageClientRect());
}

void ImageView::ShadeOutsideBand(std::uint32_t* words, std::ptrdiff_t stride, const QRect& target,
                                 const QRect& band, QPoint origin) {
  // A one-pixel checkerboard anchored to the image (its pixel (0, 0) is shaded), so that pixels moved on
  // screen by scrolling keep the right phase.
  const std::uint32_t shade = kShade.rgb();
  const auto run = [&](std::uint32_t* row, int y, int from, int to) {  // client columns from … to − 1
    int x = from + ((from - origin.x() + y - origin.y()) & 1);
    for (; x < to; x += 2)
      row[x - target.left()] = shade;
  };
  for (int y = target.top(); y <= target.bottom(); ++y) {
    std::uint32_t* row = words + (y - target.top()) * stride;
    if (y < band.top() || y > band.bottom()) {
      run(row, y, target.left(), target.right() + 1);
    } else {
      run(row, y, target.left(), std::min(band.left(), target.right() + 1));
      run(row, y, std::max(band.right() + 1, target.left()), target.right() + 1);
    }
  }
}

void ImageView::PaintBandOutline(QPainter& painter, const QRect& band) {
  // One-pixel line along the band's border: dashes of four pixels, black on white.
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

void ImageView::PaintGrips(QPainter& painter, const QRect& band) {
  const int cx = (band.left() + band.right()) / 2;
  const int cy = (band.top() + band.bottom()) / 2;
  const QPoint points[] = {band.topLeft(),           QPoint(cx, band.top()), band.topRight(),
                           QPoint(band.right(), cy), band.bottomRight(),     QPoint(cx, band.bottom()),
                           band.bottomLeft(),        QPoint(band.left(), cy)};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(kGripFill);
  for (const QPoint& p : points) {
    // Inscribed in the square of pixels p − 5 … p + 5.
    painter.drawEllipse(
        QRectF(p.x() - kGripReach + 0.5, p.y() - kGripReach + 0.5, 2 * kGripReach, 2 * kGripReach));
  }
  painter.restore();
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);                 // any button gives the view the keyboard focus
  if (event->button() != Qt::LeftButton) return;  // the right button opens the menu, never the band
  const QPoint pos = event->position().toPoint();
  // Ctrl+click picks what the cell (or pixel) under the pointer holds; the band is left alone.
  if ((event->modifiers() & Qt::ControlModifier) && OnPick && chart_.HoldsChart() &&
      ImageClientRect().contains(pos)) {
    OnPick(geometry_.ClientToImageX(pos.x()), geometry_.ClientToImageY(pos.y()));
    return;
  }
  if (!band_tool_.Press(geometry_, CurrentBand(), SelectionOptions(), pos.x(), pos.y(),
                        event->modifiers() & Qt::ShiftModifier)) {
    return;
  }
  pointer_ = pos;
  alt_ = event->modifiers() & Qt::AltModifier;
  chart_.BeginBandGesture();  // the whole drag is one step to undo
  // The grips go while moving.
  if (band_tool_.Grip() == BandGrip::kMove) viewport()->update(BandPaintArea(CurrentBand()));
}

void ImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (!band_tool_.Active()) {
    UpdateCursor(pos);
    return;
  }
  pointer_ = pos;
  alt_ = event->modifiers() & Qt::AltModifier;
  ContinueDrag();
  // Outside the image's area the view scrolls towards the pointer, one step per tick.
  if (SelectionOptions().Has(iesoCanScroll) && !auto_scroll_.isActive() &&
      !ImageClientRect().intersected(viewport()->rect()).contains(pos)) {
    auto_scroll_.start();
  }
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !band_tool_.Active()) return;
  auto_scroll_.stop();
  const bool was_moving = band_tool_.Grip() == BandGrip::kMove;
  const bool click = !band_tool_.Moved();
  const bool outside = band_tool_.Drawing();
  band_tool_.Release();
  chart_.EndBandGesture();
  // A click outside the band removes it, unless one-click deselection is disabled.
  if (click && outside && Selected() && !SelectionOptions().Has(iesoDisableOneClickDeselect)) {
    chart_.ClearBand();
  }
  if (was_moving) viewport()->update(BandPaintArea(CurrentBand()));  // the grips come back
  UpdateCursor(event->position().toPoint());
}

void ImageView::ContinueDrag() {
  if (const std::optional<BandEdges> edges = band_tool_.Drag(geometry_, pointer_.x(), pointer_.y(), alt_)) {
    chart_.Select(*edges);
  }
}

void ImageView::AutoScrollStep() {
  const QRect area = ImageClientRect().intersected(viewport()->rect());
  if (!band_tool_.Active() || area.contains(pointer_)) {
    auto_scroll_.stop();
    return;
  }
  // The step grows with the pointer's distance from the image's area.
  const auto step = [](int outside) {
    return outside == 0 ? 0 : (outside > 0 ? 1 : -1) * std::max(4, std::abs(outside) / 2);
  };
  const int dx = pointer_.x() < area.left()    ? pointer_.x() - area.left()
                 : pointer_.x() > area.right() ? pointer_.x() - area.right()
                                               : 0;
  const int dy = pointer_.y() < area.top()      ? pointer_.y() - area.top()
                 : pointer_.y() > area.bottom() ? pointer_.y() - area.bottom()
                                                : 0;
  const int view_x = geometry_.ViewX(), view_y = geometry_.ViewY();
  geometry_.SetViewX(view_x + step(dx));
  geometry_.SetViewY(view_y + step(dy));
  if (geometry_.ViewX() == view_x && geometry_.ViewY() == view_y) return;  // the image's edge is reached
  SyncScrollPositions();
  ShowScrolled(view_x, view_y);
  ContinueDrag();
}

void ImageView::UpdateCursor(const QPoint& pos) {
  viewport()->setCursor(
      CursorFor(BandTool::HitTest(geometry_, CurrentBand(), SelectionOptions(), pos.x(), pos.y())));
}

}  // namespace petlehod
