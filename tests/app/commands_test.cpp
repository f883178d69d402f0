// Every way of giving the main window a command: shortcuts, the context menu, the tool buttons, and the
// information report.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>

#include "app/main_form.h"
#include "app/tool_widgets.h"
#include "imageview/image_view.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// Each test gets a fresh main window, shown and made active, so that key events sent to its window
// handle reach the form's shortcuts. Its settings live in a temporary folder.
class Commands : public testing::Test {
 protected:
  void SetUp() override {
    form_.show();
    form_.activateWindow();
    // Key events go through the window handle. If the window were not active, the shortcuts would
    // not see them, so the test stops here rather than fail later with misleading counts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  }
  QWindow* Window() { return form_.windowHandle(); }
  TempFolder folder_;
  // Declaration order matters here. folder_ is built before form_, so its path exists for the
  // environment, and view_ is bound only after form_ is constructed.
  TMainForm form_{AppEnvironment{folder_.Path("petlehod"), {}, {}}};
  ImageView& view_ = *form_.ImageEnView1;
};

TEST_F(Commands, ShortcutsMatchTheirModifiersExactly) {
  // Each action's own handler is cut off; only which one a key press runs is counted.
  std::map<QString, std::unique_ptr<QSignalSpy>> spies;
  // Only actions added to the form itself are listed. An action that is not attached to the form
  // would go unchecked.
  for (QAction* action : form_.actions()) {
    // Every receiver of triggered is cut off, so real handlers such as opening or closing cannot
    // run. The spies attached next still see the signal.
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    // Spies are keyed by objectName. Two actions with the same name would share one entry, and the
    // later spy would replace the earlier one.
    spies[action->objectName()] = std::make_unique<QSignalSpy>(action, &QAction::triggered);
  }
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* action;  // nullptr: none
  } cases[] = {
      {Qt::Key_F2, {}, "OpenAction"},
      {Qt::Key_O, {}, "OpenAction"},
      {Qt::Key_O, Qt::ShiftModifier, nullptr},
      {Qt::Key_O, Qt::GroupSwitchModifier, nullptr},  // AltGr held
      {Qt::Key_I, {}, "InfoAction"},
      {Qt::Key_I, Qt::ShiftModifier, nullptr},
      {Qt::Key_I, Qt::ControlModifier, nullptr},
      {Qt::Key_I, Qt::AltModifier, nullptr},
      {Qt::Key_0, Qt::ControlModifier, "Zoom100Action"},
      {Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier, nullptr},
      {Qt::Key_K, {}, "AutoFitAction"},
      {Qt::Key_K, Qt::ControlModifier, "AutoFitAction"},
      {Qt::Key_K, Qt::ShiftModifier, nullptr},
      {Qt::Key_K, Qt::AltModifier, nullptr},
      {Qt::Key_M, {}, "MaxSelectWidthAction"},
      {Qt::Key_M, Qt::ControlModifier, "MaxSelectWidthAction"},
      {Qt::Key_M, Qt::ShiftModifier, nullptr},
      {Qt::Key_M, Qt::AltModifier, nullptr},
      {Qt::Key_H, {}, "ShadowAction"},
      {Qt::Key_H, Qt::ShiftModifier, nullptr},
      {Qt::Key_H, Qt::ControlModifier, nullptr},
      {Qt::Key_H, Qt::AltModifier, nullptr},
      {Qt::Key_Home, Qt::ControlModifier, "ResetSelAction"},
      {Qt::Key_Home, {}, nullptr},
      {Qt::Key_W, Qt::ControlModifier, "CloseAction"},
      {Qt::Key_Down, {}, nullptr},
  };
  for (const auto& c : cases) {
    // The counts are reset for each case, so a key from the previous case cannot be counted
    // against this one.
    for (auto& [name, spy] : spies)
      spy->clear();
    QTest::keyPress(Window(), c.key, c.modifiers);
    QTest::keyRelease(Window(), c.key, c.modifiers);
    for (auto& [name, spy] : spies) {
      // Exactly one spy may count 1 and all others must count 0. For example, Ctrl+0 may run only
      // Zoom100Action, while the keypad's Ctrl+0 may run nothing.
      const bool expected = c.action != nullptr && name == QLatin1String(c.action);
      EXPECT_EQ(spy->count(), expected ? 1 : 0)
          << name.toStdString() << " on " << c.key << " " << c.modifiers;
    }
  }
}

