// The view as a widget: mouse input on the band, and what it paints.
#include "imageview/image_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <limits>
#include <vector>

#include "imaging/resample.h"

#include "support/temp_folder.h"
#include "support/test_helpers.h"

using namespace petlehod;

namespace {

const TIESelectionOptions kOptions{
    iesoSizeable,           iesoMoveable, iesoMarkOuter, iesoCanScroll, iesoDisableOneClickDeselect,
    iesoDisableNewSelection};
const QRgb kImage = qRgb(200, 50, 50);
const QRgb kShade = qRgb(97, 97, 97);

Bitmap Solid(int w, int h) {
  return SolidBitmap(w, h, 200, 50, 50);
}

// A view whose client area is 400 x 300 (outer size plus the two-pixel frame), showing a 200 x 100 image
// centred at client (100, 100), with the band over columns 10 … 109 and rows 20 … 52.
class ViewMouse : public testing::Test {
 protected:
  void SetUp() override {
    view_.resize(404, 304);
    view_.SetSelectionOptions(kOptions);
    view_.SetBitmap(Solid(200, 100));
    view_.show();
    view_.Select(10, 20, 110, 53);
  }
  QWidget* Port() { return view_.viewport(); }
  Chart chart_;
  ImageView view_{chart_};
};

TEST_F(ViewMouse, DraggingMovesTheBandAndReportsItWhileDragging) {
  // Whoever listens to the chart hears of every step of the drag.
  std::vector<TIERectangle> heard;
  chart_.AddListener([&](unsigned changes) {
    if (changes & Chart::kBandChanged) heard.push_back(chart_.SelectedRect());
  });
  QTest::mousePress(Port(), Qt::LeftButton, {}, {150, 130});
  QTest::mouseMove(Port(), {160, 135});
  EXPECT_EQ(view_.SelX1(), 20);  // the band of this moment
  EXPECT_EQ(view_.SelY1(), 25);
  EXPECT_EQ(heard, (std::vector<TIERectangle>{{20, 25, 100, 33}}));
  QTest::mouseMove(Port(), {170, 140});
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, {170, 140});
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{30, 30, 100, 33}));
  // A corner drag resizes.
  QTest::mousePress(Port(), Qt::LeftButton, {}, {229, 162});
  QTest::mouseMove(Port(), {249, 182});
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, {249, 182});
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{30, 30, 120, 53}));
}

TEST_F(ViewMouse, AtAnotherZoomTheBandMovesByImagePixels) {
  // At 250 % the 200 x 100 image is 500 x 250 on screen; scrolled to the left, the band's columns 10 … 109
  // and rows 20 … 52 lie at screen x 25 … 274 and y oy + 50 … oy + 132 (the image is centred vertically).
  view_.SetZoom(250);
  view_.SetViewX(0);
  const int oy = view_.Geometry().OffsetY();
  QTest::mousePress(Port(), Qt::LeftButton, {}, {100, oy + 80});
  QTest::mouseMove(Port(), {125, oy + 90});  // 25 and 10 screen pixels: 10 and 4 image pixels
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, {125, oy + 90});
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{20, 24, 100, 33}));
  // The bottom edge (row 56, outline at screen y oy + 142), grabbed next to its outline, follows the
  // pointer at the same scale: 20 screen pixels are 8 rows.
  QTest::mousePress(Port(), Qt::LeftButton, {}, {200, oy + 141});
  QTest::mouseMove(Port(), {200, oy + 161});
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, {200, oy + 161});
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{20, 24, 100, 41}));
}

TEST_F(ViewMouse, PressesThatLeaveTheBandAlone) {
  const TIERectangle band = view_.SelectedRect();
  view_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view_));
  view_.clearFocus();
  // A click outside, a drag outside, the right button, and a press with Shift.
  QTest::mouseClick(Port(), Qt::LeftButton, {}, {250, 180});
  QTest::mousePress(Port(), Qt::LeftButton, {}, {250, 180});
  QTest::mouseMove(Port(), {280, 190});
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, {280, 190});
  QTest::mousePress(Port(), Qt::RightButton, {}, {150, 130});
  QTest::mouseMove(Port(), {170, 150});
  QTest::mouseRelease(Port(), Qt::RightButton, {}, {170, 150});
  QTest::mousePress(Port(), Qt::LeftButton, Qt::ShiftModifier, {150, 130});
  QTest::mouseMove(Port(), {170, 150});
  QTest::mouseRelease(Port(), Qt::LeftButton, Qt::ShiftModifier, {170, 150});
  EXPECT_EQ(view_.SelectedRect(), band);
  EXPECT_TRUE(view_.hasFocus());  // any press gives the view the focus
}

