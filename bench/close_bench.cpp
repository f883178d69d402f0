// Ctrl+W to the end of the process: the real program under Xvfb, driven with xdotool, showing a scanned
// chart (the chart through JPEG, quality 90) of 48 and 200 megapixels. Each run starts the program with the
// JPEG, waits for its window, then either
//   CloseAtOnce/<mp>        presses Ctrl+W at once: the image's block is not made yet and the close
//                           compresses it, as every close did before it was made in the background
//   CloseAfterReading/<mp>  waits while the user reads (the block is made in the background meanwhile), then
//                           presses Ctrl+W; target: at most 0.5 s at 48 MP, 0.8 s at 200 MP
// Every repetition starts in a folder of its own (each is the first close of a chart never seen before), so
// each also keeps the chart's place with its image. Beside them, the floor: writing and syncing state.data's size of bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_support.h"
#include "e2e/x_session.h"

using namespace petlehod;

namespace {

// A scanned chart of width x height: the 8000 x 6000 chart repeated.
Bytes ScanJpeg(int width, int height, const Bytes& chart) {
  return EncodeJpegRows({.quality = 90}, width, height, [&](int y, std::uint8_t* samples) {
    const std::uint8_t* row = chart.data() + static_cast<std::size_t>(y % kChartHeight) * kChartStride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + 3 * (x % kChartWidth);
      samples[3 * x] = p[2];
      samples[3 * x + 1] = p[1];
      samples[3 * x + 2] = p[0];
    }
  });
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Writes `size` bytes to a new file in `folder` and syncs it: what no save can beat.
double WriteAndSyncSeconds(const QString& folder, std::uint64_t size) {
  const std::string path = QFile::encodeName(QDir(folder).filePath("floor.data")).toStdString();
  std::vector<char> buffer(std::size_t{8} << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (std::uint64_t left = size; fd >= 0 && left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) break;
    left -= n;
  }
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  const double seconds = SecondsSince(start);
  ::unlink(path.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication app(argc, argv);
  XSession x;
  if (!x.Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const Bytes chart = MakeChart();
  QTemporaryDir images;
  struct Size {
    const char* name;
    int width, height;
    int reading_ms;  // long enough for the block to be made in the background on two cores
    QString path;
    std::unique_ptr<XSession> session;
  };
  std::vector<Size> sizes;
  sizes.push_back({"48", 8000, 6000, 8000, {}, {}});
  sizes.push_back({"200", 16000, 12500, 30000, {}, {}});
  for (Size& s : sizes) {
    s.path = QDir(images.path()).filePath(QString("scan%1.jpg").arg(s.name));
    if (!WriteBenchFile(QFile::encodeName(s.path).toStdString(), ScanJpeg(s.width, s.height, chart))) return 1;
  }

  std::map<std::string, std::uint64_t> state_sizes;
  for (Size& s : sizes) {
    for (const bool reading : {false, true}) {
      const std::string name = std::string(reading ? "CloseAfterReading/" : "CloseAtOnce/") + s.name;
      auto* b = benchmark::RegisterBenchmark(name.c_str(), [&s, &x, reading, &state_sizes, name](benchmark::State& state) {
        bool first = true;
        for (auto _ : state) {
          // CLOSE_BENCH_WRAPPER: a program to run it under (strace and its options, for one), words apart.
          const QStringList wrapper =
              qEnvironmentVariable("CLOSE_BENCH_WRAPPER").split(' ', Qt::SkipEmptyParts);
          const bool started = first ? x.StartProgram({s.path}, wrapper) : x.StartAgain({s.path}, wrapper);
          first = false;
          const QString window = started ? x.WaitForWindow(", 1\\.0$", 120000) : QString();
          if (window.isEmpty()) {
            state.SkipWithError("no window");
            return;
          }
          Sleep(reading ? s.reading_ms : 300);
          QElapsedTimer timer;
          timer.start();
          x.Key(window, "ctrl+w");
          const int code = x.WaitForExit(120000);
          state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
          if (code != 0) state.SkipWithError("the program did not end well");
          state_sizes[name] = static_cast<std::uint64_t>(QFileInfo(QDir(x.ProgramFolder()).filePath("state.data")).size());
        }
      });
      b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(4);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const Size& s : sizes) {
    const std::string after = std::string("CloseAfterReading/") + s.name;
    reporter.PrintRatio(after, std::string("CloseAtOnce/") + s.name, 0);
    const std::uint64_t size = state_sizes[after];
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
      best = std::min(best, WriteAndSyncSeconds(images.path(), size));
    std::printf("%s MP: state.data %.1f MB; writing and syncing as many bytes takes %.0f ms (best of 3)\n", s.name,
                size / 1e6, best * 1000);
  }
  std::printf("load average: ");
  std::fflush(stdout);
  std::system("cat /proc/loadavg");
  return 0;
}
