// Places per chart on the 48-megapixel chart (a JPEG of quality 90), in the real main window.
//
// Fingerprint          the file's XXH3 fingerprint; target: at most 0.1 x DecodeImageFile
// DecodeImageFile      reading the file and decoding it
// SaveStateOnly        what closing wrote before places: state.data and the settings
// SaveWithPlace        what closing writes now, the chart's image already kept with its place (the small
//                      part rewritten); target: at most 1.1 x SaveStateOnly
// OpenFresh            OpenImageFile of a chart never seen (decode) and a first frame
// ResumeFromPlace      OpenImageFile of a chart with a place (its kept image) and a first frame; target: at
//                      most 0.6 x OpenFresh
//
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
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
#include "persistence/fingerprint.h"

using namespace petlehod;

int main(int argc, char** argv) {
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  const Bytes jpeg = EncodeChartJpeg(MakeChart());
  QTemporaryDir images, with_place, fresh;
  const QString path = QDir(images.path()).filePath("chart.jpg");
  if (!WriteBenchFile(QFile::encodeName(path).toStdString(), jpeg)) return 1;
  const std::string native = QFile::encodeName(path).toStdString();
  std::printf("chart %d x %d, JPEG %zu bytes\n", kChartWidth, kChartHeight, jpeg.size());

  // One window whose chart has a place (its image kept by a first save), one that never saw the chart.
  TMainForm known(AppEnvironment{QDir(with_place.path()).filePath("petlehod"), {path}});
  known.show();
  QApplication::processEvents();
  known.SaveViewState();
  TMainForm unknown(AppEnvironment{QDir(fresh.path()).filePath("petlehod"), {}});
  unknown.show();
  QApplication::processEvents();

  const auto fingerprint = [&](benchmark::State& state) {
    for (auto _ : state) {
      if (!FingerprintOfFile(native)) state.SkipWithError("no fingerprint");
    }
  };
  const auto decode = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!DecodeImageFile(native, out)) state.SkipWithError("DecodeImageFile failed");
    }
  };
  const auto save_state_only = [&](benchmark::State& state) {
    for (auto _ : state) {
      known.ImageEnView1->SaveState(known.FFilename);
      known.SaveSettings();
    }
  };
  const auto save_with_place = [&](benchmark::State& state) {
    for (auto _ : state)
      known.SaveViewState();
  };
  const auto open = [&](TMainForm& form, benchmark::State& state) {
    for (auto _ : state) {
      form.OpenImageFile(path);
      form.ImageEnView1->viewport()->repaint();
      if (form.ImageEnView1->IEBitmap().Width() != kChartWidth) state.SkipWithError("not opened");
    }
  };
  Configure(benchmark::RegisterBenchmark("Fingerprint", fingerprint), 5, 5);
  Configure(benchmark::RegisterBenchmark("DecodeImageFile", decode), 3, 5);
  Configure(benchmark::RegisterBenchmark("SaveStateOnly", save_state_only), 1, 5);
  Configure(benchmark::RegisterBenchmark("SaveWithPlace", save_with_place), 1, 5);
  Configure(benchmark::RegisterBenchmark("OpenFresh", [&](benchmark::State& s) { open(unknown, s); }), 3, 5);
  Configure(benchmark::RegisterBenchmark("ResumeFromPlace", [&](benchmark::State& s) { open(known, s); }), 3,
            5);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("Fingerprint", "DecodeImageFile", 0.1);
  reporter.PrintRatio("SaveWithPlace", "SaveStateOnly", 1.1);
  reporter.PrintRatio("ResumeFromPlace", "OpenFresh", 0.6);
  return 0;
}
