// Starting the main window, from its construction until it is shown and its events are handled, with no
// chart given on the command line: in a data folder without state.data, and in one whose state.data is
// 2 GiB of junk (64 KiB of noise, the rest a hole made by truncate(2), so that no disk space is taken).
//
// StartWithoutState    a data folder with no state.data
// StartWithEmptyState  one with an empty state.data: the restore that finds nothing to load, for reference
// StartWithJunkState   one with the junk state.data; target: at most 1.2 x StartWithoutState
//
// After the table: the peak memory of a start with the junk file, above what the process held before.
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/app_environment.h"
#include "app/main_form.h"
#include "bench_support.h"

using namespace petlehod;

namespace {

// Kilobytes of one line of /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
  }
  return -1;
}

// A window started in `folder` (its data folder: the executable is taken to lie there), shown, its events
// handled, then closed without saving.
void Start(const QString& folder) {
  TMainForm form(AppEnvironment{QDir(folder).filePath("petlehod"), {}, {}});
  form.show();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  QTemporaryDir without, with_empty, with_junk;
  if (!WriteBenchFile(QFile::encodeName(QDir(with_empty.path()).filePath("state.data")).toStdString(), {}))
    return 1;
  const std::string junk = QFile::encodeName(QDir(with_junk.path()).filePath("state.data")).toStdString();
  {
    Bytes noise(64 * 1024);
    std::uint64_t state = 7;
    for (std::uint8_t& b : noise) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<std::uint8_t>(state >> 56);
    }
    if (!WriteBenchFile(junk, noise) || ::truncate(junk.c_str(), off_t{2} << 30) != 0) {
      std::fprintf(stderr, "cannot make %s\n", junk.c_str());
      return 1;
    }
  }
  Start(without.path());  // the first start loads what every later one finds loaded

  Configure(benchmark::RegisterBenchmark("StartWithoutState", [&](benchmark::State& state) {
              for (auto _ : state)
                Start(without.path());
            }),
            20, 10);
  Configure(benchmark::RegisterBenchmark("StartWithEmptyState", [&](benchmark::State& state) {
              for (auto _ : state)
                Start(with_empty.path());
            }),
            20, 10);
  Configure(benchmark::RegisterBenchmark("StartWithJunkState", [&](benchmark::State& state) {
              for (auto _ : state)
                Start(with_junk.path());
            }),
            20, 10);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("StartWithJunkState", "StartWithoutState", 1.2);
  reporter.PrintRatio("StartWithJunkState", "StartWithEmptyState", 0);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
  const long before = StatusKb("VmRSS:");
  Start(with_junk.path());
  std::printf("peak memory of a start with the 2 GiB junk state.data: %.1f MiB above the %.1f MiB held before\n",
              (StatusKb("VmHWM:") - before) / 1024.0, before / 1024.0);
  return 0;
}
