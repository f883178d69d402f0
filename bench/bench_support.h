// What the benchmarks share: a scheme-like chart made in memory, its JPEG and JPEG 2000 encodings, and a
// console reporter that prints the ratio of two benchmarks' medians.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The chart: 8000 x 6000 pixels of 10-pixel cells with 1-pixel grid lines, a 2-pixel dark line every 10
// cells, about 30 colours in blobs and a small symbol in most coloured cells, like a scanned cross-stitch
// scheme. Deterministic.
constexpr int kChartWidth = 8000;
constexpr int kChartHeight = 6000;
constexpr std::size_t kChartStride = kChartWidth * 3;  // already a multiple of 4

// BGR rows, top first, kChartStride bytes each.
Bytes MakeChart();
// The same into kChartHeight rows of kChartStride bytes at `pixels` (a Bitmap's rows, for one).
void DrawChart(std::uint8_t* pixels);
// A photo of the chart's size: smooth gradients (coarse random colour fields, interpolated, and an overall
// horizontal ramp) with Gaussian noise of sigma 6 on every channel, as a camera's sensor adds it. Nearly
// incompressible. BGR rows like MakeChart's. Deterministic.
Bytes MakePhoto();
// JPEG, quality 90, 4:2:0, as a scanner or camera writes it.
Bytes EncodeJpeg(const Bytes& bgr);
// Lossless JP2 with OpenJPEG's defaults (reversible 5/3 wavelet, 6 resolutions, one tile).
Bytes EncodeJp2(const Bytes& bgr);

// OpenJPEG's message handler that prints nothing.
void QuietOpenJpeg(const char* message, void* user);

double SecondsSince(std::chrono::steady_clock::time_point start);

// Wall-clock milliseconds, a fixed number of iterations and repetitions.
void Configure(benchmark::internal::Benchmark* benchmark, int iterations, int repetitions);

// The console table, then each named pair's ratio of medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter();
  void ReportRuns(const std::vector<Run>& runs) override;
  // target 0: for information only.
  void PrintRatio(const std::string& ours, const std::string& reference, double target) const;

 private:
  std::map<std::string, double> medians_;
};