TEST_F(ViewMouse, WithoutABandOneIsDrawn) {
  view_.Select(-5, 0, -1, 10);  // wholly left of the image: no band
  ASSERT_FALSE(view_.Selected());
  QTest::mouseClick(Port(), Qt::LeftButton, {}, {150, 150});
  EXPECT_FALSE(view_.Selected());  // a click draws nothing
  QTest::mousePress(Port(), Qt::LeftButton, {}, {150, 150});
  QTest::mouseMove(Port(), {190, 160});
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, {190, 160});
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{50, 50, 41, 11}));
}

TEST(ViewAutoScroll, DraggingOutsideTheImageScrollsTowardsThePointerUntilTheEdge) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.SetSelectionOptions(kOptions);
  view.SetBitmap(Solid(300, 2000));
  view.show();
  view.Select(0, 0, 300, 33);
  QWidget* port = view.viewport();
  const int band_top_on_screen = 0;  // the image starts at the top of the client area
  QTest::mousePress(port, Qt::LeftButton, {}, {150, band_top_on_screen + 15});
  QTest::mouseMove(port, {150, view.ClientHeight() + 400});  // below the view
  // The view scrolls down and carries the band along, until the image's bottom edge.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.ViewY() > 0; }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.ViewY() == view.Geometry().MaxViewY(); }, 10000));
  QTest::qWait(100);
  EXPECT_EQ(view.SelY2(), 1999);
  QTest::mouseRelease(port, Qt::LeftButton, {}, {150, view.ClientHeight() + 400});
  const int after = view.ViewY();
  QTest::qWait(100);
  EXPECT_EQ(view.ViewY(), after);
}

