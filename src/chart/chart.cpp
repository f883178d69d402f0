/*
 * Carries out every change of the chart's image and place, and after each one tells the listeners
 * which parts changed, as a mask of Change bits. Replacing the image drops what was tied to the
 * old one: grid, levels, fitted rows, done marks, lit cells, cell grid and undo steps. It also
 * raises image_generation_, so levels built from earlier pixels are refused. Band edits take a
 * BandStep snapshot first and hand it to RecordStep, which keeps the undo and redo deques. A
 * pending image keeps its finish and decoded-rows callbacks until EndImageDecoding or the next
 * replacement.
 */
#include "chart/chart.h"

#include <algorithm>
#include <utility>

namespace petlehod {

int Chart::AddListener(Listener listener) {
  listeners_.push_back({next_handle_, std::move(listener)});
  // Post-increment: the handle stored is the one returned, and the next listener gets a new one,
  // starting from 1.
  return next_handle_++;
}

void Chart::RemoveListener(int handle) {
  // An unknown or already removed handle removes nothing.
  std::erase_if(listeners_, [handle](const Entry& e) { return e.handle == handle; });
}

void Chart::Notify(unsigned changes) {
  // An empty mask reaches no listener, so a setter that changed nothing stays silent.
  if (changes == 0) return;
  // A listener may add or remove listeners: those it finds are the ones of this moment.
  const std::vector<Entry> listeners = listeners_;
  for (const Entry& e : listeners)
    e.listener(changes);
}

void Chart::SetImage(Bitmap&& image, ImageKind kind) {
  // A new object, so that work still reading the image before keeps it.
  ReplaceImage(std::make_shared<Bitmap>(std::move(image)), kind, nullptr, nullptr, false);
}

void Chart::SetPendingImage(std::shared_ptr<Bitmap> image, std::optional<ReducedLevels::Level> first_frame,
                            std::function<void()> finish, std::function<int()> decoded_rows) {
  // Set before ReplaceImage, which clears decoded_rows_ only for an image that is not pending.
  decoded_rows_ = std::move(decoded_rows);
  ReplaceImage(std::move(image), ImageKind::kChart,
               first_frame ? std::make_unique<ReducedLevels::Level>(std::move(*first_frame)) : nullptr,
               std::move(finish), true);
}

int Chart::DecodedRows() const {
  if (!pending_) return image_->Height();
  // Pending without a callback counts no row as final.
  return decoded_rows_ ? decoded_rows_() : 0;
}

bool Chart::EndImageDecoding(const Bitmap* image) {
  // A decoding that ends after its image was replaced is refused, so it cannot end the pending
  // state of a newer image.
  if (!pending_ || image != image_.get()) return false;
  pending_ = false;
  finish_image_ = nullptr;
  decoded_rows_ = nullptr;
  // Frames drawn from partly decoded rows now belong to an older generation.
  ++image_generation_;
  Notify(kImageDecoded);
  return true;
}

void Chart::DropFirstFrame() {
  // While pending, the first frame is still what undecoded rows are drawn from, so it stays.
  if (pending_ || first_frame_ == nullptr) return;
  first_frame_.reset();
  Notify(kLevelsChanged);
}

void Chart::FinishImage() {
  if (!pending_) return;
  // Taken out first: finishing may replace the image, and with it what finishes it.
  std::function<void()> finish = std::move(finish_image_);
  finish_image_ = nullptr;
  const Bitmap* pending = image_.get();
  if (finish) finish();
  // Still the same pending image (the decoding could not be waited for): a later call tries again.
  if (pending_ && image_.get() == pending && !finish_image_) finish_image_ = std::move(finish);
}

void Chart::ReplaceImage(std::shared_ptr<Bitmap> image, ImageKind kind,
                         std::unique_ptr<ReducedLevels::Level> first_frame, std::function<void()> finish,
                         bool pending) {
  // An empty image never counts as a chart, whatever its kind.
  holds_chart_ = kind == ImageKind::kChart && !image->IsEmpty();
  // The next FitBandToRows on this image takes the FirstFit path.
  fitted_before_ = false;
  source_ = {};
  image_ = std::move(image);
  pending_ = pending;
  if (!pending) decoded_rows_ = nullptr;
  first_frame_ = std::move(first_frame);
  finish_image_ = std::move(finish);
  ++image_generation_;
  levels_.reset();  // they were the image's before
  // Only what existed before is reported, so replacing an image that had no grid, marks or lit
  // cells notifies kImageChanged alone.
  const bool had_grid = grid_.has_value();
  grid_.reset();
  place_.rows.reset();
  // Rows done belong to the chart they were marked on.
  const bool had_done = !place_.done.Empty();
  place_.done = {};
  place_.mark_on_step = false;
  const bool had_lit = lit_.has_value();
  lit_.reset();
  cell_grid_.reset();
  ForgetBandSteps();
  Notify(kImageChanged | (had_grid ? kGridChanged : 0u) | (had_done ? kDoneChanged : 0u) |
         (had_lit ? kLitChanged : 0u));
}

bool Chart::SetLevels(std::uint64_t generation, std::shared_ptr<const ReducedLevels> levels) {
  // Levels started for generation 3, after the image was replaced (generation 4), are dropped
  // here.
  if (generation != image_generation_) return false;
  levels_ = std::move(levels);
  first_frame_.reset();
  Notify(kLevelsChanged);
  return true;
}

bool Chart::Select(const BandEdges& request) {
  const BandStep before = CurrentStep();
  const bool taken = place_.band.Select(request, image_->Width(), image_->Height());
  // Read before the reset, so kGridChanged is sent only when a fit is actually lost.
  const bool was_fitted = FittedRows().has_value();
  place_.rows.reset();
  // RecordStep compares the whole step, so losing the fit alone also makes an undo step.
  RecordStep(before);
  Notify(kBandChanged | (was_fitted ? kGridChanged : 0u));
  return taken;
}

void Chart::ClearBand() {
  // Clearing records no undo step.
  place_.band.Clear();
  place_.rows.reset();
  Notify(kBandChanged | kGridChanged);
}

void Chart::SetGrid(const std::optional<GridRows>& grid) {
  if (grid == grid_) return;
  // A grid that is not Usable is kept as no grid.
  grid_ = grid && grid->Usable() ? grid : std::nullopt;
  place_.rows.reset();
  Notify(kGridChanged);
}

bool Chart::FitBandToRows() {
  if (!grid_) return false;
  const TIERectangle band = SelectedRect();
  // SelectedRect is inclusive of its extent; the edges are exclusive. Without a band it is the
  // whole image, so the fit starts from the whole image.
  const BandEdges edges{band.x, band.y, band.x + band.width, band.y + band.height};
  // The chart's first fit follows the counting (the bottom row for a chart read from the bottom up); later
  // ones take the rows the band covers.
  return FitBandTo(place_.rows      ? *place_.rows
                   : fitted_before_ ? FitRows(*grid_, edges)
                                    : FirstFit(*grid_, edges, place_.counting));
}

bool Chart::FitBandTo(RowSpan rows) {
  // Rows must lie inside the grid: with 40 rows, first 38 and count 3 reach row 41 and are
  // refused.
  if (!grid_ || rows.first < 0 || rows.count < 1 || rows.first + rows.count > grid_->rows) return false;
  const BandStep before = CurrentStep();
  place_.band.Select(EdgesOf(*grid_, rows), image_->Width(), image_->Height());
  place_.rows = rows;
  fitted_before_ = true;
  RecordStep(before);
  Notify(kBandChanged | kGridChanged);
  return true;
}

bool Chart::StepBandRows(int key, TShiftState shift) {
  const std::optional<RowSpan> fitted = FittedRows();
  if (!fitted) return false;
  const std::optional<RowSpan> next = StepRows(*grid_, *fitted, key, shift);
  // A refused step is still a handled key, so it returns true and changes nothing.
  if (!next) return true;
  const BandStep before = CurrentStep();
  place_.band.Select(EdgesOf(*grid_, *next), image_->Width(), image_->Height());
  place_.rows = next;
  // A step onward, in the reading direction, leaves rows behind: done, when the user asked for it.
  unsigned done = 0;
  // Only a step that keeps the row count marks done rows; a step that changes the count marks
  // none.
  if (place_.mark_on_step && next->count == fitted->count) {
    const bool onward = place_.counting == RowCounting::kTopDown ? next->first > fitted->first
                                                                 : next->first < fitted->first;
    if (onward) {
      // Top-down, fitted {10,3} to next {11,3}: from 10, to min(11,13) = 11, so row 10 is marked.
      // Bottom-up, fitted {10,3} to next {9,3}: from max(12,10) = 12, to 13, so row 12 is marked.
      const std::int32_t from = place_.counting == RowCounting::kTopDown ? fitted->first
                                                                        : std::max(next->first + next->count, fitted->first);
      const std::int32_t to = place_.counting == RowCounting::kTopDown
                                  ? std::min(next->first, fitted->first + fitted->count)
                                  : fitted->first + fitted->count;
      if (to > from) {
        place_.done.Mark(DoneUnit::kGridRows, {from, to - from});
        done = kDoneChanged;
      }
    }
  }
  RecordStep(before);
  Notify(kBandChanged | kGridChanged | done);
  return true;
}

bool Chart::MarkBandRowsDone() {
  if (!place_.band.Selected()) return false;
  const BandStep before = CurrentStep();
  const TIERectangle band = SelectedRect();
  if (grid_) {
    const RowSpan rows =
        FittedRows().value_or(FitRows(*grid_, {band.x, band.y, band.x + band.width, band.y + band.height}));
    place_.done.Toggle(DoneUnit::kGridRows, {rows.first, rows.count});
  } else {
    // Without a grid, marks are in pixel rows, a unit that DoneShare does not count.
    place_.done.Toggle(DoneUnit::kPixelRows, {band.y, band.height});
  }
  RecordStep(before);
  Notify(kDoneChanged);
  return true;
}

void Chart::SetLit(std::optional<LitUp> lit) {
  // Clearing when nothing is lit is silent; any other call notifies, even with the same value.
  if (!lit && !lit_) return;
  lit_ = std::move(lit);
  Notify(kLitChanged);
}

void Chart::SetMarkOnStep(bool mark) {
  if (mark == place_.mark_on_step) return;
  place_.mark_on_step = mark;
  Notify(kDoneChanged);
}

std::optional<double> Chart::DoneShare() const {
  if (!grid_ || place_.done.Unit() != DoneUnit::kGridRows || place_.done.Empty()) return std::nullopt;
  std::int64_t done = 0;
  for (const RowRange& r : place_.done.Ranges())
    done += std::max(0, std::min(r.End(), grid_->rows) - r.first);
  return static_cast<double>(done) / grid_->rows;
}

void Chart::SetCounting(RowCounting counting) {
  if (counting == place_.counting) return;
  place_.counting = counting;
  Notify(kGridChanged);
}

std::optional<std::int32_t> Chart::ShownRowNumber() const {
  const std::optional<RowSpan> rows = FittedRows();
  if (!rows) return std::nullopt;
  return RowNumber(*grid_, *rows, place_.counting);
}

void Chart::RecordStep(const BandStep& before) {
  // Nothing is recorded when nothing changed, or when there was no band before, so undo never
  // brings back a missing band.
  if (before == CurrentStep() || !before.band.Selected()) return;
  if (gesture_depth_ > 0) {
    // Within a gesture only the first change is recorded, so one undo returns to the band before
    // the drag.
    if (gesture_recorded_) return;
    gesture_recorded_ = true;
  }
  undo_.push_back(before);
  // Past kUndoSteps, the oldest step goes.
  if (undo_.size() > kUndoSteps) undo_.pop_front();
  // A new change ends the steps that redo could take.
  redo_.clear();
}

void Chart::ApplyStep(const BandStep& step) {
  // Compared before place_.done is overwritten.
  const bool done_changed = !(step.done == place_.done);
  place_.band = step.band;
  place_.rows = step.rows;
  place_.done = step.done;
  Notify(kBandChanged | kGridChanged | (done_changed ? kDoneChanged : 0u));
}

bool Chart::TakeStep(std::deque<BandStep>& from, std::deque<BandStep>& to) {
  if (from.empty()) return false;
  // The current step goes onto the other deque, so the step can be taken back again.
  to.push_back(CurrentStep());
  const BandStep step = from.back();
  from.pop_back();
  ApplyStep(step);
  return true;
}

bool Chart::UndoBand() {
  return TakeStep(undo_, redo_);
}

bool Chart::RedoBand() {
  return TakeStep(redo_, undo_);
}

void Chart::ForgetBandSteps() {
  undo_.clear();
  redo_.clear();
}

void Chart::BeginBandGesture() {
  // Nested gestures count as one; only the outermost Begin resets the flag.
  if (gesture_depth_++ == 0) gesture_recorded_ = false;
}

void Chart::EndBandGesture() {
  // An End without a Begin is ignored.
  if (gesture_depth_ > 0) --gesture_depth_;
}

void Chart::SetSelectionOptions(TIESelectionOptions options) {
  place_.selection_options = options;
  Notify(kOptionsChanged);
}

void Chart::SetZoomAndScroll(double zoom, std::int32_t view_x, std::int32_t view_y) {
  unsigned changes = 0;
  if (zoom != place_.zoom) changes |= kZoomChanged;
  if (view_x != place_.view_x || view_y != place_.view_y) changes |= kScrollChanged;
  place_.zoom = zoom;
  place_.view_x = view_x;
  place_.view_y = view_y;
  Notify(changes);
}

void Chart::SetAlignment(TIEHAlign horizontal, TIEVAlign vertical) {
  place_.horiz_alignment = horizontal;
  // No listener hears of alignment.
  place_.vert_alignment = vertical;
}

void Chart::SetPlace(const Place& place) {
  unsigned changes = kBandChanged | kOptionsChanged | kGridChanged | kDoneChanged;
  // Undo steps of the earlier place never apply to the restored one.
  ForgetBandSteps();
  if (place.zoom != place_.zoom) changes |= kZoomChanged;
  if (place.view_x != place_.view_x || place.view_y != place_.view_y) changes |= kScrollChanged;
  place_ = place;
  // Rows that the grid does not hold (a place kept with another grid) are no fit.
  if (place_.rows && (!grid_ || place_.rows->first < 0 || place_.rows->count < 1 ||
                      place_.rows->first + place_.rows->count > grid_->rows)) {
    place_.rows.reset();
  }
  Notify(changes);
}

}  // namespace petlehod
