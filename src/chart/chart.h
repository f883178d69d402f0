// The chart being followed: its image and the user's place on it (zoom, scroll, band, shading). The one
// owner of both; the view and the window change them through it and hear of every change from it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "chart/grid_rows.h"
#include "chart/lit_up.h"
#include "chart/place.h"
#include "imaging/bitmap.h"
#include "imaging/reduced_levels.h"

namespace petlehod {

class Chart {
 public:
  // What a change touched; a notification carries one or more of these.
  enum Change : unsigned {
    kImageChanged = 1u << 0,
    kZoomChanged = 1u << 1,
    kScrollChanged = 1u << 2,
    kBandChanged = 1u << 3,
    kOptionsChanged = 1u << 4,
    kGridChanged = 1u << 5,  // the grid found, or the rows the band is fitted to, or their counting
    kDoneChanged = 1u << 6,  // the rows marked done, or whether steps mark them
    kLitChanged = 1u << 7,   // what is lit up
    kLevelsChanged = 1u << 8,  // the image's reduced levels are ready, or the first frame standing in went
    kImageDecoded = 1u << 9,   // the pixels of an image shown from its first frame are all there now
  };
  using Listener = std::function<void(unsigned changes)>;

  Chart() = default;
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;

  // Listeners hear every change after it is made, in the order they were added. Returns a handle for
  // RemoveListener.
  int AddListener(Listener listener);
  void RemoveListener(int handle);

  // The image; 0 x 0 until the first one is shown.
  const Bitmap& Image() const { return *image_; }
  // The same image shared, for work that reads it off the user-interface thread while the chart may
  // already show another one.
  std::shared_ptr<const Bitmap> SharedImage() const { return image_; }
  // Counts the replacements of the image and the arrival of a pending image's pixels, so that what was
  // drawn from earlier pixels is never taken for these.
  std::uint64_t ImageGeneration() const { return image_generation_; }
  // Replaces the image; the band stays as it is until the next Select limits it to the new image. The grid,
  // the rows done and the band's undo steps belong to the image before and go. A blank image stands in for a chart in an
  // empty view.
  enum class ImageKind { kChart, kBlank };
  void SetImage(Bitmap&& image, ImageKind kind = ImageKind::kChart);

  // A chart's image in two steps (a large JPEG): `image` is allocated at the image's full size and format,
  // and its pixels are being decoded on another thread, from the top row down; `decoded_rows` tells how
  // many rows are final (see DecodedRows). `first_frame`, when there is one, is the image reduced by
  // 2^first_frame.shift, decoded at once, which frames are drawn from meanwhile. Everything but the pixels
  // holds from now on: the image's size, the band, zoom and scroll are those of the full image. Replaces
  // the image as SetImage does (kImageChanged). Until EndImageDecoding nothing may read Image()'s pixels
  // but the view's drawing of the rows already final; whoever else needs them calls FinishImage first,
  // which calls `finish`: it must wait for the decoding and end it (EndImageDecoding), or, when the
  // decoding failed, replace the image.
  void SetPendingImage(std::shared_ptr<Bitmap> image, std::optional<ReducedLevels::Level> first_frame,
                       std::function<void()> finish, std::function<int()> decoded_rows);
  // While the image is pending, how many of its rows from the top are decoded (their pixels final, and
  // visible to the thread that asks), −1 once its decoding has failed; its height when it is not pending.
  int DecodedRows() const;
  // Whether the image shown is still being decoded.
  bool ImagePending() const { return pending_; }
  // The first frame of a pending image that has one: what frames are drawn from while their rows are not
  // decoded yet, and afterwards, until the levels are given (SetLevels) or none will come (DropFirstFrame),
  // what a strongly reduced frame is drawn from instead of the whole image, which would take long to draw.
  // Null otherwise.
  const ReducedLevels::Level* FirstFrame() const { return first_frame_.get(); }
  // The decoding of `image` is done: if it is the pending image shown, it is pending no more, its pixels
  // count as new ones (ImageGeneration) and kImageDecoded is notified. False for any other image.
  bool EndImageDecoding(const Bitmap* image);
  // The image will get no levels: its first frame goes, with kLevelsChanged (nothing while it is pending).
  void DropFirstFrame();
  // Waits for a pending image (see SetPendingImage); nothing when none is pending. The image may be
  // another one afterwards, when the decoding failed.
  void FinishImage();
  // The image's reduced levels (see ReducedLevels), once they are built off the user-interface thread: null
  // until then, and for a new image until its own are given.
  const ReducedLevels* Levels() const { return levels_.get(); }
  std::shared_ptr<const ReducedLevels> SharedLevels() const { return levels_; }
  // Takes the levels built from the image of `generation`, the first frame going, and notifies; levels of
  // an image that is no longer shown are dropped (returns false).
  bool SetLevels(std::uint64_t generation, std::shared_ptr<const ReducedLevels> levels);
  // Whether the image is a chart (not the empty view's stand-in, nor nothing at all).
  bool HoldsChart() const { return holds_chart_; }
  // Where the chart's image came from: its file, and the fingerprint of the file's bytes that its place is
  // kept under (empty when it has none). A new image has no source until it is given.
  struct Source {
    QString path;
    std::string fingerprint;
  };
  const Source& ImageSource() const { return source_; }
  void SetImageSource(Source source) { source_ = std::move(source); }

