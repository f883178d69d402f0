// The view's zoom operations, wheel and scroll bars, as a widget.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <utility>
#include <vector>

#include "imageview/image_view.h"
#include "support/test_helpers.h"

using namespace petlehod;

namespace {

Bitmap Image(int w, int h) {
  return SolidBitmap(w, h, 10, 20, 30);
}

class ViewZoom : public testing::Test {
 protected:
  void Show(int image_w, int image_h, int outer_w = 504, int outer_h = 304) {
    view_.resize(outer_w, outer_h);
    view_.SetBitmap(Image(image_w, image_h));
    view_.show();
  }
  void Wheel(int delta, Qt::KeyboardModifiers modifiers = {}, bool sideways = false,
             QWidget* over = nullptr) {
    if (!over) over = view_.viewport();
    const QPoint angle = sideways ? QPoint(delta, 0) : QPoint(0, delta);
    QWheelEvent event(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), angle, Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(over, &event);
  }
  Chart chart_;
  ImageView view_{chart_};
};

TEST_F(ViewZoom, FitsTheWholeImageWithoutScrollBars) {
  Show(1000, 500);
  view_.Fit();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), 50);  // (504 − 4) / 1000 against (304 − 4) / 500
  EXPECT_FALSE(view_.horizontalScrollBar()->isVisibleTo(&view_));
  EXPECT_FALSE(view_.verticalScrollBar()->isVisibleTo(&view_));
  // A small image is enlarged beyond 100 %.
  view_.SetBitmap(Image(100, 50));
  view_.Fit();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), 500);
}

TEST_F(ViewZoom, FitToWidthFitsTheNarrowerClientAreaOnceTheVerticalBarIsThere) {
  // 250 x 1000: at the width inside the frame (200 %) the image runs far taller than the view, the vertical
  // bar comes up, and the second step fits the client width beside it.
  Show(250, 1000);
  view_.FitToWidth();
  ASSERT_TRUE(view_.Geometry().VScrollBarVisible());
  EXPECT_DOUBLE_EQ(view_.ZoomX(), view_.ClientWidth() * 100.0 / 250);
  EXPECT_EQ(view_.Geometry().ZoomedWidth(), view_.ClientWidth());
  view_.FitToHeight();
  EXPECT_EQ(view_.Geometry().ZoomedHeight(), view_.ClientHeight());
}

TEST_F(ViewZoom, StepsSnapToTheWholeImageZoom) {
  // The whole-image zoom from the outer size: min(504 / 456, 304 / 275) × 100 = 110.526…
  Show(456, 275);
  const double whole = 50400.0 / 456;
  view_.ZoomIn();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), whole);
  view_.ZoomIn();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), 125);
  view_.ZoomOut();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), whole);
  // Zero and less are ignored.
  view_.SetZoom(0);
  view_.SetZoom(-3);
  EXPECT_DOUBLE_EQ(view_.ZoomX(), whole);
}

TEST_F(ViewZoom, WheelScrollsByFifteenPercentOfTheClientExtent) {
  Show(3000, 3000, 504, 304);
  view_.MouseWheelParams().Action = TIEMouseWheelParams::iemwVScroll;
  const int client_h = view_.ClientHeight();
  const int step = ViewGeometry::WheelStep(client_h, 15);
  Wheel(-120);  // towards the user: down
  EXPECT_EQ(view_.ViewY(), step);
  Wheel(-1);  // only the sign counts
  EXPECT_EQ(view_.ViewY(), 2 * step);
  Wheel(120, Qt::ControlModifier);  // Ctrl: sideways, here to the left edge
  EXPECT_EQ(view_.ViewX(), 0);
  Wheel(-120, Qt::ControlModifier);
  EXPECT_EQ(view_.ViewX(), ViewGeometry::WheelStep(view_.ClientWidth(), 15));
  Wheel(-120, {}, /*sideways=*/true);  // tilting does nothing
  EXPECT_EQ(view_.ViewY(), 2 * step);
  // Over either scroll bar the wheel does just the same, not the bar's own line steps.
  Wheel(-120, {}, false, view_.horizontalScrollBar());
  EXPECT_EQ(view_.ViewY(), 3 * step);
  Wheel(120, {}, false, view_.verticalScrollBar());
  EXPECT_EQ(view_.ViewY(), 2 * step);
  EXPECT_EQ(view_.ViewX(), ViewGeometry::WheelStep(view_.ClientWidth(), 15));
  // An image that scrolls only sideways is scrolled sideways by the plain wheel.
  view_.SetBitmap(Image(3000, 100));
  view_.SetViewX(0);
  Wheel(-120);
  EXPECT_EQ(view_.ViewX(), ViewGeometry::WheelStep(view_.ClientWidth(), 15));
}

TEST_F(ViewZoom, InZoomModeTheWheelZoomsAndAnnouncesTheZoomFirst) {
  // The view's own default: the wheel zooms a step, snapping like the zoom commands, and the handlers hear
  // the zoom about to be applied; what a handler makes of it is applied.
  Show(1000, 500, 504, 304);
  ASSERT_EQ(view_.MouseWheelParams().Action, TIEMouseWheelParams::iemwZoom);
  std::vector<std::pair<char, double>> heard;
  view_.OnZoomIn = [&](double& z) { heard.push_back({'+', z}); };
  view_.OnZoomOut = [&](double& z) {
    heard.push_back({'-', z});
    z = 33;
  };
  Wheel(120);
  EXPECT_EQ(view_.ZoomX(), 125);
  Wheel(-120);
  EXPECT_EQ(view_.ZoomX(), 33);
  EXPECT_EQ(heard, (std::vector<std::pair<char, double>>{{'+', 125}, {'-', 100}}));
  // The chart hears of every zoom the wheel made.
  EXPECT_EQ(chart_.CurrentPlace().zoom, 33);
}

TEST_F(ViewZoom, ArrowStepGrowsWithTheZoom) {
  Show(3000, 3000);
  view_.VScrollBarParams().LineStep = 15;
  for (const auto& [zoom, step] : {std::pair{150.0, 15}, {200.0, 30}, {300.0, 45}}) {
    view_.SetZoom(zoom);
    EXPECT_EQ(view_.verticalScrollBar()->singleStep(), step) << zoom;
    EXPECT_EQ(view_.verticalScrollBar()->pageStep(), view_.ClientHeight());
  }
}

}  // namespace
