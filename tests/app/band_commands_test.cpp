// The keys, the tool buttons and the band and zoom commands on the real main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QTest>

#include "app/caption_bar.h"
#include "app/main_form.h"
#include "chart/grid_rows.h"
#include "app/tool_widgets.h"
#include "imageview/image_view.h"
#include "persistence/profile_file.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

class BandCommands : public testing::Test {
 protected:
  void SetUp() override {
    form_.show();
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  }
  // Opens a 300 x 100 image: the band covers columns 0 … 298 and rows 0 … 32.
  void OpenChart() { form_.OpenImageFile(folder_.WritePng("chart.png", 300, 100)); }
  QWindow* Window() { return form_.windowHandle(); }
  int Stored(const char* key) {
    return ProfileFile(ini_)
        .ReadString(QStringLiteral("selection"), QString::fromLatin1(key), "none")
        .toInt();
  }

  TempFolder folder_;
  QString ini_ = folder_.Path("petlehod.ini");
  TMainForm form_{AppEnvironment{folder_.Path("petlehod"), {}, {}}};
  ImageView& view_ = *form_.ImageEnView1;
};

TEST_F(BandCommands, RecognisedReleasesMoveTheBandAndWriteTheSettings) {
  OpenChart();
  QTest::keyRelease(Window(), Qt::Key_Left);  // no row: nothing written
  EXPECT_FALSE(QFile::exists(ini_));
  QTest::keyRelease(Window(), Qt::Key_Down);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 33, 299, 33}));
  EXPECT_EQ(Stored("y1"), 33);
  EXPECT_EQ(Stored("y2"), 65);
  // A key whose condition fails still writes the settings: the band moved by the mouse meanwhile is stored.
  view_.Select(0, 66, 299, 99);
  QTest::keyRelease(Window(), Qt::Key_Down);
  EXPECT_EQ(view_.SelY1(), 66);
  EXPECT_EQ(Stored("y1"), 66);
  QTest::keyRelease(Window(), Qt::Key_End);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 66, 299, 33}));
  QTest::keyRelease(Window(), Qt::Key_Home);
  EXPECT_EQ(Stored("y1"), 0);
  EXPECT_EQ(Stored("x2"), 298);
}

TEST_F(BandCommands, TheViewFollowsABandKeyThatMovesTheBandOutOfSightAndPageKeysScroll) {
  form_.OpenImageFile(folder_.WritePng("tall.png", 300, 3000));
  view_.setFocus();
  const int client_h = view_.ClientHeight();
  // In view, the band moves alone.
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down})
    QTest::keyClick(Window(), key);
  EXPECT_EQ(view_.ViewY(), 0);
  // Out of sight, the view shows it with one band height below it.
  QTest::keyClick(Window(), Qt::Key_End);
  EXPECT_EQ(view_.SelY1(), 3000 - 33 - 1);
  EXPECT_EQ(view_.ViewY(), view_.Geometry().MaxViewY());
  // Up from the top of the view: one band height above it.
  view_.SetViewY(1000);
  view_.Select(0, 1000, 299, 1033);
  QTest::keyClick(Window(), Qt::Key_Up);
  EXPECT_EQ(view_.ViewY(), 1000 - 33 - 33);
  // The page keys scroll by the client height and leave the band alone.
  QTest::keyClick(Window(), Qt::Key_PageDown);
  EXPECT_EQ(view_.ViewY(), 1000 - 66 + client_h);
  QTest::keyClick(Window(), Qt::Key_PageUp);
  QTest::keyClick(Window(), Qt::Key_PageUp);
  EXPECT_EQ(view_.ViewY(), 1000 - 66 - client_h);
  EXPECT_EQ(view_.SelY1(), 1000 - 33);
}

