// The image view: shows a chart's image zoomed and scrolled inside a sunken frame, with scroll bars when it
// does not fit, and its reading band. The chart owns the image and the place (zoom, scroll, band, shading);
// the view keeps nothing of it but the tiles it has drawn. It paints, lays out its geometry (ViewGeometry),
// turns the mouse into the band's edits through its band tool, and listens to the chart's changes.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "chart/chart.h"
#include "persistence/image_block_keeper.h"
#include "imageview/band_tool.h"
#include "imageview/level_builder.h"
#include "imageview/tile_refiner.h"
#include "imageview/view_geometry.h"
#include "imageview/zoomed_tiles.h"

class QMenu;

namespace petlehod {

class ImageIO;

// What the mouse wheel does.
struct TIEMouseWheelParams {
  enum TAction { iemwNone, iemwVScroll, iemwZoom };
  enum TVariation { iemwAbsolute, iemwPercentage };
  TAction Action = iemwZoom;
  TVariation Variation = iemwPercentage;
  int Value = 15;
  bool InvertDirection = false;
};

// Steps of one scroll bar. LineStep counts in units of max(1, zoom / 100) screen pixels, -1 meaning 1;
// PageStep -1 means one client extent.
struct TIEScrollBarParams {
  int LineStep = -1;
  int PageStep = -1;
  bool Tracking = true;
};

class ImageView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Shows `chart`, which must outlive the view.
  explicit ImageView(Chart& chart, QWidget* parent = nullptr);
  ~ImageView() override;

  Chart& ShownChart() const { return chart_; }
  // The chart's image. It is 0 x 0 until the first image is shown.
  const Bitmap& IEBitmap() const { return chart_.Image(); }
  // Replaces the chart's image, keeping zoom and band; the band is limited to the new image on the next
  // Select.
  void SetBitmap(Bitmap&& bitmap) { chart_.SetImage(std::move(bitmap)); }
  ImageIO& IO() { return *io_; }
  // Waits, with the wait cursor, for the pixels of a chart's image still being decoded (see
  // ImageIO::LoadFromFile); at once when there is none.
  void FinishImage();
  // A few lines the view shows in its middle while it holds no chart (what could not be opened, and why);
  // empty for none.
  void SetEmptyText(const QString& text);
  const QString& EmptyText() const { return empty_text_; }

  // Back to the empty state: no band, a blank 1 x 1 image, zoom 100 %, scrolled to 0, 0, a small image
  // centred.
  void ResetState();

  // The view state file: the image, zoom, scroll position, band and settings. SaveState leaves the view as
  // it is and throws FileError ("Cannot create file …", "Cannot write file …"), the previous file then
  // staying whole. LoadState throws FileError ("Cannot open file …"); a file that is no view state or is
  // damaged changes nothing. The view values are applied in the file's order, the zoom before the scroll
  // position, with painting held back until all is in place.
  void SaveState(const QString& file_name);
  void LoadState(const QString& file_name);
  // The view state SaveState writes; an empty view's refers to `blank`, which must outlive it.
  ViewState StateToSave(Bitmap& blank) const;
  // SaveState's two steps, for a state written to more than one file: the bytes for the file at `path`
  // (native), the image's block taken from what is kept for the chart's image, and writing them there
  // (the file then keeps the image's block for the next save; where and which file it is is returned).
  // Throw FileError as SaveState does.
  EncodedViewState EncodeStateFor(const std::string& path, const ViewState& state,
                                  ImageEncoding encoding = ImageEncoding::kZlib);
  FileStretch WriteEncodedState(const std::string& path, const EncodedViewState& encoded);
  // The image's block of the view state file, made in the background once the image has been painted, or
  // taken from the file LoadState read.
  ImageBlockKeeper& KeptBlock() { return *kept_block_; }
  // Takes a whole place at once, as LoadState takes the file's: zoom before scroll, limited to the image
  // shown, painted once.
  void ShowPlace(const Place& place);

