/*
 * Shared helpers for the benchmarks. StartWindowBench parses Google Benchmark's arguments and
 * defaults Qt to the offscreen platform. RatioReporter stores each benchmark's median real time as
 * runs are reported, so PrintRatio must be called after RunSpecifiedBenchmarks.
 */
#include "bench_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace petlehod {

void QuietOpenJpeg(const char*, void*) {}

bool StartWindowBench(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  return true;
}

bool WriteBenchFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The file is closed even after a short write; a failed close returns false without the message.
  if (file != nullptr && std::fclose(file) != 0) return false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Configure(benchmark::internal::Benchmark* benchmark, int iterations, int repetitions) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(repetitions);
}

// Colours only on a terminal, so that a log stays readable.
RatioReporter::RatioReporter()
    : ConsoleReporter(::isatty(::fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Only the median aggregate is stored, keyed by function name, so a benchmark that yields no
    // median leaves no entry.
    if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
}

void RatioReporter::PrintRatio(const std::string& ours, const std::string& reference, double target) const {
  const auto a = medians_.find(ours), b = medians_.find(reference);
  // A name without a median prints nothing. For example, 2.0 ms over 10.0 ms prints 0.200, and
  // with a target of 0.25 that is "met".
  if (a == medians_.end() || b == medians_.end()) return;
  const double ratio = a->second / b->second;
  std::printf("%-20s / %-20s = %.3f", ours.c_str(), reference.c_str(), ratio);
  if (target > 0) std::printf(" (target <= %.2f) %s", target, ratio <= target ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace petlehod
