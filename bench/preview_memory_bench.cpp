// The memory and time of the open dialog's picture of a 30000 x 30000 colour image (2.7 GB of pixels at
// 24 bits), made by netpbm at the start into a temporary folder (pgmramp | pgmtoppm, then pnmtopng or
// pamtotiff; about a minute): DecodeImageFileReduced for a 220 x 220 preview, as the dialog asks for it.
//
// PreviewPng/30000   a true-colour PNG, not interlaced; target: peak memory at most 200 MiB
// PreviewTiff/30000  a true-colour TIFF in deflated strips; the same target
//
// Reported for each: the time, the peak resident memory above what the process held before
// (peak_above_MiB) and the process's own peak (peak_rss_MiB). Run it alone: the peak is the whole process's.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "imaging/image_formats.h"

using namespace petlehod;

namespace {

constexpr int kSide = 30000;
constexpr int kPreviewSide = 220;  // as the open dialog asks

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

bool Make(const std::string& command) {
  std::printf("making: %s\n", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

void Preview(benchmark::State& state, const std::string& path) {
  double peak_above = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const double before = StatusMiB("VmRSS:");
    Bitmap picture;
    ImageSize full;
    if (DecodeImageFileReduced(path, picture, kPreviewSide, kPreviewSide, &full) != PictureRead::kDecoded ||
        full.width != kSide || full.height != kSide) {
      state.SkipWithError("no picture");
      return;
    }
    peak_above = StatusMiB("VmHWM:") - before;
    state.counters["picture_w"] = picture.Width();
    state.counters["picture_h"] = picture.Height();
  }
  state.counters["peak_above_MiB"] = peak_above;
  state.counters["peak_rss_MiB"] = StatusMiB("VmHWM:");
  state.counters["limit_MiB"] = 200;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QTemporaryDir folder;
  const std::string png = QDir(folder.path()).filePath("big.png").toStdString();
  const std::string tif = QDir(folder.path()).filePath("big.tif").toStdString();
  const std::string ramp = "pgmramp -diagonal " + std::to_string(kSide) + " " + std::to_string(kSide) +
                           " | pgmtoppm red-blue";
  if (!Make(ramp + " | pnmtopng -force -compression=1 > '" + png + "'") ||
      !Make(ramp + " | pamtotiff -truecolor -flate > '" + tif + "' 2>/dev/null")) {
    std::fprintf(stderr, "cannot make the images (netpbm: pgmramp, pgmtoppm, pnmtopng, pamtotiff)\n");
    return 1;
  }
  benchmark::RegisterBenchmark("PreviewPng/30000", [&](benchmark::State& s) { Preview(s, png); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("PreviewTiff/30000", [&](benchmark::State& s) { Preview(s, tif); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
