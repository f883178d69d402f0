// The cost of saving the settings, which runs after every recognised key: ten rewrites of the settings
// file, each an open, a read, a new file written beside it and a rename.
//
// SaveSettings            TMainForm::SaveSettings after the band moved by a key: ten values, two of them
//                         changed; target: well under 1 ms
// SaveSettingsAllChanged  the window moved and resized and the band changed: nine values changed
// WriteIntSetting         one value that changes
// ReadIntSetting          one value
//
// A value that the file already holds costs an open and a read; a changed one also a new file and a rename,
// and on ext4 the rename starts writing the new content out.
//
// The file lies in a temporary folder, or in the folder named by PETLEHOD_BENCH_DIR (to measure on the disk
// that the program's folder lies on). The window runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

#include "app/app_environment.h"
#include "app/main_form.h"
#include "imageview/image_view.h"

using namespace petlehod;

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const QString parent = qEnvironmentVariable("PETLEHOD_BENCH_DIR", QDir::tempPath());
  QTemporaryDir folder(QDir(parent).filePath("settings-bench-XXXXXX"));
  if (!folder.isValid()) {
    std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(parent));
    return 1;
  }
  TMainForm form(AppEnvironment{QDir(folder.path()).filePath("petlehod"), {}, {}});
  form.show();
  QImage chart(1000, 1200, QImage::Format_RGB32);
  chart.fill(Qt::white);
  const QString chart_path = QDir(folder.path()).filePath("chart.png");
  chart.save(chart_path);
  form.OpenImageFile(chart_path);
  QApplication::processEvents();
  const SettingsHelper& settings = form.Settings();
  std::printf("settings file %s\n", qPrintable(settings.SettingsFileName()));

  const auto save_settings = [&](benchmark::State& state) {
    int row = 0;
    for (auto _ : state) {
      // The band moves down by its height, as the Down key moves it: "y1" and "y2" change.
      form.ImageEnView1->Select(0, row, 999, row + 33);
      form.SaveSettings();
      row = (row + 33) % 990;
    }
    if (form.ImageEnView1->SelY1() == form.ImageEnView1->SelY2()) state.SkipWithError("no band");
  };
  const auto save_all_changed = [&](benchmark::State& state) {
    int step = 0;
    for (auto _ : state) {
      // The window and the band both move: nine of the ten values change (one monitor: "monitor" cannot).
      state.PauseTiming();
      ++step;
      form.setGeometry(100 + step % 2, 100 + step % 2, 700 + step % 2, 400 + step % 2);
      form.ImageEnView1->Select(step % 2, step % 2, 900 + step % 2, 30 + step % 2);
      state.ResumeTiming();
      form.SaveSettings();
    }
  };
  const auto write_one = [&](benchmark::State& state) {
    int value = 0;
    for (auto _ : state)
      settings.WriteIntSetting({}, "selection", "y1", value++);
  };
  const auto read_one = [&](benchmark::State& state) {
    for (auto _ : state)
      benchmark::DoNotOptimize(settings.ReadIntSetting({}, "selection", "y1", 0));
  };
  for (auto* b : {benchmark::RegisterBenchmark("SaveSettings", save_settings),
                  benchmark::RegisterBenchmark("SaveSettingsAllChanged", save_all_changed),
                  benchmark::RegisterBenchmark("WriteIntSetting", write_one),
                  benchmark::RegisterBenchmark("ReadIntSetting", read_one)}) {
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
