// The grid finder: its time on a 48-megapixel scanned chart, and how often it is right over a few hundred
// generated charts, photos and noise images.
//
//   build/bench/grid_bench                      all
//   build/bench/grid_bench --benchmark_filter=Accuracy   the accuracy report only (failures listed), over
//                                                        charts 1000-1299 and the photos and noise, and
//                                                        over 2400-2999, on whose failures the later
//                                                        constants were chosen
//   build/bench/grid_bench --benchmark_filter=HeldOut    the same over charts 1300-1599 and 1600-1899,
//                                                        on which no constant was chosen (though some of
//                                                        their failures were looked into and are test
//                                                        cases now), and over 2000-2299, which nothing
//                                                        was looked into on
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "imaging/grid_finder.h"
#include "support/chart_corpus.h"

namespace {

using petlehod::ChartStyle;
using petlehod::CorpusImage;

// A chart that went through a scanner: blurred, unevenly lit, noisy or JPEG-compressed.
bool IsScanned(const ChartStyle& style) {
  return style.blur > 0 || style.gradient > 0 || style.noise > 0 || style.jpeg_quality > 0;
}

void BM_FindGrid48Megapixels(benchmark::State& state) {
  // About 8000 x 6000 pixels: a scanned chart of 15.6-pixel cells with a thick line every 10, symbols and
  // colours, a title and a legend, JPEG quality 75.
  ChartStyle style;
  style.pitch_x = style.pitch_y = 15.6;
  style.columns = 500;
  style.rows = 370;
  style.blur = 0.6;
  style.gradient = 0.2;
  style.noise = 2;
  style.jpeg_quality = 75;
  static const CorpusImage chart = petlehod::MakeChart(style, 48);
  const std::string mismatch = [] {
    return petlehod::GridMismatch(petlehod::FindChartGrid(chart.image), chart.truth);
  }();
  if (!mismatch.empty()) state.SkipWithError(("wrong grid: " + mismatch).c_str());
  for (auto _ : state)
    benchmark::DoNotOptimize(petlehod::FindChartGrid(chart.image));
  state.counters["megapixels"] = chart.image.Width() * static_cast<double>(chart.image.Height()) / 1e6;
}
BENCHMARK(BM_FindGrid48Megapixels)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);

// Share of charts found right (pitch within 0.2 %, lines within half a pixel, the same cells) and share
// of images without a grid said to have none. Each failure is printed. Arguments: the charts, the images
// without a grid, the first chart's variant.
void BM_Accuracy(benchmark::State& state) {
  const int charts = static_cast<int>(state.range(0));
  const int negatives = static_cast<int>(state.range(1));
  const int first = static_cast<int>(state.range(2));
  int charts_right = 0, negatives_right = 0;
  // Right and all charts of each kind: with and without symbols, lines, a scan's damage.
  struct Kind {
    const char* name;
    bool (*of)(const ChartStyle&);
    int right = 0;
    int all = 0;
  };
  Kind kinds[] = {
      {"symbols", [](const ChartStyle& s) { return s.symbols; }},
      {"no_symbols", [](const ChartStyle& s) { return !s.symbols; }},
      {"lines", [](const ChartStyle& s) { return s.lines; }},
      {"no_lines", [](const ChartStyle& s) { return !s.lines; }},
      {"clean", [](const ChartStyle& s) { return !IsScanned(s); }},
      {"scanned", [](const ChartStyle& s) { return IsScanned(s); }},
  };
  for (auto _ : state) {
    charts_right = negatives_right = 0;
    for (Kind& kind : kinds)
      kind.right = kind.all = 0;
    for (int i = 0; i < charts; ++i) {
      const ChartStyle style = petlehod::RandomChartStyle(first + i);
      const CorpusImage chart = petlehod::MakeChart(style, first + i);
      const std::string mismatch = petlehod::GridMismatch(petlehod::FindChartGrid(chart.image), chart.truth);
      for (Kind& kind : kinds) {
        if (!kind.of(style)) continue;
        ++kind.all;
        kind.right += mismatch.empty();
      }
      if (mismatch.empty())
        ++charts_right;
      else
        std::fprintf(stderr, "chart %d (%s): %s\n", first + i, chart.description.c_str(), mismatch.c_str());
    }
    for (int i = 0; i < negatives; ++i) {
      const int width = 300 + (i * 137) % 900, height = 250 + (i * 89) % 700;
      const CorpusImage image =
          i % 4 == 3 ? petlehod::MakeNoise(width, height, 5000 + i)
                     : petlehod::MakePhoto(width, height, 5000 + i, i % 2 ? 40 + (i * 7) % 51 : 0);
      const petlehod::ChartGrid grid = petlehod::FindChartGrid(image.image);
      const std::string mismatch = petlehod::GridMismatch(grid, image.truth);
      if (mismatch.empty())
        ++negatives_right;
      else
        std::fprintf(stderr, "%s: %s (confidence %.2f)\n", image.description.c_str(), mismatch.c_str(),
                     grid.confidence);
    }
  }
  state.counters["charts"] = charts;
  state.counters["charts_right_%"] = 100.0 * charts_right / charts;
  if (negatives > 0) {
    state.counters["negatives"] = negatives;
    state.counters["no_grid_right_%"] = 100.0 * negatives_right / negatives;
  }
  for (const Kind& kind : kinds)
    if (kind.all > 0) state.counters[std::string(kind.name) + "_right_%"] = 100.0 * kind.right / kind.all;
}
BENCHMARK(BM_Accuracy)->Args({300, 120, 1000})->Args({600, 0, 2400})->Unit(benchmark::kSecond)->Iterations(1);

// The same over charts that no constant of the finder was chosen on, so that a gain on the 300 above is
// seen not to be fitted to them.
void BM_HeldOut(benchmark::State& state) {
  BM_Accuracy(state);
}
BENCHMARK(BM_HeldOut)->Args({300, 0, 1300})->Args({300, 0, 1600})->Args({300, 0, 2000})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
