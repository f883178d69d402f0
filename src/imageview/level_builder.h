// Builds the reduced levels of a chart's image on other threads, once per image, and hands them to the chart
// when they are ready, on the thread the builder lives on (the user-interface thread). A new image's build
// cancels the one still running for the image before: the latest image wins.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "chart/chart.h"

namespace petlehod {

class LevelBuilder : public QObject {
 public:
  // Builds for `chart`, which must outlive the builder.
  explicit LevelBuilder(Chart& chart, QObject* parent = nullptr);
  // Cancels a build in progress and waits for its threads.
  ~LevelBuilder() override;

  // Starts building the levels of the chart's image down to about fit_width × fit_height (the view's size),
  // cancelling a build in progress. An image that fits there needs none, and nothing is started.
  void Start(int fit_width, int fit_height);
  // Cancels a build in progress; its levels never reach the chart.
  void Cancel();
  // Whether a build has been started and its levels have not reached the chart yet.
  bool Busy() const { return thread_.joinable(); }
  // Waits for the build in progress and hands its levels to the chart now.
  void Wait();

 private:
  struct Run {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::shared_ptr<const ReducedLevels> levels;  // set when done
    bool done = false;
  };
  // Hands the levels of the finished build to the chart.
  void Deliver();

  Chart& chart_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace petlehod
