// The memory of viewing the 8000 x 6000 24-bit chart (144,000,000 bytes of pixels) in a 1920 x 1080 view, or
// with --megapixels=200 that chart repeated to 16330 x 12248 (600,000,000 bytes):
// the process loads it, then at each of several zooms paints the view and scrolls through it screen by
// screen, every screen rendered anew, the reduced levels built meanwhile as after an open (the first zooms
// may draw before they are ready, the later ones from them). Reported: the process's peak resident size
// (VmHWM) against the limit of 1.5 x the raw image size + 100 MiB, and the levels' size. Run it alone: the
// peak is the whole process's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "tiled_chart.h"
#include "imageview/image_view.h"

using namespace petlehod;

namespace {

// A field of /proc/self/status in MiB.
double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stod(line.substr(length + 1)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Our one argument, taken out before Google Benchmark sees the rest.
  int width = kChartWidth, height = kChartHeight;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--megapixels=200") != 0) continue;
    width = 16330;
    height = 12248;
    for (int j = i; j < argc; ++j)
      argv[j] = argv[j + 1];
    --argc;
    break;
  }
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  Chart chart;

  ImageView view(chart);
  view.SetSelectionOptions({iesoSizeable, iesoMoveable, iesoMarkOuter, iesoCanScroll,
                            iesoDisableOneClickDeselect, iesoDisableNewSelection});
  // The wheel as the main window sets it: it scrolls by 15 % of the view (the view's own default zooms).
  view.MouseWheelParams().Action = TIEMouseWheelParams::iemwVScroll;
  view.MouseWheelParams().Variation = TIEMouseWheelParams::iemwPercentage;
  view.MouseWheelParams().Value = 15;
  view.show();
  view.resize(1920 + 4, 1080 + 4);
  QApplication::processEvents();

  benchmark::RegisterBenchmark(
      "ViewChart",
      [&](benchmark::State& state) {
        for (auto _ : state) {
          Bitmap chart;
          chart.Allocate(kChartWidth, kChartHeight, PixelFormat::ie24RGB);
          DrawChart(chart.Row(0));
          if (width != kChartWidth || height != kChartHeight) chart = TiledChart(chart, width, height);
          view.SetBitmap(std::move(chart));
          view.Select(0, 0, width - 1, 33);
          QApplication::processEvents();
          bool waited = false;
          for (const double zoom : {100.0, 25.0, 37.5, 50.0, 250.0, 12.5}) {
            if (zoom == 250.0 && !waited) {
              view.Levels().Wait();  // from here on, whatever the machine's speed, the levels are there
              waited = true;
            }
            view.SetZoom(zoom);
            for (int y = 0; y <= view.Geometry().MaxViewY(); y += view.ClientHeight()) {
              view.SetViewY(y);
              for (int x = 0; x <= view.Geometry().MaxViewX() && x < 4 * view.ClientWidth();
                   x += view.ClientWidth()) {
                view.SetViewX(x);
                view.viewport()->repaint();
              }
              if (y > 4 * view.ClientHeight()) break;
            }
          }
        }
        const double raw_mib = static_cast<double>(view.IEBitmap().ByteSize()) / (1024.0 * 1024.0);
        state.counters["peak_rss_MiB"] = StatusMiB("VmHWM:");
        state.counters["limit_MiB"] = 1.5 * raw_mib + 100;
        state.counters["levels_MiB"] =
            chart.Levels() != nullptr ? static_cast<double>(chart.Levels()->ByteSize()) / (1024.0 * 1024.0) : 0;
        state.counters["raw_MiB"] = raw_mib;
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