// The look on a small image: a 40 x 30 image centred in a 100 x 100 client area at (30, 35), the band over
// columns 0 … 38 and rows 0 … 9.
class ViewLook : public testing::Test {
 protected:
  void SetUp() override {
    view_.resize(104, 104);
    view_.SetBackground(QColor(240, 240, 240));
    view_.SetSelectionOptions(kOptions);
    view_.SetBitmap(Solid(40, 30));
    view_.show();
    view_.Select(0, 0, 39, 10);
  }
  QImage Shot() { return view_.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  Chart chart_;
  ImageView view_{chart_};
};

TEST_F(ViewLook, ShadingOutlineAndGrips) {
  const QImage shot = Shot();
  const QPoint origin(30, 35);
  const auto at = [&](int ix, int iy) { return shot.pixel(origin + QPoint(ix, iy)); };
  // Inside the band, clear of the outline and of the grips at its corners and side middles.
  for (int iy = 1; iy <= 8; ++iy) {
    for (int ix = 6; ix <= 13; ++ix)
      EXPECT_EQ(at(ix, iy), kImage) << ix << "," << iy;
  }
  // Outside the band: the image with every second pixel shaded, a one-pixel checkerboard.
  int shaded = 0;
  const bool even_shaded = at(0, 16) == kShade;  // the checkerboard's phase
  for (int iy = 16; iy < 30; ++iy) {
    for (int ix = 0; ix < 40; ++ix) {
      const bool shade_here = ((ix + iy) % 2 == 0) == even_shaded;
      EXPECT_EQ(at(ix, iy), shade_here ? kShade : kImage) << ix << "," << iy;
      shaded += at(ix, iy) == kShade;
    }
  }
  EXPECT_EQ(shaded, 14 * 40 / 2);
  // The background around the image is never shaded.
  for (const QPoint p : {QPoint(5, 5), QPoint(29, 50), QPoint(70, 50), QPoint(50, 66), QPoint(50, 90)}) {
    EXPECT_EQ(shot.pixel(p), qRgb(240, 240, 240)) << p.x() << "," << p.y();
  }
  // The outline along the band's bottom row: black and white dashes only.
  for (int ix = 6; ix <= 13; ++ix) {
    const QRgb p = at(ix, 9);
    EXPECT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << ix;
  }
  // A grip's light-yellow fill at the middle of the band's top side.
  EXPECT_EQ(at(19, 0), qRgb(255, 255, 186));

  // Without shading the outside is the image itself.
  view_.SetSelectionOptions(kOptions.Without(iesoMarkOuter));
  const QImage plain = Shot();
  for (int ix = 0; ix < 40; ++ix)
    EXPECT_EQ(plain.pixel(origin + QPoint(ix, 20)), kImage) << ix;
}

TEST_F(ViewLook, RowsDoneAreWashedAndStayReadable) {
  view_.SetSelectionOptions(kOptions.Without(iesoMarkOuter));
  view_.Select(0, 20, 40, 24);  // pixel rows 20 … 23: no grid
  ASSERT_TRUE(chart_.MarkBandRowsDone());
  view_.Select(0, 0, 39, 10);
  const QImage shot = Shot();
  const QPoint origin(30, 35);
  for (int iy = 12; iy < 30; ++iy) {
    const QRgb p = shot.pixel(origin + QPoint(8, iy));  // clear of the band's grips
    if (iy < 20 || iy >= 24) {
      EXPECT_EQ(p, kImage) << iy;
    } else {
      // Tinted green, the image still showing through.
      EXPECT_NE(p, kImage) << iy;
      EXPECT_GT(qGreen(p), qGreen(kImage) + 15) << iy;
      EXPECT_LT(std::abs(qGray(p) - qGray(kImage)), 60) << iy;
    }
  }
}

TEST_F(ViewLook, WhatIsNotLitUpIsVeiled) {
  chart_.ClearBand();  // no outline or grips in the way
  // Cells of 10 x 10 from (0, 0): 4 columns, 3 rows; the cells (1, 1) and (3, 2) lit.
  ChartGrid grid;
  grid.found = true;
  grid.pitch_x = grid.pitch_y = 10;
  grid.right = 40, grid.bottom = 30, grid.columns = 4, grid.rows = 3;
  CellMatch match;
  match.columns = 4, match.rows = 3;
  match.matches.assign(12, 0);
  match.matches[1 * 4 + 1] = match.matches[2 * 4 + 3] = 1;
  match.count = 2;
  const LitUp cells = LitCells(grid, match, 1, 1);
  // Pixels: column 5 lit, and columns 20 … 24 of rows 10 … 19.
  ColourMask mask;
  mask.width = 40, mask.height = 30;
  for (int y = 0; y < 30; ++y) {
    mask.runs.push_back({y, 5, 6});
    if (y >= 10 && y < 20) mask.runs.push_back({y, 20, 25});
  }
  const LitUp pixels = LitPixels(mask, 5, 0);
  const QPoint origin(30, 35);
  const struct {
    LitUp lit;
    std::vector<QPoint> lit_points, veiled_points;
  } cases[] = {
      {cells, {{15, 15}, {11, 19}, {35, 25}}, {{5, 5}, {25, 15}, {15, 25}, {20, 15}}},
      {pixels, {{5, 0}, {5, 29}, {20, 10}, {24, 19}}, {{4, 10}, {6, 10}, {30, 20}, {25, 15}, {22, 20}}},
  };
  for (const auto& c : cases) {
    chart_.SetLit(c.lit);
    const QImage shot = Shot();
    for (const QPoint p : c.lit_points)
      EXPECT_EQ(shot.pixel(origin + p), kImage) << p.x() << "," << p.y();
    for (const QPoint p : c.veiled_points) {
      const QRgb veiled = shot.pixel(origin + p);
      EXPECT_LT(qRed(veiled), qRed(kImage) - 40) << p.x() << "," << p.y();
      EXPECT_GT(qRed(veiled), 40) << "the chart shows through";
    }
  }
  chart_.SetLit(std::nullopt);
  EXPECT_EQ(Shot().pixel(origin + QPoint(5, 5)), kImage);
}

TEST_F(ViewLook, AnEmptyViewShowsNothingButItsText) {
  const auto background_only = [&](const char* what) {
    const QImage shot = Shot();
    int other = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x)
        other += shot.pixel(x, y) != qRgb(240, 240, 240);
    }
    EXPECT_EQ(other, 0) << what;
  };
  view_.ResetState();
  background_only("reset after a band");
  view_.Select(0, 0, 1, 1);  // as a failed open places its band
  ASSERT_TRUE(view_.Selected());
  background_only("a band on the blank image");
  view_.SetEmptyText("Нет схемы");
  const QImage with_text = Shot();
  int text = 0;
  for (int x = 0; x < with_text.width(); ++x)
    text += with_text.pixel(x, 50) != qRgb(240, 240, 240);
  EXPECT_GT(text, 10) << "the text is drawn across the middle";
  view_.SetEmptyText(QString());
  background_only("the text taken away");
}

}  // namespace

