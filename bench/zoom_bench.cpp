// Drawing the 8000 x 6000 chart at zooms other than 100 %, in a 1920 x 1080 view.
//
// Repaint/Z: a full repaint of the view's 1920 x 1080 client area at zoom Z with no rendered tiles kept,
// everything from the Bitmap to the pixels handed to Qt (Lanczos-3 tiles on both cores, the drawing into
// the window, the band's shading and outline on top).
// RepaintView/37.5: the same for the whole view, its frame and scroll bars too. The view shows the middle of
// the chart, the same region as the reference measurements take. Resample/Z: the resampler alone on the same
// 1920 x 1080 frame, on one core (for information). Vips/Z (built with -DPETLEHOD_BENCH_WITH_VIPS=ON):
// libvips's Lanczos-3 of the same region, extract_area
// + vips_resize(kernel lanczos3, gap 0) + write to memory, operation cache off, VIPS_CONCURRENCY threads
// (set it to 2). libvips enlarges with its bicubic affine whatever the kernel.
// WheelStep: one step of the mouse wheel (15 % of the client height) at 37.5 %, from a view whose own
// screen is rendered and nothing else: the shown pixels move, the new strip is rendered and drawn, the
// vertical scroll bar is drawn anew.
//
// VipsFit/M: libvips's fit frame of the same M-megapixel chart, the whole image resized to the fit with its
// default gap (a box shrink, then Lanczos-3).
// Repaint/Z draws from the chart's reduced levels (built before it runs) where the zoom takes one.
// FitFrame/M: the full repaint at the zoom that fits the whole of an M-megapixel chart (the 8000 x 6000
// chart repeated to 4000 x 3000, 8000 x 6000, 11548 x 8661 and 16330 x 12248) into the view, drawn from
// its levels: the frame the user first sees, from a coarser level where its own would take longer than
// the view's frame budget (coarse_first = 1), its tiles then refined on other threads; FitFrameRefined/M
// until the refined frame is drawn too; FitFrameExact/M the frame drawn at once as it should be, whatever
// the time; FitFrameDirect/M the exact frame drawn from the image itself, as the view does until the
// levels are ready. Repaint/Z always draws the exact frame at once. Walk/S: on an S x S chart (30000 x 30000 too), after the levels: fit, then the zooms 6.25, 12.5,
// 25, 37.5, 50, 100 and 250 % each drawn, then a wheel step; reports the slowest frame (worst_ms).
//
// Targets: FitFrame/M at most 8 ms for every size, Repaint/Z at most 16.7 ms at every zoom;
// Repaint/Z below Vips/Z with 2 threads, and at most a quarter of Pillow's time for the frame
// (bench/pillow_frame.py, a separate run on the chart this program writes with --write_chart=FILE);
// WheelStep at most 0.3 x Repaint/37.5 (the wheel step also redraws a scroll bar, which the client area's
// repaint does not; RepaintView/37.5 is the like-for-like comparison).
// glib names a member "signals", which Qt defines as a keyword: libvips comes first.
#ifdef PETLEHOD_BENCH_WITH_VIPS
#include <vips/vips.h>
#endif

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.h"
#include "tiled_chart.h"
#include "imageview/image_view.h"
#include "imaging/reduced_levels.h"
#include "imaging/resample.h"
#include "support/test_helpers.h"

using namespace petlehod;

