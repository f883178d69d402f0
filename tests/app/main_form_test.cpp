/*
 * Tests the main window against its designed layout and its rules for opening images. Each fixture
 * test builds a TMainForm on a fresh temporary folder and drives it through OpenImageFile,
 * ResetSelection and the ways of closing. It then checks the ImageView's bitmap, its band (the
 * selection), its scroll position and the caption bar's zoom item. A failed open is checked two
 * ways: some paths leave a message in the empty view's text, while an unreadable file throws
 * FileError. Standalone tests cover the start with command-line arguments and an exception thrown
 * while closing.
 */
#include "app/main_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <functional>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "app/application.h"
#include "app/caption_bar.h"
#include "app/tool_widgets.h"
#include "imageview/image_view.h"
#include "imaging/file_error.h"
#include "persistence/native_path.h"
#include "support/error_recorder.h"
#include "support/no_read_override.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// Reads the caption bar item at kZoomBarItem; "100" is the design text, shown before anything sets
// a zoom.
QString ZoomCaption(const TMainForm& form) {
  return form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption;
}

class MainFormTest : public testing::Test {
 protected:
  TempFolder folder_;
  // Declared after folder_ because its initializer uses folder_; per WindowAsDesigned, the form
  // takes the folder root as its data path and keeps state.data there.
  TMainForm form_{AppEnvironment{folder_.Path("petlehod"), {}, {}}};
  // Binds to the form's view, so it must follow form_ in declaration order.
  ImageView& view_ = *form_.ImageEnView1;
};

TEST_F(MainFormTest, WindowAsDesigned) {
  form_.show();
  EXPECT_EQ(form_.ClientWidth(), 734);
  EXPECT_EQ(form_.ClientHeight(), 362);
  EXPECT_EQ(form_.sPanel1->geometry(), QRect(0, 0, 734, 48));
  EXPECT_EQ(view_.geometry(), QRect(0, 48, 734, 314));
  EXPECT_EQ(form_.web1->geometry().right(), 721);  // 568 + 154 − 1
  EXPECT_EQ(form_.sTitleBar1->ItemAt(0).caption, "Петлеход, 1.0");
  EXPECT_EQ(form_.FDataPath, folder_.Root() + "/");
  EXPECT_EQ(form_.FFilename, folder_.Root() + "/state.data");
  // The link label keeps its distance from the right edge when the window grows.
  form_.resize(form_.width() + 166, form_.height());
  QApplication::processEvents();
  // 721 + 166 = 887: the right edge moves by exactly the width added.
  EXPECT_EQ(form_.web1->geometry().right(), 887);
}

TEST_F(MainFormTest, StartsEmptyWithoutBandAndWithTheDesignZoomText) {
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_EQ(view_.IEBitmap().Width(), 0);
  EXPECT_FALSE(view_.Selected());
  EXPECT_EQ(ZoomCaption(form_), "100");
  EXPECT_EQ(QApplication::focusWidget(), &view_);
}

TEST_F(MainFormTest, OpeningPlacesTheBandAcrossTheTop) {
  const struct {
    int w, h;
    bool band;
    TIERectangle rect;
  } cases[] = {
      {500, 40, true, {0, 0, 499, 33}},  // one column short of the width, 33 rows
      {300, 20, true, {0, 0, 299, 20}},  // a low image: all its rows
      {1, 50, false, {0, 0, 1, 50}},     // one pixel wide: no band
  };
  // The rects are x, y, width, height: a 500-wide image gets a 499-wide band of 33 rows, and a
  // 20-row image caps the height at 20. A one-pixel-wide image gets no band, and its rect covers
  // the whole image.
  for (const auto& c : cases) {
    const QString path = folder_.WritePng(QString("i%1x%2.png").arg(c.w).arg(c.h), c.w, c.h);
    // Scrolling down first is what lets the ViewY check show that opening returns to the top.
    view_.SetViewY(100);
    form_.OpenImageFile(path);
    EXPECT_EQ(view_.IEBitmap().Width(), c.w);
    EXPECT_EQ(view_.IEBitmap().Height(), c.h);
    EXPECT_EQ(view_.Selected(), c.band) << c.w << "x" << c.h;
    EXPECT_EQ(view_.SelectedRect(), c.rect) << c.w << "x" << c.h;
    EXPECT_EQ(view_.ViewY(), 0);
    EXPECT_EQ(view_.ZoomX(), 100.0);
    // After a successful open the caption no longer holds the design text.
    EXPECT_NE(ZoomCaption(form_), "100");
  }
}

