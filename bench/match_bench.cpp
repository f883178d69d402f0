// The cell matcher: its time on a 48-megapixel chart of 200 × 300 cells (describing the cells once, then
// one match per click; and the colour mask without a grid), and its precision and recall over generated
// charts of symbols, of colours and of colours with symbols (support/symbol_corpus.h).
//
//   build/bench/match_bench                                   everything
//   build/bench/match_bench --benchmark_filter=Accuracy       the accuracy reports only (worst picks listed)
//   build/bench/match_bench --benchmark_filter=48             the timings only
//
// Accuracy is counted per pick: a cell of each class (the empty cell included) is picked a few times per
// chart, and the lit cells are compared with the cells of that class. Reported per kind of chart: the
// precision and recall summed over all picks (lit cells that are right / lit cells; right cells lit / cells
// of the class), and the mean of the picks' own precision and recall, where a rare class weighs as much as
// a common one. BM_AccuracyTrueGrid gives the matcher the grid the chart was drawn on; BM_AccuracyFoundGrid
// the grid FindChartGrid finds, the realistic figure (cells the found grid misses count as not lit). Each
// runs over charts 3000 … 3089, which the matcher's constants were chosen on; over 7000 … 7089, which a few
// of them were checked on as well; and over 9000 … 9089, which none were: the last set tells how much of a
// gain is the matcher's and how much the others'. BM_AccuracyTrueGrid also runs over 11090 … 11449, a
// larger set that the later constants were chosen on, where a kind of chart rare in 90 shows, and over
// 12000 … 12239, where the drifting phases of thin strokes in 12- and 13-pixel cells were first seen to
// cost the most recall.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "imaging/cell_matcher.h"
#include "imaging/grid_finder.h"
#include "support/symbol_corpus.h"