namespace {

// The frame budget that draws every frame exactly at once, never a coarser one first.
constexpr double kExact = std::numeric_limits<double>::infinity();
constexpr int kClientWidth = 1920;
constexpr int kClientHeight = 1080;
const double kZooms[] = {25, 37.5, 50, 250};

std::string Name(const char* what, double zoom) {
  char text[64];
  std::snprintf(text, sizeof text, "%s/%g", what, zoom);
  return text;
}

// The region of the chart a 1920 x 1080 frame shows at `zoom`, centred as the reference scripts take it.
struct Region {
  int x, y, w, h;
};
Region CentredRegion(double zoom) {
  const int w = static_cast<int>(std::lround(kClientWidth * 100.0 / zoom));
  const int h = static_cast<int>(std::lround(kClientHeight * 100.0 / zoom));
  return {(kChartWidth - w) / 2, (kChartHeight - h) / 2, w, h};
}

void ShowCentred(ImageView& view, double zoom) {
  view.SetZoom(zoom);
  const Region r = CentredRegion(zoom);
  view.SetViewX(static_cast<int>(std::lround(r.x * zoom / 100.0)));
  view.SetViewY(static_cast<int>(std::lround(r.y * zoom / 100.0)));
  // The band across the middle of the view, the shading over the rest.
  const int top = static_cast<int>(view.Geometry().ClientToImageY(kClientHeight / 2));
  const int left = static_cast<int>(view.Geometry().ClientToImageX(0));
  view.Select(left, top, left + static_cast<int>(kClientWidth * 100.0 / zoom), top + 33);
  QApplication::processEvents();
}

void Wheel(QWidget* port, int delta) {
  const QPointF at(kClientWidth / 2.0, kClientHeight / 2.0);
  QWheelEvent event(at, port->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(port, &event);
}

// Shows `image` fitted, its levels built (or not), the band across the view.
void ShowFitted(ImageView& view, Bitmap&& image, bool levels) {
  view.SetBitmap(std::move(image));
  if (levels) {
    view.Levels().Wait();
  } else {
    view.Levels().Cancel();
  }
  view.Fit();
  view.Select(0, view.IEBitmap().Height() / 2, view.IEBitmap().Width(), view.IEBitmap().Height() / 2 + 33);
  QApplication::processEvents();
}

double RepaintMs(QWidget* port) {
  const auto start = std::chrono::steady_clock::now();
  port->repaint();
  return SecondsSince(start) * 1e3;
}


// --psnr (alone): the frames drawn from the levels against the exact Lanczos-3 of the whole image, at 25, 12.5 and
// 6.25 % and at the zoom that fits each chart into a 1920 x 1080 view; the middle of the zoomed image, up
// to 1920 x 1080 of it. The same for the quick frame drawn first while its own takes too long (the next
// coarser level with the tent kernel).
#ifdef PETLEHOD_BENCH_WITH_VIPS
// A libvips image over the 24-bit bitmap's pixels.
VipsImage* VipsOf(const Bitmap& bitmap) {
  return vips_image_new_from_memory(bitmap.Row(0), bitmap.ByteSize(), bitmap.Width(), bitmap.Height(), 3,
                                    VIPS_FORMAT_UCHAR);
}

// Computes `out` into memory, as a frame would be, and lets go of both.
void WriteToMemory(VipsImage* out) {
  std::size_t length = 0;
  g_free(vips_image_write_to_memory(out, &length));
  g_object_unref(out);
}
#endif

// ResampleLanczos3 for the best instruction set.
void Lanczos3(const Bitmap& src, double scale, int x, int y, int w, int h, std::uint32_t* dst,
              std::ptrdiff_t dst_stride, std::uint32_t background) {
  ResampleLanczos3(src, scale, x, y, w, h, dst, dst_stride, background);
}

void PrintPsnr(const Bitmap& chart) {
  struct Size {
    int megapixels, width, height;
  };
  for (const Size size : {Size{12, 4000, 3000}, Size{48, 8000, 6000}, Size{100, 11548, 8661},
                          Size{200, 16330, 12248}}) {
    const Bitmap image = TiledChart(chart, size.width, size.height);
    const ReducedLevels levels = ReducedLevels::Build(image, 1920, 1080, 2);
    const double fit = std::min(1920.0 / size.width, 1080.0 / size.height);
    for (const double scale : {0.25, 0.125, 0.0625, fit}) {
      const int zw = static_cast<int>(std::lround(size.width * scale));
      const int zh = static_cast<int>(std::lround(size.height * scale));
      const int w = std::min(zw, kClientWidth), h = std::min(zh, kClientHeight);
      const int x = (zw - w) / 2, y = (zh - h) / 2;
      std::vector<std::uint32_t> exact(static_cast<std::size_t>(w) * h), drawn(exact.size());
      ResampleLanczos3(image, scale, x, y, w, h, exact.data(), w, 0);
      // The PSNR of the frame drawn from `level` (null: the image itself) against the exact one; a quick
      // frame is drawn with the tent kernel.
      const auto psnr = [&](const ReducedLevels::Level* level, bool quick) {
        if (level == nullptr) return std::string("the image itself");
        (quick ? ResampleTent : Lanczos3)(level->bitmap, std::ldexp(scale, level->shift), x, y, w, h, drawn.data(),
                                          w, 0);
        char text[64];
        std::snprintf(text, sizeof text, "level 1/%d, PSNR %.2f dB", 1 << level->shift, WordsPsnr(exact, drawn));
        return std::string(text);
      };
      std::printf("%3d MP at %7.4f %% over %d x %d: %s; first drawn while it is too slow: %s\n", size.megapixels,
                  scale * 100, w, h, psnr(levels.For(scale), false).c_str(),
                  levels.StandIn(scale) != nullptr ? psnr(levels.StandIn(scale), true).c_str() : "nothing else");
      std::fflush(stdout);
    }
  }
}

bool WriteChart(const char* path) {
  const Bytes chart = MakeChart();
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(chart.data(), 1, chart.size(), file) == chart.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  // --write_chart=FILE: the chart as raw BGR rows for the reference scripts, and nothing else.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--write_chart=", 0) == 0) {
      const bool ok = WriteChart(arg.substr(14).c_str());
      std::printf("%s %s (%d x %d, %zu-byte rows)\n", ok ? "wrote" : "could not write", arg.c_str() + 14,
                  kChartWidth, kChartHeight, kChartStride);
      return ok ? 0 : 1;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--psnr") {
      Bitmap chart;
      chart.Allocate(kChartWidth, kChartHeight, PixelFormat::ie24RGB);
      DrawChart(chart.Row(0));
      PrintPsnr(chart);
      return 0;
    }
  }
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  Bitmap chart;
  chart.Allocate(kChartWidth, kChartHeight, PixelFormat::ie24RGB);
  DrawChart(chart.Row(0));

