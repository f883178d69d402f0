// Leafing through a PDF chart in the real main window: the first page of a vector A4 chart drawn at 600 dpi
// until its first frame, and the next page after the user paused on a page (the page after it drawn ahead
// in the background meanwhile) against the next page at once (drawn when asked).
//
// FirstPage             TMainForm::OpenImageFile of the PDF and a first frame; target: at most 1.5 s
// NextPageAfterPause    Ctrl+PageDown once the page ahead is drawn, to its first frame; target: at most 100 ms
// NextPageAtOnce        Ctrl+PageDown straight after arriving on a page (nothing drawn ahead yet)
//
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "app/app_environment.h"
#include "app/main_form.h"
#include "bench_support.h"
#include "imageview/image_view.h"

using namespace petlehod;

namespace {

// An A4 chart of 40 x 55 cells with thick lines every 10 and a symbol in most cells, on every page.
void WriteVectorChart(const std::string& path, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* c = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    for (int i = 0; i <= 40; ++i) {
      cairo_set_line_width(c, i % 10 == 0 ? 1.2 : 0.3);
      cairo_move_to(c, 57 + i * 12, 80);
      cairo_line_to(c, 57 + i * 12, 80 + 55 * 12);
      cairo_stroke(c);
    }
    for (int j = 0; j <= 55; ++j) {
      cairo_set_line_width(c, j % 10 == 0 ? 1.2 : 0.3);
      cairo_move_to(c, 57, 80 + j * 12);
      cairo_line_to(c, 57 + 40 * 12, 80 + j * 12);
      cairo_stroke(c);
    }
    for (int k = 0; k < 40 * 55; ++k) {
      if ((k * 7 + page) % 5 == 0) continue;
      const double x = 57 + (k % 40) * 12 + 6, y = 80 + (k / 40) * 12 + 6;
      cairo_set_source_rgb(c, (k % 3) * 0.4, 0.3, 0.8 - (k % 2) * 0.5);
      cairo_arc(c, x, y, 3.5, 0, 6.2832);
      cairo_fill(c);
      cairo_set_source_rgb(c, 0, 0, 0);
    }
    cairo_show_page(c);
  }
  cairo_destroy(c);
  cairo_surface_destroy(surface);
}

void Paint(TMainForm& form) {
  form.ImageEnView1->viewport()->repaint();
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);
  QTemporaryDir folder;
  const QString pdf = QDir(folder.path()).filePath("chart.pdf");
  WriteVectorChart(QFile::encodeName(pdf).toStdString(), 12);

  TMainForm form(AppEnvironment{QDir(folder.path()).filePath("petlehod"), {}, {}});
  form.show();
  QApplication::processEvents();

  const auto first_page = [&](benchmark::State& state) {
    for (auto _ : state) {
      form.OpenImageFile(pdf);
      Paint(form);
    }
    state.counters["pages"] = form.PageCount();
  };
  // Back to the first page, then on to the next, again and again (each visit after the first comes back to
  // its place; the pages are drawn anew, as a chart's later pages keep no image).
  const auto next_page = [&](benchmark::State& state, bool pause) {
    for (auto _ : state) {
      state.PauseTiming();
      if (form.Page() + 1 >= form.PageCount()) form.OpenImageFile(pdf);
      if (pause) {
        QElapsedTimer waited;
        waited.start();
        while (!form.PageAheadReady() && waited.elapsed() < 30000)
          QApplication::processEvents(QEventLoop::AllEvents, 10);
      }
      state.ResumeTiming();
      form.NextPageAction->trigger();
      Paint(form);
    }
  };
  Configure(benchmark::RegisterBenchmark("FirstPage", first_page), 1, 5);
  Configure(benchmark::RegisterBenchmark("NextPageAfterPause", [&](auto& s) { next_page(s, true); }), 1, 5);
  Configure(benchmark::RegisterBenchmark("NextPageAtOnce", [&](auto& s) { next_page(s, false); }), 1, 5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