  const Place& CurrentPlace() const { return place_; }
  const Band& CurrentBand() const { return place_.band; }
  TIERectangle SelectedRect() const { return place_.band.SelectedRect(image_->Width(), image_->Height()); }
  // Select's rules on the current image (see Band::Select). Every call notifies, an ignored one too. The
  // band is no longer fitted to the grid's rows.
  bool Select(const BandEdges& request);
  void ClearBand();

  // The chart's grid rows as found in its image, or none (not found yet, or no grid). A new grid ends the
  // band's fit to the rows of the one before.
  const std::optional<GridRows>& Grid() const { return grid_; }
  void SetGrid(const std::optional<GridRows>& grid);
  // The rows the band is fitted to, while it is (fitted by FitBandToRows and not changed by other means
  // since).
  std::optional<RowSpan> FittedRows() const { return grid_ ? place_.rows : std::nullopt; }
  // Fits the band to the grid's rows; false without a grid. The chart's first fit follows the counting (the
  // bottom row for a chart read from the bottom up), later ones take the rows the band covers.
  bool FitBandToRows();
  // Fits the band to the given rows of the grid (a place resumed); false without a grid that holds them.
  bool FitBandTo(RowSpan rows);
  // A band key on the fitted band, counted in rows. Returns false, changing nothing, while the band is not
  // fitted; true for a key it handles, also when the step is refused.
  bool StepBandRows(int key, TShiftState shift);
  RowCounting Counting() const { return place_.counting; }
  void SetCounting(RowCounting counting);
  // The row number the user sees, while the band is fitted.
  std::optional<std::int32_t> ShownRowNumber() const;

  // Rows done. MarkBandRowsDone marks the rows under the band (rows of the grid it covers best with a
  // grid, its pixel rows without), or takes the marks away when they are all done already; false without
  // a band. Undone and done again with the band's steps.
  const DoneRows& Done() const { return place_.done; }
  bool MarkBandRowsDone();
  // Whether each step of the fitted band onward (down, or up for a chart read from the bottom up) marks
  // the rows the band leaves.
  bool MarkOnStep() const { return place_.mark_on_step; }
  void SetMarkOnStep(bool mark);
  // The share of the grid's rows done, 0 … 1; none without a grid or with no grid row done.
  std::optional<double> DoneShare() const;

  // The cells or pixels lit up, or none. Goes with the image.
  const std::optional<LitUp>& Lit() const { return lit_; }
  void SetLit(std::optional<LitUp> lit);
  // The full grid found in the image (both axes), which the cells lit up lie on; none without one.
  const std::optional<ChartGrid>& CellGrid() const { return cell_grid_; }
  void SetCellGrid(const std::optional<ChartGrid>& grid) { cell_grid_ = grid; }

  // Undo of the band's changes: every change of the band by the user (keys, commands, a drag as one step)
  // can be taken back, up to kUndoSteps, and done again until the next change. A band that was not there is
  // not brought back.
  static constexpr std::size_t kUndoSteps = 100;
  bool UndoBand();
  bool RedoBand();
  void ForgetBandSteps();
  // Changes of the band between these two make one undo step (a mouse drag).
  void BeginBandGesture();
  void EndBandGesture();
  void SetSelectionOptions(TIESelectionOptions options);
  // The zoom and scroll position as the view has limited them.
  void SetZoomAndScroll(double zoom, std::int32_t view_x, std::int32_t view_y);
  void SetAlignment(TIEHAlign horizontal, TIEVAlign vertical);
  void SetKeptValues(const StoredView& values) { place_.kept_values = values; }
  // Takes the whole place at once (a restore), with one notification; its rows count only within the grid
  // the chart has then. The undo steps go.
  void SetPlace(const Place& place);

 private:
  // The band as an undo step keeps it: the band with the rows it is fitted to.
  struct BandStep {
    Band band;
    std::optional<RowSpan> rows;
    DoneRows done;
    bool operator==(const BandStep&) const = default;
  };
  BandStep CurrentStep() const { return {place_.band, place_.rows, place_.done}; }
  // Records `before` as an undo step when the band has changed since, as the user changed it.
  void RecordStep(const BandStep& before);
  void ApplyStep(const BandStep& step);
  // Goes to the last step of `from`, the band of now becoming the last of `to`; false when `from` is empty.
  bool TakeStep(std::deque<BandStep>& from, std::deque<BandStep>& to);
  void Notify(unsigned changes);
  // SetImage's work, with the first frame of a pending image or none.
  void ReplaceImage(std::shared_ptr<Bitmap> image, ImageKind kind,
                    std::unique_ptr<ReducedLevels::Level> first_frame, std::function<void()> finish,
                    bool pending);

  std::shared_ptr<Bitmap> image_ = std::make_shared<Bitmap>();
  std::uint64_t image_generation_ = 0;
  std::shared_ptr<const ReducedLevels> levels_;
  std::unique_ptr<ReducedLevels::Level> first_frame_;  // see FirstFrame
  bool pending_ = false;
  std::function<void()> finish_image_;                 // waits for the pending image
  std::function<int()> decoded_rows_;                  // of the pending image
  bool holds_chart_ = false;
  bool fitted_before_ = false;  // the band was fitted to this image's rows once
  Source source_;
  Place place_;
  std::optional<GridRows> grid_;
  std::optional<ChartGrid> cell_grid_;
  std::optional<LitUp> lit_;
  std::deque<BandStep> undo_;
  std::deque<BandStep> redo_;
  int gesture_depth_ = 0;
  bool gesture_recorded_ = false;
  struct Entry {
    int handle;
    Listener listener;
  };
  std::vector<Entry> listeners_;
  int next_handle_ = 1;
};

}  // namespace petlehod