TEST_F(BandCommands, OnAGridTheBandFitsToRowsCountsThemAndUndoes) {
  OpenChart();
  const auto counter = [&] { return form_.sTitleBar1->ItemAt(TMainForm::kRowBarItem).caption; };
  EXPECT_EQ(counter(), QString());
  QTest::keyClick(Window(), Qt::Key_R);  // no grid: nothing
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 0, 299, 33}));
  // 8 rows 10.4 pixels apart from y = 12.2, between x = 5 and 295, in place of what is found in the image.
  QTRY_VERIFY(!form_.SearchingGrid());
  form_.ShownChart().SetGrid(GridRows{12.2, 10.4, 8, 5, 295});
  QTest::keyClick(Window(), Qt::Key_R);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 12, 290, 21}));  // rows 0 and 1: 12.2 … 33
  EXPECT_EQ(counter(), QStringLiteral("Ряд 1 из 8"));
  EXPECT_EQ(Stored("y1"), 12);
  QTest::keyClick(Window(), Qt::Key_Down);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 33, 290, 21}));  // 33.0 … 53.8
  EXPECT_EQ(Stored("y2"), 53);
  EXPECT_EQ(counter(), QStringLiteral("Ряд 3 из 8"));
  QTest::keyClick(Window(), Qt::Key_Up, Qt::ShiftModifier);  // one row lower, also at a fitted band
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 33, 290, 10}));
  QTest::keyClick(Window(), Qt::Key_End);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 85, 290, 10}));  // the last row: 85.0 … 95.4
  // Counted from the bottom up, the last row is the first.
  form_.CountFromBottomAction->trigger();
  EXPECT_EQ(counter(), QStringLiteral("Ряд 1 из 8"));
  EXPECT_TRUE(form_.CountFromBottom1->isChecked());
  // Undo goes back key by key, and writes the settings.
  QTest::keyClick(Window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 33, 290, 10}));
  EXPECT_EQ(Stored("y1"), 33);
  QTest::keyClick(Window(), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(Window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 12, 290, 21}));
  QTest::keyClick(Window(), Qt::Key_Y, Qt::ControlModifier);
  QTest::keyClick(Window(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{5, 33, 290, 10}));
  // Changed by other means, the band leaves the rows: the counter goes and the keys are the usual ones.
  view_.Select(0, 40, 299, 60);
  EXPECT_EQ(counter(), QString());
  QTest::keyClick(Window(), Qt::Key_Down);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 60, 299, 20}));
}

TEST_F(BandCommands, WithoutABandKeysCreateNoneButStillWriteTheSettings) {
  QTest::keyRelease(Window(), Qt::Key_Home);
  QTest::keyRelease(Window(), Qt::Key_End);
  EXPECT_FALSE(view_.Selected());
  EXPECT_EQ(Stored("x1"), 2147483647);
  EXPECT_EQ(Stored("y1"), 2147483647);
  EXPECT_EQ(Stored("x2"), 0);
  EXPECT_EQ(Stored("y2"), 0);
}

TEST_F(BandCommands, ArrowButtonsActAsTheKeysWithTheModifiersHeld) {
  OpenChart();
  view_.Select(0, 40, 299, 60);  // 20 rows from row 40
  const struct {
    Qt::Key modifier_key;
    Qt::KeyboardModifier modifier;
    GlyphButton* button;
    TIERectangle after;
  } cases[] = {
      {Qt::Key_unknown, Qt::NoModifier, form_.sButton3, {0, 60, 299, 20}},       // down by its height
      {Qt::Key_Shift, Qt::ShiftModifier, form_.sButton3, {0, 60, 299, 21}},      // one row taller
      {Qt::Key_Control, Qt::ControlModifier, form_.sButton3, {0, 61, 299, 21}},  // one row down
      {Qt::Key_Alt, Qt::AltModifier, form_.sButton3, {0, 61, 299, 21}},          // nothing
      {Qt::Key_unknown, Qt::NoModifier, form_.sButton2, {0, 40, 299, 21}},       // up by its height
      {Qt::Key_Shift, Qt::ShiftModifier, form_.sButton2, {0, 40, 299, 20}},      // one row lower
  };
  for (const auto& c : cases) {
    if (c.modifier != Qt::NoModifier) QTest::keyPress(Window(), c.modifier_key, c.modifier);
    const TIERectangle before = view_.SelectedRect();
    c.button->click();
    EXPECT_EQ(view_.SelectedRect(), before) << "nothing happens before the click handler has returned";
    QTest::qWait(20);
    if (c.modifier != Qt::NoModifier) QTest::keyRelease(Window(), c.modifier_key, Qt::NoModifier);
    EXPECT_EQ(view_.SelectedRect(), c.after) << c.modifier;
  }
}