TEST_F(MainFormTest, BandResetScrollsToTheTopAndKeepsTheHorizontalPosition) {
  form_.show();
  form_.OpenImageFile(folder_.WritePng("big.png", 3000, 2000));
  view_.SetViewX(700);
  view_.SetViewY(900);
  view_.Select(40, 500, 90, 520);
  form_.ResetSelection();
  EXPECT_EQ(view_.ViewX(), 700);
  EXPECT_EQ(view_.ViewY(), 0);
  // The reset band matches the band set on opening: width 3000 − 1 = 2999, 33 rows, while ViewX
  // stays at 700.
  EXPECT_EQ(view_.SelectedRect(), (TIERectangle{0, 0, 2999, 33}));
}

TEST_F(MainFormTest, WhatIsNotAnImageFileIsSaidInTheEmptyView) {
  const QString shown = folder_.WritePng("shown.png", 200, 100);
  const QString png_as_text = folder_.Path("chart.txt");
  QFile::copy(folder_.WritePng("real.png", 64, 64), png_as_text);
  QFile garbage(folder_.Path("broken.png"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // Only the PNG signature and some text, so the header matches but the image data cannot be
  // decoded.
  garbage.write("\x89PNG\r\n\x1a\n but nothing more");
  garbage.close();
  QDir(folder_.Root()).mkdir("folder.png");
  const QString fifo = folder_.Path("pipe.png");
  // A named pipe with a .png name, so the extension alone cannot make it an image file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // A 304-character name, longer than the common 255-byte name limit of Linux file systems.
  const QString too_long = folder_.Path(QString(300, 'x') + ".png");

  const struct {
    QString path;
    bool view_kept;  // nothing to open: the chart shown stays; else the view is reset
    const char* why;
  } cases[] = {
      {folder_.Path("missing.png"), true, "Такого файла нет."},
      {folder_.Path("folder.png"), true, "Это папка, а не файл."},
      {too_long, true, "Путь к нему слишком длинный."},
      {fifo, false, "Это не файл с картинкой, а канал или устройство."},
      {png_as_text, false, "Файлы этого типа программа не открывает."},
      {garbage.fileName(), false, "Файл повреждён или записан так, как программа не читает."},
  };
  // Each case first opens the 200-wide chart and selects a band, so the view_kept branch can tell
  // whether the failed open touched the view.
  for (const auto& c : cases) {
    const std::string what = c.path.right(40).toStdString();
    form_.OpenImageFile(shown);
    EXPECT_TRUE(view_.EmptyText().isEmpty()) << what;
    view_.Select(10, 10, 50, 20);
    form_.OpenImageFile(c.path);  // silently: no error box
    // Expected text: a header line, the path, the reason, a blank line, then the general hint.
    EXPECT_EQ(view_.EmptyText(), QString("Не удалось открыть\n%1\n%2\n\n").arg(c.path, c.why) + TMainForm::HintText())
        << what;
    if (c.view_kept) {
      EXPECT_EQ(view_.IEBitmap().Width(), 200) << what;
      // Select(10, 10, 50, 20) is stored as x 10, y 10, width 50 − 10 = 40, height 20 − 10 = 10.
      EXPECT_EQ(view_.SelectedRect(), (TIERectangle{10, 10, 40, 10})) << what;
    } else {
      // A file that exists but cannot be read as an image resets the view to a 1 x 1 bitmap with
      // no band.
      EXPECT_EQ(view_.IEBitmap().Width(), 1) << what;
      EXPECT_EQ(view_.IEBitmap().Height(), 1) << what;
      EXPECT_FALSE(view_.Selected()) << what;
    }
  }
}

TEST_F(MainFormTest, NamesThatAreNoUtf8OpenAndAreShownAsTheyWereMeant) {
  const struct {
    std::string name;  // bytes
    const char* shown;
  } cases[] = {
      {"\xD1\xF5\xE5\xEC\xE0.png", "Схема.png"},  // Windows-1251
      {"caf\xE9.png", "café.png"},                  // Latin-1
  };
  for (const auto& c : cases) {
    // Builds the raw bytes of a name that is not valid UTF-8; PathFromNative and NativePath must
    // round-trip them exactly.
    const std::string native = QFile::encodeName(folder_.Root()).toStdString() + "/" + c.name;
    ASSERT_EQ(::rename(QFile::encodeName(folder_.WritePng("written.png", 70, 40)).constData(), native.c_str()), 0);
    const QString path = PathFromNative(native);
    EXPECT_EQ(NativePath(path), native) << c.shown;
    form_.OpenImageFile(path);
    EXPECT_EQ(view_.IEBitmap().Width(), 70) << c.shown;
    EXPECT_EQ(form_.ShownChart().ImageSource().path, path) << c.shown;
    EXPECT_EQ(ShownPath(path), folder_.Path(QString::fromUtf8(c.shown))) << c.shown;
    // Gone: the empty view names it as it was meant.
    ASSERT_EQ(::unlink(native.c_str()), 0);
    form_.OpenImageFile(path);
    EXPECT_TRUE(view_.EmptyText().contains(QString::fromUtf8(c.shown))) << c.shown;
  }
}

TEST_F(MainFormTest, ExtensionIsMatchedWithoutRegardToCase) {
  const QString upper = folder_.Path("PHOTO.PNG");
  // Only the letter case of the name changes.
  QFile::rename(folder_.WritePng("photo.png", 80, 60), upper);
  form_.OpenImageFile(upper);
  EXPECT_EQ(view_.IEBitmap().Width(), 80);
}

TEST_F(MainFormTest, UnreadableFileRaisesTheOpenErrorAndLeavesTheViewReset) {
  const QString path = folder_.WritePng("locked.png", 50, 50);
  form_.OpenImageFile(folder_.WritePng("before.png", 30, 30));
  // Sets a known caption so the last check shows that the failed open leaves the zoom indicator as
  // it was.
  form_.UpdateZoomCaption(250);  // what the indicator showed before
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
  NoReadOverride no_override;
  try {
    form_.OpenImageFile(path);
    ADD_FAILURE() << "no error raised";
  } catch (const FileError& error) {
    EXPECT_EQ(QString::fromUtf8(error.what()),
              QString("Cannot open file \"%1\". Permission denied").arg(QFileInfo(path).absoluteFilePath()));
  }
  // Even though the open throws, the view has already been reset to a 1 x 1 bitmap without a band.
  EXPECT_EQ(view_.IEBitmap().Width(), 1);
  EXPECT_FALSE(view_.Selected());
  EXPECT_TRUE(ZoomCaption(form_).startsWith("250"));
}

TEST(MainFormStart, ErrorWhileShowingIsReportedAndTheWindowStillShows) {
  TempFolder folder;
  const QString path = folder.WritePng("locked.png", 50, 50);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
  ErrorRecorder errors;
  NoReadOverride no_override;
  // The path is passed as a start argument, so the failure happens inside show() and is reported
  // through the recorder instead of escaping.
  TMainForm form(AppEnvironment{folder.Path("petlehod"), {path}, {}});
  form.show();
  ASSERT_EQ(errors.shown.size(), 1);
  // The shown text is the FileError message with a period added.
  EXPECT_EQ(errors.shown[0], QString("Cannot open file \"%1\". Permission denied.").arg(path));
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(ZoomCaption(form), "100");
}

TEST(MainFormStart, ArgumentIsOpenedAtShow) {
  TempFolder folder;
  // Only the first argument is opened; the second is left unused.
  TMainForm form(AppEnvironment{folder.Path("petlehod"), {folder.WritePng("chart.png", 120, 90), "ignored"}, {}});
  form.show();
  EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 120);
  // The usual first band: 120 − 1 = 119 wide, 33 rows.
  EXPECT_EQ(form.ImageEnView1->SelectedRect(), (TIERectangle{0, 0, 119, 33}));
}

// A window whose closing fails, as when its state cannot be written.
class FailingClose : public QWidget {
 protected:
  // Throws from inside the close handling, standing in for a state file that cannot be written.
  void closeEvent(QCloseEvent*) override {
    throw FileError("Cannot create file \"/ro/state.data\". Read-only file system");
  }
};

TEST(ErrorHandler, ErrorWhileClosingIsShownAndCancelsTheClose) {
  ErrorRecorder errors;
  FailingClose window;
  window.show();
  // close() returns false because the error handler cancels the close after showing the message.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  // As at the start, the message is shown with a period added.
  EXPECT_EQ(errors.shown, QStringList{"Cannot create file \"/ro/state.data\". Read-only file system."});
}

TEST_F(MainFormTest, EveryWayOfClosingClosesLikeTheCloseButton) {
  CaptionBar& bar = *form_.sTitleBar1;
  const struct {
    const char* way;
    std::function<void()> close;
  } cases[] = {
      {"Ctrl+W", [&] { QTest::keyClick(form_.windowHandle(), Qt::Key_W, Qt::ControlModifier); }},
      {"Alt+F4", [&] { QTest::keyClick(form_.windowHandle(), Qt::Key_F4, Qt::AltModifier); }},
      {"close button", [&] { bar.CloseButton()->click(); }},
      {"window menu", [&] { bar.WindowMenu()->actions().last()->trigger(); }},
  };
  for (const auto& c : cases) {
    // The ini file is removed before each way, so finding it afterwards proves this way saved.
    QFile::remove(folder_.Path("petlehod.ini"));
    // Each case shows the form again, since the case before closed it.
    form_.show();
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    c.close();
    EXPECT_FALSE(form_.isVisible()) << c.way;
    EXPECT_TRUE(QFileInfo::exists(folder_.Path("petlehod.ini"))) << c.way << ": the close saved nothing";
  }
}

}  // namespace
