#include "app/error_text.h"

#include <gtest/gtest.h>

using namespace petlehod;

namespace {

TEST(ErrorBoxText, FullStopAfterACharacterAboveTheFullStop) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Cannot open file \"/tmp/a.png\". Permission denied",
       "Cannot open file \"/tmp/a.png\". Permission denied."},
      {"Unable to write to /x/petlehod.ini", "Unable to write to /x/petlehod.ini."},
      {"Disk error 5", "Disk error 5."},         // a digit is above the full stop
      {"Already ends.", "Already ends."},        // the full stop itself
      {"Stops here!", "Stops here!"},            // '!' lies below it
      {"Closing bracket)", "Closing bracket)"},  // ')' too
      {"Slash /", "Slash /."},                   // '/' lies just above it
      {"Нет доступа", "Нет доступа."},           // any letter of any script
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
  }
}

TEST(ApplicationTitle, FileNameWithoutExtensionCapitalised) {
  EXPECT_EQ(ApplicationTitle("/opt/petlehod/petlehod"), "Petlehod");
  EXPECT_EQ(ApplicationTitle("/opt/x/PETLEHOD.EXE"), "Petlehod");
  EXPECT_EQ(ApplicationTitle("/home/u/my.chart.viewer"), "My.chart");
}

}  // namespace
