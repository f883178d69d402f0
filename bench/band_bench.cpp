// Working the band on a large chart: one drag step against a full repaint of the view.
//
// A 1920 x 1080 view shows the 8000 x 6000 chart at 100 %, scrolled into its middle, with a band across
// the view. FullRepaint repaints the whole view; DragStep moves the band three pixels with the mouse and
// lets the view repaint what changed; SelectStep does the same through Select, as the band keys do.
// Target: a drag step costs at most a quarter of a full repaint.
// KeyReleaseToFrame/<wait> a band key's release through the window's key preview until the view has
// repainted the band moved: waiting out a possible auto-repeat (what X11 needs without detectable
// auto-repeat, "wait") or handled at once (detectable auto-repeat, "at_once"); target for at_once: 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <cstring>

#include "bench_support.h"
#include "app/key_preview.h"
#include "imageview/image_view.h"

using namespace petlehod;

namespace {

Bitmap ChartBitmap() {
  const Bytes chart = MakeChart();
  Bitmap bitmap;
  bitmap.Allocate(kChartWidth, kChartHeight, PixelFormat::ie24RGB);
  for (int y = 0; y < kChartHeight; ++y)
    std::memcpy(bitmap.Row(y), chart.data() + kChartStride * y, kChartStride);
  return bitmap;
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, target->mapToGlobal(pos),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartWindowBench(argc, argv)) return 1;
  QApplication app(argc, argv);

  Chart chart;

  ImageView view(chart);
  view.SetSelectionOptions({iesoSizeable, iesoMoveable, iesoMarkOuter, iesoCanScroll,
                            iesoDisableOneClickDeselect, iesoDisableNewSelection});
  view.SetBitmap(ChartBitmap());
  view.show();
  // The outer size that leaves a 1920 x 1080 client area beside both scroll bars.
  view.resize(1920 + 4, 1080 + 4);
  QApplication::processEvents();
  view.resize(view.width() + 1920 - view.ClientWidth(), view.height() + 1080 - view.ClientHeight());
  QApplication::processEvents();
  view.SetViewX(3000);
  view.SetViewY(2500);
  view.Select(3000, 2900, 3000 + 1920, 2933);
  QApplication::processEvents();
  std::printf("client %d x %d, view at %d, %d\n", view.ClientWidth(), view.ClientHeight(), view.ViewX(),
              view.ViewY());
  QWidget* port = view.viewport();

  const auto full = [&](benchmark::State& state) {
    for (auto _ : state)
      port->repaint();
  };
  const auto drag = [&](benchmark::State& state) {
    QPoint at(900, 415);  // inside the band
    SendMouse(port, QEvent::MouseButtonPress, at, Qt::LeftButton);
    int step = 3;
    for (auto _ : state) {
      at.ry() += step;
      step = -step;
      SendMouse(port, QEvent::MouseMove, at, Qt::LeftButton);
      QApplication::processEvents();
    }
    SendMouse(port, QEvent::MouseButtonRelease, at, Qt::NoButton);
  };
  const auto select = [&](benchmark::State& state) {
    int step = 3;
    for (auto _ : state) {
      view.Select(view.SelX1(), view.SelY1() + step, view.SelX2() + 1, view.SelY2() + 1 + step);
      step = -step;
      QApplication::processEvents();
    }
  };
  // A band key's release, through a key preview on the view's window, to the frame painted.
  const auto key_release = [&](benchmark::State& state, bool wait_for_repeats) {
    QWindow* window = view.windowHandle();
    bool handled = false;
    int step = 3;
    KeyPreview preview(
        window, [](int, TShiftState) { return true; },
        [&](int, TShiftState) {
          view.Select(view.SelX1(), view.SelY1() + step, view.SelX2() + 1, view.SelY2() + 1 + step);
          step = -step;
          handled = true;
        },
        wait_for_repeats);
    quint64 time = 1000;
    for (auto _ : state) {
      handled = false;
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      press.setTimestamp(time++);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
      release.setTimestamp(time++);
      QApplication::sendEvent(window, &press);
      QApplication::sendEvent(window, &release);
      while (!handled)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      QApplication::sendPostedEvents();  // the view paints what changed
      QApplication::processEvents();
    }
  };
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Repetitions(5);
  };
  configure(benchmark::RegisterBenchmark("FullRepaint", full));
  configure(benchmark::RegisterBenchmark("DragStep", drag));
  configure(benchmark::RegisterBenchmark("SelectStep", select));
  benchmark::RegisterBenchmark("KeyReleaseToFrame/wait", [&](auto& s) { key_release(s, true); })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(3);
  benchmark::RegisterBenchmark("KeyReleaseToFrame/at_once", [&](auto& s) { key_release(s, false); })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(3);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatio("DragStep", "FullRepaint", 0.25);
  reporter.PrintRatio("SelectStep", "FullRepaint", 0);
  reporter.PrintRatio("KeyReleaseToFrame/at_once", "KeyReleaseToFrame/wait", 0);
  return 0;
}