  Chart shown;
  ImageView view(shown);
  view.SetSelectionOptions({iesoSizeable, iesoMoveable, iesoMarkOuter, iesoCanScroll,
                            iesoDisableOneClickDeselect, iesoDisableNewSelection});
  // The wheel as the main window sets it: it scrolls by 15 % of the view (the view's own default zooms).
  view.MouseWheelParams().Action = TIEMouseWheelParams::iemwVScroll;
  view.MouseWheelParams().Variation = TIEMouseWheelParams::iemwPercentage;
  view.MouseWheelParams().Value = 15;
  Bitmap original;  // for the charts of other sizes
  original.Allocate(kChartWidth, kChartHeight, PixelFormat::ie24RGB);
  std::memcpy(original.Row(0), chart.Row(0), chart.ByteSize());
  view.SetBitmap(std::move(chart));
  view.Levels().Wait();
  view.show();
  // The outer size that leaves a 1920 x 1080 client area beside both scroll bars.
  view.resize(kClientWidth + 4, kClientHeight + 4);
  QApplication::processEvents();
  view.resize(view.width() + kClientWidth - view.ClientWidth(),
              view.height() + kClientHeight - view.ClientHeight());
  QApplication::processEvents();
  QWidget* port = view.viewport();
  const std::shared_ptr<const Bitmap> shown_chart = shown.SharedImage();
  const Bitmap& bitmap = *shown_chart;