namespace {

// A chart-like image: cells of a few colours with grid lines, so that a wrong filter or a misplaced tile
// shows.
Bitmap Cells(int w, int h) {
  Bitmap b;
  b.Allocate(w, h, PixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.Row(y);
    for (int x = 0; x < w; ++x) {
      const int cell = (x / 7) * 31 + (y / 7) * 17;
      std::uint8_t v[3] = {static_cast<std::uint8_t>(cell * 53), static_cast<std::uint8_t>(cell * 101 + 40),
                           static_cast<std::uint8_t>(255 - cell * 29)};
      if (x % 7 == 0 || y % 7 == 0) v[0] = v[1] = v[2] = 30;
      row[3 * x] = v[0], row[3 * x + 1] = v[1], row[3 * x + 2] = v[2];
    }
  }
  return b;
}

// What the window shows of the view's client area: the backing store, which scrolling moves.
QImage OnScreen(ImageView& view) {
  QApplication::processEvents();
  QWidget* port = view.viewport();
  const QPoint at = port->mapTo(port->window(), QPoint(0, 0));
  return port->screen()
      ->grabWindow(port->window()->winId(), at.x(), at.y(), port->width(), port->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The resampler's pixels for the part of the zoomed image the view shows, compared with the screen.
void ExpectResamplerPixels(ImageView& view, const QImage& shot, const char* what) {
  const ViewGeometry& g = view.Geometry();
  const int left = std::max(0, g.OffsetX()), top = std::max(0, g.OffsetY());
  const int w = std::min(view.ClientWidth(), g.ZoomedWidth() + g.OffsetX()) - left;
  const int h = std::min(view.ClientHeight(), g.ZoomedHeight() + g.OffsetY()) - top;
  std::vector<std::uint32_t> expected(static_cast<std::size_t>(w) * h);
  ResampleLanczos3(view.IEBitmap(), view.ZoomX() / 100.0, left + g.ViewX() - g.OffsetX(),
                   top + g.ViewY() - g.OffsetY(), w, h, expected.data(), w,
                   view.Background().rgb() & 0xFFFFFF);
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      wrong += shot.pixel(left + x, top + y) != expected[static_cast<std::size_t>(y) * w + x];
  }
  EXPECT_EQ(wrong, 0) << what << " at zoom " << view.ZoomX() << ", view " << g.ViewX() << "," << g.ViewY();
}

TEST(ViewZoomed, ShowsTheResamplersPixelsAfterZoomingAndScrolling) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.SetBitmap(Cells(300, 220));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  for (const double zoom : {37.5, 62.0, 250.0}) {
    view.SetZoom(zoom);
    ExpectResamplerPixels(view, OnScreen(view), "zoomed");
    if (view.Geometry().MaxViewY() == 0) continue;
    // Scrolling moves what is shown and renders only what comes into view; the result is the same.
    view.SetViewY(37);
    view.SetViewX(101);
    ExpectResamplerPixels(view, OnScreen(view), "scrolled");
    view.verticalScrollBar()->setValue(view.ViewY() + 45);  // as the scroll bar does
    ExpectResamplerPixels(view, OnScreen(view), "scrolled by the bar");
    view.SetViewY(view.ViewY() - 250);  // more than a screen: all of it anew, partly from the cache
    ExpectResamplerPixels(view, OnScreen(view), "scrolled back");
  }
}

TEST(ViewZoomed, ForgetsWhatItRenderedWhenTheImageOrTheBackgroundChanges) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.SetBitmap(Cells(300, 220));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetZoom(80);
  OnScreen(view);
  TempFolder folder;
  const QString state = folder.Path("state.data");
  view.SaveState(state);  // the cells at 80 %, restored below over another image at the same zoom
  // Another image of the same size at the same zoom, half transparent.
  Bitmap other = Solid(300, 220);
  ASSERT_TRUE(other.AllocateAlpha());
  for (int y = 0; y < 220; ++y) {
    for (int x = 0; x < 300; ++x)
      other.AlphaRow(y)[x] = static_cast<std::uint8_t>(x < 150 ? 255 : 100);
  }
  view.SetBitmap(std::move(other));
  ExpectResamplerPixels(view, OnScreen(view), "another image");
  view.SetBackground(QColor(10, 200, 30));  // shows through the transparent half
  ExpectResamplerPixels(view, OnScreen(view), "another background");
  view.LoadState(state);
  ASSERT_EQ(view.ZoomX(), 80);
  ExpectResamplerPixels(view, OnScreen(view), "a restored image");
}

