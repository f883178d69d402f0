// Run once with --locale=ru_RU.UTF-8 and once with --locale=C: the user's locale, set before Qt reads it.
#include <gtest/gtest.h>

#include <cstring>

#include "app/caption_bar.h"
#include "app/application.h"
#include "app/main_form.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

TEST(ZoomCaption, UsesTheUsersDecimalSeparator) {
  const bool russian = qEnvironmentVariable("LC_ALL").startsWith("ru");
  TempFolder folder;
  TMainForm form(AppEnvironment{folder.Path("petlehod"), {}, {}});
  // The design caption stands until the first update.
  EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption, "100");
  form.UpdateZoomCaption(-1);
  EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption, russian ? "100,0%" : "100.0%");
  form.UpdateZoomCaption(1234.56);
  EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption, russian ? "1234,6%" : "1234.6%");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--locale=", 9) == 0) {
      qputenv("LC_ALL", argv[i] + 9);
      qputenv("LANG", argv[i] + 9);
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  Application app(argc, argv);
  return RUN_ALL_TESTS();
}