TEST_F(BandCommands, CommandsRunOnThePressAndWriteNothing) {
  OpenChart();
  view_.Select(10, 40, 20, 60);
  QTest::keyPress(Window(), Qt::Key_M, Qt::ControlModifier);
  // The client width (730 here) as a count of columns, limited to the image.
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 40, 300, 20}));
  QTest::keyRelease(Window(), Qt::Key_M, Qt::ControlModifier);
  view_.Select(10, 40, 20, 60);
  QTest::keyPress(Window(), Qt::Key_M, Qt::ShiftModifier);  // Shift+M is no shortcut
  EXPECT_EQ(view_.SelX1(), 10);
  QTest::keyRelease(Window(), Qt::Key_M, Qt::ShiftModifier);

  QTest::keyPress(Window(), Qt::Key_H);
  EXPECT_EQ(view_.SelectionOptions().Mask(), 0x0C46);
  EXPECT_FALSE(form_.ShadowAction->isChecked());
  QTest::keyRelease(Window(), Qt::Key_H);
  // The command follows the view, also when the flag was changed without it.
  view_.SetSelectionOptions(view_.SelectionOptions().With(iesoMarkOuter));
  QTest::keyClick(Window(), Qt::Key_H);
  EXPECT_EQ(view_.SelectionOptions().Mask(), 0x0C46);
  QTest::keyClick(Window(), Qt::Key_H);
  EXPECT_EQ(view_.SelectionOptions().Mask(), 0x0C66);
  EXPECT_TRUE(form_.ShadowAction->isChecked());

  QTest::keyPress(Window(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 0, 299, 33}));
  // Home let go with Ctrl still down matches no row: still nothing written.
  QTest::keyRelease(Window(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_FALSE(QFile::exists(ini_));
}

TEST_F(BandCommands, ZoomKeysAndButtons) {
  OpenChart();
  const auto caption = [&] { return form_.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption; };
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    double from;
    double to;
  } cases[] = {
      {Qt::Key_Plus, Qt::KeypadModifier, 100, 125},
      {Qt::Key_Minus, Qt::KeypadModifier, 100, 75},
      {Qt::Key_Plus, Qt::KeypadModifier | Qt::ShiftModifier, 100, 105},
      {Qt::Key_Minus, Qt::KeypadModifier | Qt::ShiftModifier, 5, 5},  // 0 is ignored
      {Qt::Key_Minus, Qt::KeypadModifier | Qt::ShiftModifier, 5.5, 0.5},
      {Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier, 100, 100},  // no row with Ctrl
      {Qt::Key_Plus, Qt::NoModifier, 100, 100},                            // the main keyboard's plus
  };
  for (const auto& c : cases) {
    view_.SetZoom(c.from);
    QFile::remove(ini_);
    QTest::keyRelease(Window(), c.key, c.modifiers);
    EXPECT_DOUBLE_EQ(view_.ZoomX(), c.to) << c.key << " " << c.modifiers;
    const bool row = c.modifiers & Qt::KeypadModifier && !(c.modifiers & Qt::ControlModifier);
    EXPECT_EQ(QFile::exists(ini_), row) << "the settings are written after a zoom row";
    if (row) {
      EXPECT_TRUE(caption().startsWith(QString::number(static_cast<int>(c.to)))) << caption().toStdString();
    }
  }
  view_.SetZoom(100);
  form_.sButton4->click();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), 125);
  form_.sButton5->click();
  form_.sButton5->click();
  EXPECT_DOUBLE_EQ(view_.ZoomX(), 75);
  // Ctrl+0 sets 100 % and refreshes the indicator even when the zoom is already 100 %.
  form_.sTitleBar1->SetItemCaption(TMainForm::kZoomBarItem, "stale");
  view_.SetZoom(100);
  QTest::keyClick(Window(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_NE(caption(), "stale");
  view_.SetZoom(50);
  QTest::keyClick(Window(), Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_DOUBLE_EQ(view_.ZoomX(), 50) << "Ctrl with the keypad's 0 is not Ctrl+0";
  QTest::keyClick(Window(), Qt::Key_K);
  EXPECT_DOUBLE_EQ(view_.ZoomX(), view_.GetFitValue());
}

}  // namespace
