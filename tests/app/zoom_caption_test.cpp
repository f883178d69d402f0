// Run once under LANG=ru_RU.UTF-8 and once under LANG=C.
#include <gtest/gtest.h>

#include "app/caption_bar.h"
#include "app/main_form.h"
#include "support/temp_folder.h"

namespace {

TEST(ZoomCaption, UsesTheUsersDecimalSeparator) {
  const bool russian = qEnvironmentVariable("LANG").startsWith("ru");
  TempFolder folder;
  TMainForm form(AppEnvironment{folder.Path("petlehod"), {}});
  // The design caption stands until the first update.
  EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption, "100");
  form.UpdateZoomCaption(-1);
  EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption, russian ? "100,0%" : "100.0%");
  form.UpdateZoomCaption(1234.56);
  EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption, russian ? "1234,6%" : "1234.6%");
}

}  // namespace