  // The chart's band (see Band for the rules): columns x1 … x2 − 1 and rows y1 … y2 − 1. Every call
  // repaints, an ignored one too.
  void Select(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    Select({x1, y1, x2, y2});
  }
  void Select(const BandEdges& edges) { chart_.Select(edges); }
  const Band& CurrentBand() const { return chart_.CurrentBand(); }
  bool Selected() const { return CurrentBand().Selected(); }
  std::int32_t SelX1() const { return CurrentBand().SelX1(); }
  std::int32_t SelY1() const { return CurrentBand().SelY1(); }
  std::int32_t SelX2() const { return CurrentBand().SelX2(); }
  std::int32_t SelY2() const { return CurrentBand().SelY2(); }
  TIERectangle SelectedRect() const { return chart_.SelectedRect(); }
  TIESelectionOptions SelectionOptions() const { return chart_.CurrentPlace().selection_options; }
  void SetSelectionOptions(TIESelectionOptions options) { chart_.SetSelectionOptions(options); }

  // Sets both zooms, keeping the image point at the centre of the view in place; 0 or less, or the zoom
  // already set, changes nothing. Repaints once.
  void SetZoom(double zoom);
  // One step in or out (5, 25 or 100 points by the zoom's range), snapping to the zoom that shows the
  // whole image when it lies on the way.
  void ZoomIn();
  void ZoomOut();
  // The zoom at which the whole image fits inside the frame without scroll bars.
  double GetFitValue() const;
  // The zoom at which the whole image fits the view's outer size, to which zoom steps snap.
  double WholeImageZoom() const;
  // Fits the whole image (scroll bars hidden), its width or its height into the view; nothing for an image
  // without extent. Painted once.
  void Fit();
  void FitToWidth();
  void FitToHeight();
  // Raised just before a zoom that the view's own mouse handling makes (the wheel in zoom mode), with the
  // zoom about to be applied, which the handler may change.
  std::function<void(double& new_zoom)> OnZoomIn;
  std::function<void(double& new_zoom)> OnZoomOut;
  // A Ctrl+click on the image, at this image point: what lies there is to be lit up.
  std::function<void(double x, double y)> OnPick;
  // Where the context menu was last asked for, as an image point, and whether that was on the image.
  QPointF MenuImagePoint() const { return menu_point_; }
  bool MenuOnImage() const { return menu_on_image_; }
  double ZoomX() const { return geometry_.Zoom(); }
  double ZoomY() const { return geometry_.Zoom(); }
  int ViewX() const { return geometry_.ViewX(); }
  int ViewY() const { return geometry_.ViewY(); }
  void SetViewX(int x);
  void SetViewY(int y);
  // Size of the client area: inside the frame, less the scroll bars shown.
  int ClientWidth() const { return geometry_.ClientWidth(); }
  int ClientHeight() const { return geometry_.ClientHeight(); }
  const ViewGeometry& Geometry() const { return geometry_; }

  QColor Background() const { return background_; }
  void SetBackground(const QColor& color);

  // The context menu, opened at the pointer by the right button.
  void SetPopupMenu(QMenu* menu) { popup_menu_ = menu; }

  // Forgets the zoomed image rendered so far, and drops a refinement in progress: the next paint renders
  // everything it shows afresh.
  void DropRenderedTiles();
  // A frame expected to take longer than this (its rendering half of it, the copying and drawing the other
  // half) is drawn quick first, from a coarser level with the tent kernel, and refined on other threads
  // (see TileRefiner); infinity draws every frame at once as it should be. By default half a refresh at
  // 60 Hz: the rest is for the band and what else the window does.
  static constexpr double kDefaultFrameBudgetMs = 8;
  void SetFrameBudget(double ms) { frame_budget_ms_ = ms; }
  // Waits for the refinement of the frame shown, if one is under way, and shows it (at the next paint).
  void FinishRefinement();
  bool Refining() const { return refine_.has_value(); }
  // The reduced levels of the chart's image are built on other threads as soon as it is shown; strongly
  // reduced frames draw from them once they are ready, from the image itself until then.
  LevelBuilder& Levels() { return levels_; }

