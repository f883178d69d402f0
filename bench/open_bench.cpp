// Opening a large chart in the real main window, from OpenImageFile until the first frame is painted,
// against the decode alone; and what a chart's place costs and saves.
//
// DecodeFromMemory   ReadJpeg of the file's bytes, already in memory
// DecodeImageFile    reading the file and decoding it, as the view's loader does
// OpenToFirstFrame   TMainForm::OpenImageFile of a chart never seen (view reset, load, band, zoom indicator)
//                    and a synchronous repaint of the view, at 100 %: the rows in view come first from the
//                    full decoding on the other core; target: at most 0.25 x DecodeFromMemory (1.3 x while
//                    the whole image was decoded first)
// Fingerprint        the file's XXH3 fingerprint; target: at most 0.1 x DecodeImageFile
// SaveStateOnly      what closing wrote before places: state.data and the settings
// SaveWithPlace      what closing writes now, the chart's image already kept with its place (the small part
//                    rewritten); target: at most 1.1 x SaveStateOnly
// ResumeFromPlace    OpenImageFile of a chart with a place (its kept image) and a first frame; target: at
//                    most 0.6 x OpenToFirstFrame
// SwitchChartBefore  opening another chart while one is shown (the save, OpenImageFile, a first frame), the
//                    shown chart's image compressed by the save, as before its block was kept
// SwitchChart        the same with the shown chart's block made in the background while it was read;
//                    target: at most 0.4 x SwitchChartBefore
// (two scanned charts of 48 MP, both with places, shown in turn)
//
// A large JPEG's first frame, from the decoder's reduced decode while the full image is decoded on the
// other core, at the zoom that fits the chart into the window's view:
// FirstFrameAtFit48MP    ImageIO::LoadFromFile of the 48-MP chart (8000 x 6000, q90) at its fit zoom and a
//                        synchronous repaint; target: at most 0.25 x DecodeFromMemory
// FullImageAtFit48MP     the same until the full image has replaced the first frame (for information:
//                        what the two steps cost the full image against DecodeFromMemory)
// DecodeProgressive48MP  ReadJpeg of the 48-MP chart encoded progressive (libjpeg's own scan script)
// FirstFrameAtFitProgressive48MP  as FirstFrameAtFit48MP of that file, whose DC scans alone are read for
//                        the first frame; target: at most 0.25 x DecodeProgressive48MP
// DecodeFromMemory200MP  ReadJpeg of a 200-MP chart (16330 x 12248, q90: the chart repeated)
// FirstFrameAtFit200MP   as FirstFrameAtFit48MP; target: at most 0.25 x DecodeFromMemory200MP
// FullImageAtFit200MP    as FullImageAtFit48MP
// OpenToFirstFrame200MP  OpenToFirstFrame of the 200-MP chart (at 100 %, the rows in view first from the full
//                        decoding itself); target: at most 0.25 x DecodeFromMemory200MP
// The CPU column is the window's thread alone: the full decoding's thread is not in it.
//
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_environment.h"
#include "app/main_form.h"
#include "chart/zoom_rules.h"
#include "imageview/image_io.h"
#include "bench_support.h"
#include "imageview/image_view.h"
#include "imaging/image_formats.h"
#include "imaging/readers.h"
#include "persistence/fingerprint.h"

using namespace petlehod;