TEST(ViewZoomed, TheShadingStaysACheckerboardWhenScrolledByOddSteps) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.SetSelectionOptions(kOptions);
  view.SetBitmap(Solid(400, 600));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetZoom(150);
  view.Select(0, 0, 400, 10);  // a band at the top, scrolled out of view below
  for (const int step : {7, 45, 1, 13}) {
    view.SetViewY(view.ViewY() + step);
    const QImage shot = OnScreen(view);
    const bool even = shot.pixel(0, 100) == kShade;
    int wrong = 0;
    for (int y = 100; y < view.ClientHeight(); ++y) {
      for (int x = 0; x < view.ClientWidth(); ++x)
        wrong += shot.pixel(x, y) != (((x + y) % 2 == 0) == even ? kShade : kImage);
    }
    EXPECT_EQ(wrong, 0) << "after a step of " << step;
  }
}

// A pattern with detail at every scale (hatching, a grid, steps of colour), so that a frame drawn from a
// level is not the very frame drawn from the image.
Bitmap Pattern(int w, int h) {
  Bitmap b;
  b.Allocate(w, h, PixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.Row(y);
    for (int x = 0; x < w; ++x) {
      const bool line = x % 9 == 0 || y % 9 == 0;
      row[3 * x] = static_cast<std::uint8_t>(line ? 30 : (x / 45) * 37);
      row[3 * x + 1] = static_cast<std::uint8_t>(line ? 30 : ((x + y) % 5) * 50);
      row[3 * x + 2] = static_cast<std::uint8_t>(line ? 30 : (y / 45) * 53);
    }
  }
  return b;
}

// The exact frame of the view's client area from `source` drawn at `source_scale` (with the tent kernel for
// a quick frame), shaded outside the chart's band when there is one.
QImage ExpectedFrame(ImageView& view, const Chart& chart, const Bitmap& source, double source_scale,
                     bool quick = false) {
  const ViewGeometry::ClientRect on = BandTool::BandOnScreen(view.Geometry(), chart.CurrentBand());
  const QRect band(QPoint(on.left, on.top), QPoint(on.right - 1, on.bottom - 1));
  QImage frame(view.ClientWidth(), view.ClientHeight(), QImage::Format_RGB32);
  auto* words = reinterpret_cast<std::uint32_t*>(frame.bits());
  const std::uint32_t background = view.Background().rgb() & 0xFFFFFFu;
  if (quick) {
    ResampleTent(source, source_scale, view.ViewX(), view.ViewY(), frame.width(), frame.height(), words,
                 frame.bytesPerLine() / 4, background);
  } else {
    ResampleLanczos3(source, source_scale, view.ViewX(), view.ViewY(), frame.width(), frame.height(), words,
                     frame.bytesPerLine() / 4, background);
  }
  for (int y = 0; y < frame.height() && chart.CurrentBand().Selected(); ++y) {
    for (int x = (view.ViewX() + view.ViewY() + y) & 1; x < frame.width(); x += 2) {
      if (!band.contains(x, y)) frame.setPixel(x, y, kShade);
    }
  }
  return frame;
}

// How many pixels of two frames of one size differ (all of them when the sizes do), leaving out those
// within `skip` of the edges of `band` (its outline and grips).
int Differences(const QImage& a, const QImage& b, const QRect& band, int skip) {
  if (a.size() != b.size()) return a.width() * a.height();
  const QRect outer = band.adjusted(-skip, -skip, skip, skip), inner = band.adjusted(skip, skip, -skip, -skip);
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y) && (!outer.contains(x, y) || inner.contains(x, y));
  }
  return n;
}

