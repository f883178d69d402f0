/*
 * Checks that ZoomPercentText writes a zoom with exactly one decimal, using the decimal separator
 * it is given, and appends a percent sign.
 */
#include "chart/zoom_text.h"

#include <gtest/gtest.h>

using namespace petlehod;

namespace {

struct ZoomCase {
  double zoom;
  const char* point;  // with "."
  const char* comma;  // with ","
};

class ZoomText : public testing::TestWithParam<ZoomCase> {};

// Every case is checked with both separators, so only the separator may differ between the two
// texts.
TEST_P(ZoomText, OneDecimalWithTheUsersSeparator) {
  const ZoomCase& c = GetParam();
  EXPECT_EQ(ZoomPercentText(c.zoom, "."), c.point);
  EXPECT_EQ(ZoomPercentText(c.zoom, ","), c.comma);
}

// 37.25 is exact in binary and rounds up to 37.3, while 0.15 lies just below its tie and rounds
// down to 0.1.
INSTANTIATE_TEST_SUITE_P(Cases, ZoomText,
                         testing::Values(ZoomCase{100, "100.0%", "100,0%"}, ZoomCase{37.5, "37.5%", "37,5%"},
                                         ZoomCase{33.333333, "33.3%", "33,3%"},
                                         ZoomCase{110.5, "110.5%", "110,5%"},
                                         // exact ties round away from zero; near-ties follow the binary value
                                         ZoomCase{37.25, "37.3%", "37,3%"}, ZoomCase{0.15, "0.1%", "0,1%"},
                                         ZoomCase{1.05, "1.1%", "1,1%"},
                                         // no group separator, however large
                                         ZoomCase{123456.78, "123456.8%", "123456,8%"},
                                         ZoomCase{0.5, "0.5%", "0,5%"}));

}  // namespace
