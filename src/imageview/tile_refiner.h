// Renders tiles of the zoomed image on other threads while the view shows a coarser frame: a frame whose
// own rendering would take too long is drawn first from a coarser level, and its tiles at full quality are
// rendered here and handed to the view when they are all done. Only the latest request counts: a new one,
// or a cancel, drops the one in progress (its remaining tiles are not rendered, its result never arrives).
#pragma once

#include <QObject>
#include <QRect>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <vector>

#include "imageview/zoomed_tiles.h"

namespace petlehod {

class TileRefiner : public QObject {
 public:
  // Receives the rendered tiles and the time they took on the thread the refiner lives on.
  using Done = std::function<void(const ZoomedTiles::Source&, std::vector<ZoomedTiles::Rendered>, double ms)>;

  explicit TileRefiner(Done done, QObject* parent = nullptr);
  // Drops the request in progress and waits for its threads.
  ~TileRefiner() override;

  // Renders `parts` (zoomed-image pixels, each within one tile, no two in the same tile) of `source`, whose
  // bitmap `keep` keeps alive, each into a buffer of `buffers` (as many as there are parts), dropping the
  // request in progress.
  void Start(const ZoomedTiles::Source& source, std::shared_ptr<const void> keep, const std::vector<QRect>& parts,
             std::vector<QImage> buffers);
  // Drops the request in progress.
  void Cancel();
  // Waits for the request in progress and delivers it now.
  void Finish();
  // Waits until no thread renders any more, for a dropped request too.
  void WaitForThreads() { pool_.waitForDone(); }

 private:
  struct Run;
  void Deliver(const std::shared_ptr<Run>& run);

  Done done_;
  std::shared_ptr<Run> run_;
  QThreadPool pool_;
};

}  // namespace petlehod