TEST(ViewLevels, FramesComeFromTheImageUntilTheLevelsAreReadyThenFromThem) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetFrameBudget(std::numeric_limits<double>::infinity());  // every frame exact at once, however slow
  view.SetBitmap(Pattern(2400, 1800));
  view.SetZoom(20);
  view.SetViewX(37);
  view.SetViewY(21);
  const double scale = 0.2;
  const auto shot = [&] {
    QApplication::processEvents();
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  // Before the levels: the exact frame of the image.
  view.Levels().Cancel();
  ASSERT_EQ(chart.Levels(), nullptr);
  const QImage before = shot();
  EXPECT_EQ(before, ExpectedFrame(view, chart, view.IEBitmap(), scale));
  // Once they are there, the next frame is drawn from the level the zoom takes, no tile of before kept.
  view.SetBitmap(Pattern(2400, 1800));
  view.SetZoom(20);
  view.SetViewX(37);
  view.SetViewY(21);
  view.Levels().Wait();
  ASSERT_NE(chart.Levels(), nullptr);
  const ReducedLevels::Level* level = chart.Levels()->For(scale);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->shift, 1);
  const QImage after = shot();
  EXPECT_EQ(after, ExpectedFrame(view, chart, level->bitmap, scale * 2));
  EXPECT_NE(after, before);
}

TEST(ViewLevels, AFrameTooSlowForTheBudgetIsDrawnCoarseFirstThenRefinedTheLatestWinning) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.SetSelectionOptions(kOptions);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.SetBitmap(Pattern(2400, 1800));
  view.Levels().Wait();
  ASSERT_NE(chart.Levels(), nullptr);
  ASSERT_GE(chart.Levels()->Levels().back().shift, 2) << "the levels go down to the screen's size";
  const auto level = [&](int shift) -> const Bitmap& {
    return chart.Levels()->Levels()[shift - chart.Levels()->Levels().front().shift].bitmap;
  };
  // What the view shows against the frame of `source` at `scale`, but for the band's outline.
  const auto wrong = [&](const Bitmap& source, double scale, bool quick = false) {
    QApplication::processEvents();
    const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const ViewGeometry::ClientRect band = BandTool::BandOnScreen(view.Geometry(), chart.CurrentBand());
    return Differences(shot, ExpectedFrame(view, chart, source, scale, quick),
                       QRect(QPoint(band.left, band.top), QPoint(band.right - 1, band.bottom - 1)), 6);
  };
  view.SetFrameBudget(0);  // every frame with anything to render is too slow
  view.SetZoom(20);
  view.SetViewX(37);
  view.SetViewY(21);
  view.Select(200, 900, 2000, 1000);
  // First a quick frame, of the level drawn 1:1 or reduced less than twice (1/4 at 80 %) with the tent
  // kernel, shaded outside the band…
  EXPECT_EQ(wrong(level(2), 0.8, true), 0);
  EXPECT_TRUE(view.Refining());
  // …then the frame of its own level (1/2 at 40 %) once that is rendered, and no refinement left.
  view.FinishRefinement();
  EXPECT_EQ(wrong(level(1), 0.4), 0);
  EXPECT_FALSE(view.Refining());
  // A band moved over the refined frame draws nothing coarse again.
  view.Select(200, 1000, 2000, 1100);
  EXPECT_EQ(wrong(level(1), 0.4), 0);
  EXPECT_FALSE(view.Refining());
  // A zoom changed before the refinement is done (30 %: 1/2 at 60 % first, the image at 30 % refined): the
  // refinement under way is dropped, the new zoom's arrives.
  view.SetZoom(30);
  EXPECT_EQ(wrong(level(1), 0.6, true), 0);
  ASSERT_TRUE(view.Refining());
  view.SetZoom(25);
  EXPECT_EQ(wrong(level(2), 1.0, true), 0);
  view.FinishRefinement();
  EXPECT_EQ(wrong(level(1), 0.5), 0);
  // Within the budget every frame is drawn as it should be at once.
  view.SetFrameBudget(std::numeric_limits<double>::infinity());
  view.SetZoom(20);
  EXPECT_EQ(wrong(level(1), 0.4), 0);
  EXPECT_FALSE(view.Refining());
}

TEST(ViewLevels, ANewImageDiscardsTheBuildForTheOneBefore) {
  Chart chart;
  ImageView view(chart);
  view.resize(404, 304);
  view.SetBitmap(Pattern(3000, 2000));
  view.SetBitmap(Pattern(2000, 3000));
  view.Levels().Wait();
  QApplication::processEvents();  // a call posted by the first build, if it got that far, finds nothing
  ASSERT_NE(chart.Levels(), nullptr);
  EXPECT_EQ(chart.Levels()->Levels().front().bitmap.Width(), 1000);
  EXPECT_EQ(chart.Levels()->Levels().front().bitmap.Height(), 1500);
  // A blank image has none.
  view.ResetState();
  EXPECT_EQ(chart.Levels(), nullptr);
  EXPECT_FALSE(view.Levels().Busy());
}

}  // namespace