  TIEMouseWheelParams& MouseWheelParams() { return wheel_; }
  TIEScrollBarParams& HScrollBarParams() { return hbar_params_; }
  TIEScrollBarParams& VScrollBarParams() { return vbar_params_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Applies a place in the file's order (alignment, zoom, scroll position, then band and options).
  void ApplyPlace(Place place);
  // What a change of the chart shows.
  void ChartChanged(unsigned changes);
  // Builds the reduced levels of the chart's image (see LevelBuilder).
  void StartLevels();
  // Hands the geometry's zoom and scroll position, as limited there, to the chart.
  void PublishZoomAndScroll();
  // Recomputes scroll bars and client area after a change of size, image or zoom, and repaints.
  void Relayout();
  void SyncScrollBars();
  // After a change of the scroll position alone.
  void SyncScrollPositions();
  // Draws the image into the given client rectangles, each inside the image's area, with the shading.
  void PaintImage(QPainter& painter, const std::vector<QRect>& targets);
  // The client position of the zoomed image's pixel (0, 0).
  QPoint ZoomedOrigin() const {
    return {geometry_.OffsetX() - geometry_.ViewX(), geometry_.OffsetY() - geometry_.ViewY()};
  }
  // What tiles at the zoom of now show: `level`, or the image itself for null.
  ZoomedTiles::Source SourceOf(const ReducedLevels::Level* level) const;
  // Renders the tiles of `source` that the view shows and lacks on other threads, unless that is under way.
  void Refine(const ZoomedTiles::Source& source);
  void StartRefinement();
  void CancelRefinement();
  // Takes the refined tiles, when they still are what the view shows.
  void Refined(const ZoomedTiles::Source& source, std::vector<ZoomedTiles::Rendered> tiles, double ms);
  // Shows a change of the scroll position from (old_x, old_y): what stays in view is moved on screen and
  // only what comes into view is painted.
  void ShowScrolled(int old_x, int old_y);
  // Shading: every second pixel of a target (client rectangle, its pixels at `words`) outside the band.
  static void ShadeOutsideBand(std::uint32_t* words, std::ptrdiff_t stride, const QRect& target,
                               const QRect& band, QPoint origin);
  void PaintBandOutline(QPainter& painter, const QRect& band);
  void PaintEmptyText(QPainter& painter);
  // The wash over the rows marked done, within the region being painted.
  void PaintDoneRows(QPainter& painter, const QRegion& dirty);
  // The veil over what is not lit up, within the region being painted.
  void PaintLit(QPainter& painter, const QRegion& dirty);
  void PaintGrips(QPainter& painter, const QRect& band);
  // The screen pixels the image and the band cover, in client coordinates.
  QRect ImageClientRect() const;
  QRect BandClientRect() const;
  // The band's screen pixels with room for the grips: what a change of the band repaints where it was and
  // where it is.
  QRect BandPaintArea(const Band& band) const;
  void ContinueDrag();
  void AutoScrollStep();
  void UpdateCursor(const QPoint& pos);

  Chart& chart_;
  int chart_listener_ = 0;
  std::unique_ptr<ImageBlockKeeper> kept_block_;
  // A chart's image shown since the last paint: its block is made once it has been painted.
  bool keep_block_after_paint_ = false;
  Band shown_band_;  // the band as last drawn, whose place a change of the band repaints
  ZoomedTiles tiles_;
  // A frame drawn from a coarser level while its own tiles are refined: a screen's worth.
  ZoomedTiles coarse_tiles_;
  TileRefiner refiner_;
  struct Refinement {
    ZoomedTiles::Source source;
    QRect shown;  // the zoomed-image pixels it is for
    bool started = false;
  };
  std::optional<Refinement> refine_;  // the refinement asked for, until its tiles are taken
  double frame_budget_ms_;
  LevelBuilder levels_;
  ViewGeometry geometry_;
  QColor background_;
  QString empty_text_;
  QPointF menu_point_;
  bool menu_on_image_ = false;
  TIEMouseWheelParams wheel_;
  TIEScrollBarParams hbar_params_;
  TIEScrollBarParams vbar_params_;
  std::unique_ptr<ImageIO> io_;
  QImage frame_;          // reused buffer for the pixels of one target before they go to the screen
  bool syncing_ = false;  // set while the scroll bars are being set from the geometry
  bool drawn_from_first_frame_ = false;  // the last frame painted came from the chart's first frame
  BandTool band_tool_;
  QPoint pointer_;  // last pointer position of the drag, in client coordinates
  bool alt_ = false;
  QTimer auto_scroll_;
  QMenu* popup_menu_ = nullptr;
};

}  // namespace petlehod