int main(int argc, char** argv) {
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  const Bytes jpeg = EncodeChartJpeg(MakeChart());
  QTemporaryDir folder, with_place;
  const QString path = QDir(folder.path()).filePath("chart.jpg");
  const std::string native = QFile::encodeName(path).toStdString();
  if (!WriteBenchFile(native, jpeg)) return 1;
  std::printf("chart %d x %d, JPEG %zu bytes\n", kChartWidth, kChartHeight, jpeg.size());

  // A window that never saw the chart, and one whose chart has a place (its image kept by a first save).
  TMainForm form(AppEnvironment{QDir(folder.path()).filePath("petlehod"), {}, {}});
  form.show();
  TMainForm known(AppEnvironment{QDir(with_place.path()).filePath("petlehod"), {path}, {}});
  known.show();
  QApplication::processEvents();
  known.SaveViewState();

  const auto from_memory = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!ReadJpeg(ByteSpan(jpeg.data(), jpeg.size()), out)) state.SkipWithError("ReadJpeg failed");
    }
  };
  const auto from_file = [&](benchmark::State& state) {
    for (auto _ : state) {
      Bitmap out;
      if (!DecodeImageFile(native, out)) state.SkipWithError("DecodeImageFile failed");
    }
  };
  const auto open_to_frame = [&](TMainForm& window, benchmark::State& state) {
    for (auto _ : state) {
      window.OpenImageFile(path);
      window.ImageEnView1->viewport()->repaint();
      if (window.ImageEnView1->IEBitmap().Width() != kChartWidth) state.SkipWithError("not opened");
    }
  };
  const auto fingerprint = [&](benchmark::State& state) {
    for (auto _ : state) {
      if (!FingerprintOfFile(native)) state.SkipWithError("no fingerprint");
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
  Configure(benchmark::RegisterBenchmark("DecodeFromMemory", from_memory), 3, 5);
  Configure(benchmark::RegisterBenchmark("DecodeImageFile", from_file), 3, 5);
  Configure(benchmark::RegisterBenchmark("OpenToFirstFrame", [&](auto& s) { open_to_frame(form, s); }), 3, 5);
  Configure(benchmark::RegisterBenchmark("Fingerprint", fingerprint), 5, 5);
  Configure(benchmark::RegisterBenchmark("SaveStateOnly", save_state_only), 1, 5);
  Configure(benchmark::RegisterBenchmark("SaveWithPlace", save_with_place), 1, 5);
  Configure(benchmark::RegisterBenchmark("ResumeFromPlace", [&](auto& s) { open_to_frame(known, s); }), 3, 5);

  // Two scanned charts (different JPEGs of the same chart) with places, shown in turn in one window.
  const QString other = QDir(folder.path()).filePath("other.jpg");
  {
    Bytes chart = MakeChart();
    chart[0] ^= 0xFF;  // another picture, another fingerprint
    if (!WriteBenchFile(QFile::encodeName(other).toStdString(), EncodeChartJpeg(chart))) return 1;
  }
  QTemporaryDir switching;
  TMainForm shown(AppEnvironment{QDir(switching.path()).filePath("petlehod"), {path}, {}});
  shown.show();
  QApplication::processEvents();
  shown.SaveViewState();
  shown.OpenImageFile(other);
  shown.ImageEnView1->viewport()->repaint();
  shown.SaveViewState();
  bool at_other = true;
  // The user reads the chart shown: its block is made in the background meanwhile (after its first paint).
  const auto read_a_while = [&] {
    ImageView& view = *shown.ImageEnView1;
    const std::uint64_t generation = view.ShownChart().ImageGeneration();
    for (int i = 0; i < 6000; ++i) {
      QApplication::processEvents();
      if (view.KeptBlock().Compressed(generation)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const auto switch_chart = [&](benchmark::State& state, bool kept) {
    for (auto _ : state) {
      state.PauseTiming();
      read_a_while();
      if (!kept) shown.ImageEnView1->KeptBlock().Drop();  // the save compresses it all
      state.ResumeTiming();
      shown.SaveViewState();
      at_other = !at_other;
      shown.OpenImageFile(at_other ? other : path);
      shown.ImageEnView1->viewport()->repaint();
      if (shown.ImageEnView1->IEBitmap().Width() != kChartWidth) state.SkipWithError("not opened");
    }
  };
  Configure(benchmark::RegisterBenchmark("SwitchChartBefore", [&](auto& s) { switch_chart(s, false); }), 1, 5);
  Configure(benchmark::RegisterBenchmark("SwitchChart", [&](auto& s) { switch_chart(s, true); }), 1, 5);

  // The first frame of a large JPEG, at the zoom that fits it: the chart of 48 MP, and one of 200 MP (the
  // chart repeated, encoded as the scanner's).
  constexpr int kLargeWidth = 16330, kLargeHeight = 12248;
  const QString large_path = QDir(folder.path()).filePath("large.jpg");
  Bytes large;
  {
    const Bytes chart = MakeChart();
    large = EncodeJpegRows({.input_space = JCS_EXT_BGR, .quality = 90}, kLargeWidth, kLargeHeight,
                           [&](int y, std::uint8_t* samples) {
                             const std::uint8_t* from = chart.data() + kChartStride * (y % kChartHeight);
                             for (int x = 0; x < kLargeWidth; x += kChartWidth) {
                               const int n = std::min(kChartWidth, kLargeWidth - x);
                               std::memcpy(samples + static_cast<std::size_t>(x) * 3, from,
                                           static_cast<std::size_t>(n) * 3);
                             }
                           });
  }
  if (!WriteBenchFile(QFile::encodeName(large_path).toStdString(), large)) return 1;
  std::printf("large chart %d x %d, JPEG %zu bytes\n", kLargeWidth, kLargeHeight, large.size());
  const QString progressive_path = QDir(folder.path()).filePath("progressive.jpg");
  Bytes progressive;
  {
    const Bytes chart = MakeChart();
    progressive = EncodeJpegRows({.input_space = JCS_EXT_BGR, .progressive = true, .quality = 90}, kChartWidth,
                                 kChartHeight, [&](int y, std::uint8_t* samples) {
                                   std::memcpy(samples, chart.data() + kChartStride * y, kChartStride);
                                 });
  }
  if (!WriteBenchFile(QFile::encodeName(progressive_path).toStdString(), progressive)) return 1;
  std::printf("progressive chart, JPEG %zu bytes\n", progressive.size());
  ImageView& view = *form.ImageEnView1;
  const auto at_fit = [&](benchmark::State& state, const QString& file, int width, int height, bool whole) {
    const double fit = FitZoom(view.width(), view.height(), ViewGeometry::kFrameWidth, width, height);
    for (auto _ : state) {
      state.PauseTiming();
      view.ResetState();  // the decoding of the round before stops
      state.ResumeTiming();
      view.IO().LoadFromFile(file, -1, fit);
      view.Fit();
      if (whole) view.FinishImage();
      view.viewport()->repaint();
      if (view.IEBitmap().Width() != width) state.SkipWithError("not opened");
      if (!whole && !view.ShownChart().ImagePending()) state.SkipWithError("decoded whole at once");
    }
    state.counters["zoom %"] = fit;
  };
  const auto decode_bytes = [&](benchmark::State& state, const Bytes* file) {
    for (auto _ : state) {
      Bitmap out;
      if (!ReadJpeg(ByteSpan(file->data(), file->size()), out)) state.SkipWithError("ReadJpeg failed");
    }
  };
  Configure(benchmark::RegisterBenchmark(
                "FirstFrameAtFit48MP", [&](auto& s) { at_fit(s, path, kChartWidth, kChartHeight, false); }),
            3, 5);
  Configure(benchmark::RegisterBenchmark(
                "FullImageAtFit48MP", [&](auto& s) { at_fit(s, path, kChartWidth, kChartHeight, true); }),
            3, 5);
  Configure(benchmark::RegisterBenchmark("DecodeProgressive48MP", decode_bytes, &progressive), 3, 5);
  Configure(benchmark::RegisterBenchmark("FirstFrameAtFitProgressive48MP",
                                         [&](auto& s) {
                                           at_fit(s, progressive_path, kChartWidth, kChartHeight, false);
                                         }),
            3, 5);
  Configure(benchmark::RegisterBenchmark("DecodeFromMemory200MP", decode_bytes, &large), 1, 5);
  Configure(benchmark::RegisterBenchmark(
                "FirstFrameAtFit200MP",
                [&](auto& s) { at_fit(s, large_path, kLargeWidth, kLargeHeight, false); }),
            1, 5);
  Configure(benchmark::RegisterBenchmark("OpenToFirstFrame200MP",
                                         [&](benchmark::State& state) {
                                           for (auto _ : state) {
                                             state.PauseTiming();
                                             view.ResetState();  // the decoding of the round before stops
                                             state.ResumeTiming();
                                             form.OpenImageFile(large_path);
                                             view.viewport()->repaint();
                                             if (view.IEBitmap().Width() != kLargeWidth) {
                                               state.SkipWithError("not opened");
                                             }
                                           }
                                         }),
            1, 5);
  Configure(benchmark::RegisterBenchmark(
                "FullImageAtFit200MP", [&](auto& s) { at_fit(s, large_path, kLargeWidth, kLargeHeight, true); }),
            1, 5);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("OpenToFirstFrame", "DecodeFromMemory", 0.25);
  reporter.PrintRatio("OpenToFirstFrame", "DecodeImageFile", 0);
  reporter.PrintRatio("Fingerprint", "DecodeImageFile", 0.1);
  reporter.PrintRatio("SaveWithPlace", "SaveStateOnly", 1.1);
  reporter.PrintRatio("ResumeFromPlace", "OpenToFirstFrame", 0.6);
  reporter.PrintRatio("SwitchChart", "SwitchChartBefore", 0.4);
  reporter.PrintRatio("FirstFrameAtFit48MP", "DecodeFromMemory", 0.25);
  reporter.PrintRatio("FullImageAtFit48MP", "DecodeFromMemory", 0);
  reporter.PrintRatio("FirstFrameAtFitProgressive48MP", "DecodeProgressive48MP", 0.25);
  reporter.PrintRatio("FirstFrameAtFit200MP", "DecodeFromMemory200MP", 0.25);
  reporter.PrintRatio("FullImageAtFit200MP", "DecodeFromMemory200MP", 0);
  reporter.PrintRatio("OpenToFirstFrame200MP", "DecodeFromMemory200MP", 0.25);
  std::printf("load average: ");
  std::fflush(stdout);
  std::system("cat /proc/loadavg");
  return 0;
}
