// What the benchmarks share besides the test images (support/test_images.h, the chart, the photo and their
// encodings): timing, and a console reporter that prints the ratio of two benchmarks' medians.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_images.h"

namespace petlehod {

// OpenJPEG's message handler that prints nothing.
void QuietOpenJpeg(const char* message, void* user);

double SecondsSince(std::chrono::steady_clock::time_point start);

// Google Benchmark's start for a program with windows: its arguments taken, and Qt's offscreen platform
// unless QT_QPA_PLATFORM names another. False when an argument is not Google Benchmark's.
bool StartWindowBench(int& argc, char** argv);

// Writes the bytes to a new file at `path`; false, with a message on the standard error, when it cannot.
bool WriteBenchFile(const std::string& path, const Bytes& bytes);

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

}  // namespace petlehod
