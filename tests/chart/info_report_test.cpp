/*
 * Checks that InfoReportText turns a ViewFigures record into seventeen labelled lines, each ended
 * by a carriage return, with the zoom written to one decimal using the separator it is given.
 */
#include "chart/info_report.h"

#include <gtest/gtest.h>

using namespace petlehod;

namespace {

TEST(InfoReport, SeventeenLinesEachEndedByACarriageReturn) {
  // An 800 x 600 image at 100 %, scrolled to the top left, in a client area 700 wide and 280 high, with the
  // band over columns 0 … 798 and rows 40 … 72.
  ViewFigures f;
  f.zoom = 100;
  // The band's size counts both edge rows and columns: height 72 − 40 + 1 = 33, width 798 − 0 + 1
  // = 799.
  f.sel_x1 = 0, f.sel_y1 = 40, f.sel_x2 = 798, f.sel_y2 = 72;
  f.selected = true;
  f.client_width = 700;
  f.bitmap_width = 800, f.bitmap_height = 600;
  f.visible_x1 = 0, f.visible_y1 = 0, f.visible_x2 = 699, f.visible_y2 = 279;
  EXPECT_EQ(
      InfoReportText(f, "."),
      "Zoom: 100.0%\rSelected Height: 33\rSelected Width: 799\rClientWidth: 700\rBitmap: 800 x 600\r"
      "VisibleSelection: 1\rSelected: 1\rSelX1: 0\rSelY1: 40\rSelX2: 798\rSelY2: 72\rViewX: 0\rViewY: 0\r"
      "VisibleBitmapRect.X1: 0\rVisibleBitmapRect.Y1: 0\rVisibleBitmapRect.X2: 699\r"
      "VisibleBitmapRect.Y2: 279\r");
}

TEST(InfoReport, WithoutABandTheImageSizeAndTheNoBandCorners) {
  ViewFigures f;
  f.zoom = 33.333;
  // The no-band corners: both first corners at the int maximum and both second corners at 0.
  f.sel_x1 = 2147483647, f.sel_y1 = 2147483647, f.sel_x2 = 0, f.sel_y2 = 0;
  f.selected = false;
  f.bitmap_width = 640, f.bitmap_height = 480;
  const std::string text = InfoReportText(f, ",");
  // Without a band, the selected height and width are the image's own, 480 and 640.
  EXPECT_EQ(text.substr(0, text.find("ClientWidth")),
            "Zoom: 33,3%\rSelected Height: 480\rSelected Width: 640\r");
  // The corners are printed as stored, with no clamping to the image.
  EXPECT_NE(text.find("\rSelected: 0\rSelX1: 2147483647\rSelY1: 2147483647\rSelX2: 0\rSelY2: 0\r"),
            std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