TEST_F(Commands, ContextMenuEntriesAndTheViewActionsState) {
  QStringList texts;
  // A separator becomes "-". Any other entry becomes "text|shortcut", where an empty part after
  // the bar means the entry has no shortcut.
  for (QAction* entry : form_.PopupMenu1->actions()) {
    texts << (entry->isSeparator()
                  ? QStringLiteral("-")
                  : entry->text() + "|" + entry->shortcut().toString(QKeySequence::NativeText));
  }
  EXPECT_EQ(texts, (QStringList{"Открыть|F2", "-", "По размеру окна|Ctrl+K", "По высоте|", "По ширине|", "-",
                                "Увеличить масштаб|", "Уменьшить масштаб|", "Реальный размер 100%|Ctrl+0",
                                // The chart's entries follow the view's.
                                "-", "Подогнать рамку к ряду|R", "Считать ряды снизу|", "Следующая страница|Ctrl+PgDown",
                                "Предыдущая страница|Ctrl+PgUp", "Подсветить такие же клетки|",
                                "Ряды под рамкой пройдены|D", "Отмечать пройденные ряды при шаге|",
                                "Недавние схемы…|Ctrl+R", "Клавиши и мышь…|F1"}));

  // No image: the zoom entries are greyed and do nothing.
  view_.setFocus();
  // The signal is emitted by hand instead of opening the menu. That runs the handler that
  // recomputes the enabled states without a modal popup.
  emit form_.PopupMenu1->aboutToShow();
  EXPECT_FALSE(form_.N4->isEnabled());
  EXPECT_FALSE(form_.N5->isEnabled());
  // A disabled QAction ignores trigger(), so the zoom stays at 100.
  form_.N4->trigger();
  EXPECT_EQ(view_.ZoomX(), 100);
  // The toolbar buttons still run their handlers.
  form_.sButton4->click();
  // The button reaches the zoom handler directly rather than through the disabled entry, so the
  // zoom goes from 100 to 125 even with no image.
  EXPECT_EQ(view_.ZoomX(), 125);

  form_.OpenImageFile(folder_.WritePng("chart.png", 300, 200));
  emit form_.PopupMenu1->aboutToShow();
  // With an image open, N4 is enabled. Triggering N4 then gives 125, and N5 brings the zoom back
  // to 100.
  EXPECT_TRUE(form_.N4->isEnabled());
  form_.N4->trigger();
  EXPECT_EQ(view_.ZoomX(), 125);
  form_.N5->trigger();
  EXPECT_EQ(view_.ZoomX(), 100);
  // Enabled only while the view has the focus; a right-button press on the view gives it the focus.
  form_.sButton1->setFocus();
  // The image is still open, but the focus is on a button, so the recomputed state disables N4.
  emit form_.PopupMenu1->aboutToShow();
  EXPECT_FALSE(form_.N4->isEnabled());
  // The right press must move the focus into the view, so a menu shown after it would find the
  // zoom entries enabled.
  QTest::mousePress(view_.viewport(), Qt::RightButton, {}, {10, 10});
  EXPECT_TRUE(view_.hasFocus());
  // The release pairs the press, so the view is not left with a button held down.
  QTest::mouseRelease(view_.viewport(), Qt::RightButton, {}, {10, 10});
}

TEST_F(Commands, AClickedButtonKeepsTheFocusAndSpaceClicksItAgain) {
  form_.OpenImageFile(folder_.WritePng("chart.png", 300, 400));
  // Clicked through the window, as the platform delivers it.
  QTest::mouseClick(Window(), Qt::LeftButton, {},
                    form_.sButton3->mapTo(&form_, form_.sButton3->rect().center()));
  QTest::qWait(20);
  EXPECT_TRUE(form_.sButton3->hasFocus());
  // Each step here moves the selection's top by 33: the click gives 33, Space gives 66 and Down
  // gives 99.
  EXPECT_EQ(view_.SelY1(), 33);
  // Space goes to the focused button and clicks it again; no shortcut takes it.
  QTest::keyClick(Window(), Qt::Key_Space);
  QTest::qWait(20);
  EXPECT_EQ(view_.SelY1(), 66);
  QTest::keyClick(Window(), Qt::Key_Down);  // the keys still reach the key-up handler
  EXPECT_EQ(view_.SelY1(), 99);
}

TEST_F(Commands, CtrlHomeLetGoCtrlFirstAlsoRunsTheHomeRow) {
  // The settings file appearing is the sign that the settings were saved.
  const QString ini = folder_.Path("petlehod.ini");
  form_.OpenImageFile(folder_.WritePng("chart.png", 300, 400));
  // The selection starts at y 100, so a SelY1 of 0 after the press shows that Ctrl+Home ran.
  view_.Select(0, 100, 299, 140);
  QTest::keyPress(Window(), Qt::Key_Control);
  QTest::keyPress(Window(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(view_.SelY1(), 0);  // the command runs on the press
  QTest::keyRelease(Window(), Qt::Key_Control, Qt::NoModifier);
  // Letting go of Ctrl alone saves nothing yet.
  EXPECT_FALSE(QFile::exists(ini));
  QTest::keyRelease(Window(), Qt::Key_Home, Qt::NoModifier);  // Home alone: its row, and the settings
  EXPECT_TRUE(QFile::exists(ini));
  // The selection ends on the first row, 0 to 33 high, across the full width of the 300-pixel
  // image (x 0 to 299).
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 0, 299, 33}));
}

TEST_F(Commands, InformationReportDescribesTheView) {
  QString shown;
  // The report is captured here instead of being shown in a box.
  form_.SetInfoPresenter([&shown](const QString& text) { shown = text; });
  form_.OpenImageFile(folder_.WritePng("chart.png", 800, 600));
  // The report gives differences, not inclusive counts. Height 33 is 73 - 40, and width 799 is 799
  // - 0.
  view_.Select(0, 40, 799, 73);
  QTest::keyClick(Window(), Qt::Key_I);
  const QStringList lines = shown.split('\r');
  ASSERT_EQ(lines.size(), 18);  // 17 lines, each ended by a carriage return
  EXPECT_EQ(lines.last(), "");
  EXPECT_EQ(lines[1], "Selected Height: 33");
  EXPECT_EQ(lines[2], "Selected Width: 799");
  EXPECT_EQ(lines[3], QString("ClientWidth: %1").arg(view_.ClientWidth()));
  EXPECT_EQ(lines[4], "Bitmap: 800 x 600");
  EXPECT_EQ(lines[8], "SelY1: 40");
  EXPECT_EQ(lines[13], "VisibleBitmapRect.X1: 0");
  EXPECT_EQ(lines[15], QString("VisibleBitmapRect.X2: %1").arg(view_.ClientWidth() - 1));
  // The visible rectangle's ends are inclusive, so a client width or height w gives an end of w -
  // 1.
  EXPECT_EQ(lines[16], QString("VisibleBitmapRect.Y2: %1").arg(view_.ClientHeight() - 1));
}

}  // namespace