namespace {

using petlehod::CellDescriptors;
using petlehod::CellMatch;
using petlehod::ChartGrid;
using petlehod::SymbolChart;
using petlehod::SymbolChartKind;
using petlehod::SymbolChartStyle;

// The chart of the timings: about 5700 × 8400 pixels, 200 × 300 cells of 26.3 pixels, 40 colours with a
// symbol each, scanned (blur, noise, JPEG quality 75).
const SymbolChart& Chart48() {
  static const SymbolChart chart = [] {
    SymbolChartStyle style;
    style.kind = SymbolChartKind::kColoursAndSymbols;
    style.pitch_x = style.pitch_y = 26.3;
    style.columns = 200;
    style.rows = 300;
    style.classes = 40;
    style.margin = 220;
    style.blur = 0.5;
    style.noise = 1.5;
    style.jpeg_quality = 75;
    return petlehod::MakeSymbolChart(style, 48);
  }();
  return chart;
}

void SetMegapixels(benchmark::State& state, const SymbolChart& chart) {
  state.counters["megapixels"] = chart.image.Width() * static_cast<double>(chart.image.Height()) / 1e6;
  state.counters["cells"] = chart.columns * static_cast<double>(chart.rows);
}

// The CPU time of the whole process (both threads), per iteration, in milliseconds: the CPU column counts
// the benchmark's own thread only, and the wall time depends on what else the machine runs.
void SetProcessCpu(benchmark::State& state, std::clock_t from) {
  state.counters["process_cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - from) / CLOCKS_PER_SEC /
                                     std::max<std::int64_t>(1, state.iterations());
}

void BM_DescribeCells48Megapixels(benchmark::State& state) {
  const SymbolChart& chart = Chart48();
  const std::clock_t from = std::clock();
  for (auto _ : state)
    benchmark::DoNotOptimize(petlehod::DescribeCells(chart.image, chart.grid));
  SetProcessCpu(state, from);
  SetMegapixels(state, chart);
}
BENCHMARK(BM_DescribeCells48Megapixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// One click once the descriptors are kept: a different picked cell each time.
void BM_MatchCells48Megapixels(benchmark::State& state) {
  const SymbolChart& chart = Chart48();
  static const CellDescriptors cells = petlehod::DescribeCells(chart.image, chart.grid);
  int pick = 0;
  long lit = 0;
  for (auto _ : state) {
    const int column = (pick * 37) % chart.columns, row = (pick * 53) % chart.rows;
    ++pick;
    const CellMatch match = petlehod::MatchCells(cells, column, row);
    lit += match.count;
    benchmark::DoNotOptimize(match);
  }
  SetMegapixels(state, chart);
  state.counters["lit_per_click"] = static_cast<double>(lit) / std::max(1, pick);
}
BENCHMARK(BM_MatchCells48Megapixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(3);

// A click with nothing kept: describing and matching.
void BM_DescribeAndMatch48Megapixels(benchmark::State& state) {
  const SymbolChart& chart = Chart48();
  for (auto _ : state)
    benchmark::DoNotOptimize(petlehod::MatchCells(chart.image, chart.grid, 17, 42));
  SetMegapixels(state, chart);
}
BENCHMARK(BM_DescribeAndMatch48Megapixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// The colour mask without a grid, on the same image.
void BM_MatchColour48Megapixels(benchmark::State& state) {
  const SymbolChart& chart = Chart48();
  const int x = static_cast<int>(chart.grid.left + 17.5 * chart.grid.pitch_x);
  const int y = static_cast<int>(chart.grid.top + 42.5 * chart.grid.pitch_y);
  for (auto _ : state)
    benchmark::DoNotOptimize(petlehod::MatchColour(chart.image, x, y, 12));
  SetMegapixels(state, chart);
}
BENCHMARK(BM_MatchColour48Megapixels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// ---- Accuracy. ----

struct Tally {
  long true_lit = 0;   // lit cells of the picked class
  long false_lit = 0;  // lit cells of another class
  long missed = 0;     // cells of the picked class not lit
  long outside_lit = 0;  // of false_lit, cells of a found grid that lie outside the chart (its margins)
  long outside_lit_empty = 0;  // of those, lit by a pick of the empty cell
  double precision_sum = 0;
  double recall_sum = 0;
  int picks = 0;
  int perfect = 0;
  int charts = 0;
  int wrong_grids = 0;
};

const char* const kKindNames[] = {"symbols", "colours", "colours_symbols"};

// Picks cells of every class of `chart` and tallies the matches against the classes. `grid` is the grid
// given to the matcher; its cells are mapped to the chart's by their centres.
void TallyChart(const SymbolChart& chart, const ChartGrid& grid, int picks_per_class, std::uint64_t start,
                Tally& tally) {
  const CellDescriptors cells = petlehod::DescribeCells(chart.image, grid);
  if (cells.Empty()) return;
  // The chart's cell under each of the grid's cells (−1: none).
  std::vector<int> true_cell(static_cast<std::size_t>(cells.Count()), -1);
  for (int r = 0; r < cells.rows; ++r)
    for (int c = 0; c < cells.columns; ++c) {
      int tc = 0, tr = 0;
      if (petlehod::CellAt(chart.grid, grid.left + (c + 0.5) * grid.pitch_x, grid.top + (r + 0.5) * grid.pitch_y,
                           tc, tr))
        true_cell[static_cast<std::size_t>(r) * cells.columns + c] = tr * chart.columns + tc;
    }
  const int classes = *std::max_element(chart.cell_class.begin(), chart.cell_class.end()) + 1;
  std::vector<std::vector<int>> members(classes);  // grid cells holding each class
  for (int i = 0; i < cells.Count(); ++i)
    if (true_cell[i] >= 0) members[chart.cell_class[true_cell[i]]].push_back(i);
  std::vector<int> class_size(classes, 0);
  for (const int k : chart.cell_class)
    ++class_size[k];
  std::uint64_t random = start;
  for (int k = 0; k < classes; ++k) {
    if (members[k].empty()) continue;
    for (int p = 0; p < picks_per_class; ++p) {
      random = random * 6364136223846793005ull + 1442695040888963407ull;
      const int picked = members[k][(random >> 33) % members[k].size()];
      const CellMatch match = petlehod::MatchCells(cells, picked % cells.columns, picked / cells.columns);
      long right = 0, wrong = 0;
      std::vector<char> lit_true(chart.cell_class.size(), 0);
      for (int i = 0; i < cells.Count(); ++i) {
        if (!match.matches[i]) continue;
        if (true_cell[i] >= 0 && chart.cell_class[true_cell[i]] == k) {
          if (!lit_true[true_cell[i]]) ++right;
          lit_true[true_cell[i]] = 1;
        } else {
          ++wrong;
          if (true_cell[i] < 0) {
            ++tally.outside_lit;
            tally.outside_lit_empty += k == 0;
          }
        }
      }
      const long missed = class_size[k] - right;
      tally.true_lit += right;
      tally.false_lit += wrong;
      tally.missed += missed;
      const double precision = right + wrong > 0 ? static_cast<double>(right) / (right + wrong) : 0;
      const double recall = static_cast<double>(right) / class_size[k];
      tally.precision_sum += precision;
      tally.recall_sum += recall;
      ++tally.picks;
      tally.perfect += wrong == 0 && missed == 0;
      if (precision < 0.95 || recall < 0.95)
        std::fprintf(stderr,
                     "  %s | class %d (%d cells), picked (%d, %d): precision %.3f recall %.3f, tolerances "
                     "ΔE %.2f map %.2f\n",
                     chart.description.c_str(), k, class_size[k], picked % cells.columns,
                     picked / cells.columns, precision, recall, match.colour_tolerance, match.map_tolerance);
    }
  }
}

void Report(benchmark::State& state, const Tally (&tallies)[3]) {
  for (int kind = 0; kind < 3; ++kind) {
    const Tally& t = tallies[kind];
    if (t.picks == 0) continue;
    const std::string name = kKindNames[kind];
    state.counters[name + "_charts"] = t.charts;
    state.counters[name + "_picks"] = t.picks;
    state.counters[name + "_precision_%"] = 100.0 * t.true_lit / std::max(1L, t.true_lit + t.false_lit);
    state.counters[name + "_recall_%"] = 100.0 * t.true_lit / std::max(1L, t.true_lit + t.missed);
    state.counters[name + "_pick_precision_%"] = 100.0 * t.precision_sum / t.picks;
    state.counters[name + "_pick_recall_%"] = 100.0 * t.recall_sum / t.picks;
    state.counters[name + "_perfect_picks_%"] = 100.0 * t.perfect / t.picks;
    if (t.wrong_grids) state.counters[name + "_wrong_grids"] = t.wrong_grids;
    // How much of the precision lost is margin: white cells of a found grid past the chart, which look
    // like the chart's empty cells.
    state.counters[name + "_false_lit"] = t.false_lit;
    state.counters[name + "_outside_lit"] = t.outside_lit;
    state.counters[name + "_outside_lit_by_empty"] = t.outside_lit_empty;
  }
}

void RunAccuracy(benchmark::State& state, bool found_grid) {
  const int charts = static_cast<int>(state.range(0));
  const int picks_per_class = static_cast<int>(state.range(1));
  const std::uint64_t first_variant = static_cast<std::uint64_t>(state.range(2));
  Tally tallies[3];
  for (auto _ : state) {
    for (Tally& t : tallies)
      t = {};
    for (int i = 0; i < charts; ++i) {
      const std::uint64_t variant = first_variant + i;
      const SymbolChartStyle style = petlehod::RandomSymbolChartStyle(variant);
      const SymbolChart chart = petlehod::MakeSymbolChart(style, variant);
      Tally& tally = tallies[static_cast<int>(style.kind)];
      ++tally.charts;
      ChartGrid grid = chart.grid;
      if (found_grid) {
        grid = petlehod::FindChartGrid(chart.image);
        const bool close = grid.found && std::abs(grid.pitch_x / chart.grid.pitch_x - 1) < 0.002 &&
                           std::abs(grid.pitch_y / chart.grid.pitch_y - 1) < 0.002;
        if (!close) {
          ++tally.wrong_grids;
          std::fprintf(stderr, "chart %d (%s): the grid found is not the chart's (pitch %.3f x %.3f, %d x %d)\n",
                       static_cast<int>(variant), chart.description.c_str(), grid.pitch_x, grid.pitch_y,
                       grid.columns, grid.rows);
          if (!grid.found) continue;
        }
      }
      TallyChart(chart, grid, picks_per_class, variant, tally);
    }
  }
  Report(state, tallies);
}

void BM_AccuracyTrueGrid(benchmark::State& state) {
  RunAccuracy(state, false);
}
BENCHMARK(BM_AccuracyTrueGrid)
    ->Args({90, 3, 3000})
    ->Args({90, 3, 7000})
    ->Args({90, 3, 9000})
    ->Args({360, 3, 11090})
    ->Args({240, 3, 12000})
    ->Args({360, 3, 13000})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_AccuracyFoundGrid(benchmark::State& state) {
  RunAccuracy(state, true);
}
BENCHMARK(BM_AccuracyFoundGrid)->Args({90, 3, 3000})->Args({90, 3, 7000})->Args({90, 3, 9000})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