  for (const double zoom : kZooms) {
    const std::string repaint = Name("Repaint", zoom);
    benchmark::RegisterBenchmark(repaint.c_str(),
                                 [&view, port, zoom](benchmark::State& state) {
                                   ShowCentred(view, zoom);
                                   view.SetFrameBudget(kExact);
                                   for (auto _ : state) {
                                     view.DropRenderedTiles();
                                     port->update();
                                     QApplication::processEvents();
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(20)
        ->Repetitions(5);

    benchmark::RegisterBenchmark(
        Name("Resample", zoom).c_str(),
        [&bitmap, zoom](benchmark::State& state) {
          const Region r = CentredRegion(zoom);
          std::vector<std::uint32_t> frame(static_cast<std::size_t>(kClientWidth) * kClientHeight);
          const int x = static_cast<int>(std::lround(r.x * zoom / 100.0));
          const int y = static_cast<int>(std::lround(r.y * zoom / 100.0));
          for (auto _ : state) {
            ResampleLanczos3(bitmap, zoom / 100.0, x, y, kClientWidth, kClientHeight, frame.data(),
                             kClientWidth, 0);
            benchmark::DoNotOptimize(frame.data());
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10)
        ->Repetitions(3);

#ifdef PETLEHOD_BENCH_WITH_VIPS
    benchmark::RegisterBenchmark(
        Name("Vips", zoom).c_str(),
        [&bitmap, zoom](benchmark::State& state) {
          VipsImage* source = VipsOf(bitmap);
          const Region r = CentredRegion(zoom);
          for (auto _ : state) {
            VipsImage *crop = nullptr, *out = nullptr;
            if (vips_extract_area(source, &crop, r.x, r.y, r.w, r.h, nullptr) ||
                vips_resize(crop, &out, zoom / 100.0, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr)) {
              state.SkipWithError(vips_error_buffer());
              break;
            }
            WriteToMemory(out);
            g_object_unref(crop);
          }
          g_object_unref(source);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10)
        ->Repetitions(5);
#endif
  }

  benchmark::RegisterBenchmark(
      "RepaintView/37.5",
      [&view, port](benchmark::State& state) {
        ShowCentred(view, 37.5);
        for (auto _ : state) {
          view.DropRenderedTiles();
          view.update();  // the frame; the children are opaque and marked on their own
          port->update();
          view.horizontalScrollBar()->update();
          view.verticalScrollBar()->update();
          QApplication::processEvents();
        }
      })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20)
      ->Repetitions(5);

  benchmark::RegisterBenchmark("WheelStep/37.5",
                               [&view, port](benchmark::State& state) {
                                 ShowCentred(view, 37.5);
                                 const int start = view.ViewY() - 400;
                                 int stepped = 0;
                                 for (auto _ : state) {
                                   state.PauseTiming();
                                   view.SetViewY(start);
                                   view.DropRenderedTiles();
                                   port->repaint();
                                   view.FinishRefinement();  // the screen as it should be, nothing else
                                   QApplication::processEvents();
                                   state.ResumeTiming();
                                   Wheel(port, -120);
                                   QApplication::processEvents();
                                   stepped = view.ViewY() - start;
                                 }
                                 state.counters["step_px"] = stepped;
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20)
      ->Repetitions(5);

  struct Size {
    int megapixels, width, height;
  };
  for (const Size size : {Size{12, 4000, 3000}, Size{48, 8000, 6000}, Size{100, 11548, 8661},
                          Size{200, 16330, 12248}}) {
    enum class Fit { kFirst, kRefined, kExact, kDirect };
    for (const Fit fit : {Fit::kFirst, Fit::kRefined, Fit::kExact, Fit::kDirect}) {
      const char* names[] = {"FitFrame", "FitFrameRefined", "FitFrameExact", "FitFrameDirect"};
      benchmark::RegisterBenchmark(
          Name(names[static_cast<int>(fit)], size.megapixels).c_str(),
          [&view, &original, port, size, fit](benchmark::State& state) {
            ShowFitted(view, TiledChart(original, size.width, size.height), fit != Fit::kDirect);
            view.SetFrameBudget(fit == Fit::kFirst || fit == Fit::kRefined ? ImageView::kDefaultFrameBudgetMs
                                                                          : kExact);
            bool coarse = false;
            for (auto _ : state) {
              state.PauseTiming();  // a refinement dropped waits for the tiles being rendered
              view.DropRenderedTiles();
              state.ResumeTiming();
              port->repaint();
              coarse = view.Refining();
              if (fit == Fit::kRefined) {
                view.FinishRefinement();
                QApplication::processEvents();
              }
            }
            view.DropRenderedTiles();
            state.counters["zoom_pct"] = view.ZoomX();
            state.counters["coarse_first"] = coarse;
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(fit == Fit::kDirect ? 5 : 20)
          ->Repetitions(5);
    }
  }
#ifdef PETLEHOD_BENCH_WITH_VIPS
  for (const Size size : {Size{12, 4000, 3000}, Size{48, 8000, 6000}, Size{100, 11548, 8661},
                          Size{200, 16330, 12248}}) {
    benchmark::RegisterBenchmark(
        Name("VipsFit", size.megapixels).c_str(),
        [&original, size](benchmark::State& state) {
          const Bitmap image = TiledChart(original, size.width, size.height);
          VipsImage* source = VipsOf(image);
          const double fit = std::min(static_cast<double>(kClientWidth) / size.width,
                                      static_cast<double>(kClientHeight) / size.height);
          for (auto _ : state) {
            VipsImage* out = nullptr;
            // Its default gap: a box shrink first, then Lanczos-3, as libvips reduces large images.
            if (vips_resize(source, &out, fit, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)) {
              state.SkipWithError(vips_error_buffer());
              break;
            }
            WriteToMemory(out);
          }
          g_object_unref(source);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5)
        ->Repetitions(3);
  }
#endif
  for (const int side : {8000, 16000, 30000}) {
    benchmark::RegisterBenchmark(
        Name("Walk", side).c_str(),
        [&view, &original, port, side](benchmark::State& state) {
          ShowFitted(view, TiledChart(original, side, side), true);
          double worst = 0;
          for (auto _ : state) {
            view.Fit();
            view.DropRenderedTiles();
            worst = std::max(worst, RepaintMs(port));
            for (const double zoom : {6.25, 12.5, 25.0, 37.5, 50.0, 100.0, 250.0}) {
              view.SetZoom(zoom);
              worst = std::max(worst, RepaintMs(port));
            }
            const auto start = std::chrono::steady_clock::now();
            Wheel(port, -120);
            QApplication::processEvents();
            worst = std::max(worst, SecondsSince(start) * 1e3);
          }
          state.counters["worst_ms"] = worst;
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(1);
  }

#ifdef PETLEHOD_BENCH_WITH_VIPS
  if (VIPS_INIT(argv[0])) return 1;
  vips_cache_set_max(0);
  std::printf("libvips %s, %d threads\n", vips_version_string(), vips_concurrency_get());
#endif
  std::printf("client %d x %d\n", view.ClientWidth(), view.ClientHeight());

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
#ifdef PETLEHOD_BENCH_WITH_VIPS
  for (const double zoom : kZooms)
    reporter.PrintRatio(Name("Repaint", zoom), Name("Vips", zoom), 1.0);
#endif
  reporter.PrintRatio("WheelStep/37.5", "Repaint/37.5", 0.3);
  reporter.PrintRatio("WheelStep/37.5", "RepaintView/37.5", 0.3);
  return 0;
}
