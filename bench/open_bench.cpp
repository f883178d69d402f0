// Opening a large chart in the real main window, from OpenImageFile until the first frame is painted,
// against the decode alone.
//
// DecodeFromMemory   ReadJpeg of the file's bytes, already in memory
// DecodeImageFile    reading the file and decoding it, as the view's loader does
// OpenToFirstFrame   TMainForm::OpenImageFile (view reset, load, band, zoom indicator) and a synchronous
//                    repaint of the view; target: at most 1.3 x DecodeFromMemory
//
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "app/app_environment.h"
#include "app/main_form.h"
#include "bench_support.h"
#include "imageview/image_view.h"
#include "imaging/image_formats.h"
#include "imaging/readers.h"

using namespace petlehod;

int main(int argc, char** argv) {
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  const Bytes jpeg = EncodeChartJpeg(MakeChart());
  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath("chart.jpg");
  if (!WriteBenchFile(QFile::encodeName(path).toStdString(), jpeg)) return 1;
  std::printf("chart %d x %d, JPEG %zu bytes\n", kChartWidth, kChartHeight, jpeg.size());

  TMainForm form(AppEnvironment{QDir(folder.path()).filePath("petlehod"), {}});
  form.show();
  QApplication::processEvents();

  const auto from_memory = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!ReadJpeg(ByteSpan(jpeg.data(), jpeg.size()), out)) state.SkipWithError("ReadJpeg failed");
    }
  };
  const auto from_file = [&](benchmark::State& state) {
    const std::string native = QFile::encodeName(path).toStdString();
    for (auto _ : state) {
      Bitmap out;
      if (!DecodeImageFile(native, out)) state.SkipWithError("DecodeImageFile failed");
    }
  };
  const auto open_to_frame = [&](benchmark::State& state) {
    for (auto _ : state) {
      form.OpenImageFile(path);
      form.ImageEnView1->viewport()->repaint();
      if (form.ImageEnView1->IEBitmap().Width() != kChartWidth) state.SkipWithError("not opened");
    }
  };
  Configure(benchmark::RegisterBenchmark("DecodeFromMemory", from_memory), 3, 5);
  Configure(benchmark::RegisterBenchmark("DecodeImageFile", from_file), 3, 5);
  Configure(benchmark::RegisterBenchmark("OpenToFirstFrame", open_to_frame), 3, 5);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("OpenToFirstFrame", "DecodeFromMemory", 1.3);
  reporter.PrintRatio("OpenToFirstFrame", "DecodeImageFile", 0);
  return 0;
}
