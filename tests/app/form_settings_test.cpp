// The main window and its settings file: what closing writes, and what showing restores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/application.h"
#include "app/main_form.h"
#include "imageview/image_view.h"
#include "support/error_recorder.h"
#include "support/no_read_override.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

std::string Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
}

void Put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A failing ASSERT returns from Put only. The calling test then goes on and fails on its own
  // checks.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class FormSettingsTest : public testing::Test {
 protected:
  TempFolder folder_;
  QString ini_ = folder_.Path("petlehod.ini");
  // The settings file ends up next to this path as petlehod.ini, as the first test checks.
  AppEnvironment environment_{folder_.Path("petlehod"), {}, {}};
};

TEST_F(FormSettingsTest, ShowingReadsWithoutCreatingTheFileAndClosingWritesTenValues) {
  TMainForm form(environment_);
  EXPECT_EQ(form.Settings().SettingsFileName(), ini_);
  form.show();
  EXPECT_FALSE(QFile::exists(ini_));
  EXPECT_EQ(form.ClientWidth(), 734);
  EXPECT_EQ(form.ClientHeight(), 362);

  form.move(120, 80);
  form.resize(702, 332);  // client 700 x 300
  form.OpenImageFile(folder_.WritePng("chart.png", 1200, 500));
  ASSERT_TRUE(form.close());
  // The whole file is compared, so the order of the sections and keys is fixed too.
  EXPECT_EQ(Contents(ini_),
            "[common]\nmaximized=No\nwidth=700\nheight=300\nleft=120\ntop=80\nmonitor=0\n"
            "[selection]\nx1=0\ny1=0\nx2=1198\ny2=32\n");
}

TEST_F(FormSettingsTest, WithoutBandTheViewsNoSelectionValuesAreWritten) {
  TMainForm form(environment_);
  form.show();
  form.SaveSettings();
  const SettingsHelper& settings = form.Settings();
  // Each default passed differs from the expected value, so a match shows that a value was
  // written. With no band, x1 and y1 are INT_MAX and x2 and y2 are 0.
  EXPECT_EQ(settings.ReadIntSetting({}, "selection", "x1", 0), 2147483647);
  EXPECT_EQ(settings.ReadIntSetting({}, "selection", "y1", 0), 2147483647);
  EXPECT_EQ(settings.ReadIntSetting({}, "selection", "x2", 1), 0);
  EXPECT_EQ(settings.ReadIntSetting({}, "selection", "y2", 1), 0);
}

TEST_F(FormSettingsTest, MaximizedKeepsTheNormalPlacementAndMinimizedWritesIt) {
  TMainForm form(environment_);
  form.show();
  form.OpenImageFile(folder_.WritePng("chart.png", 1200, 500));
  form.move(50, 60);
  form.resize(602, 432);
  form.SaveSettings();
  const QString normal = QString::fromStdString(Contents(ini_));

  form.setWindowState(Qt::WindowMaximized);
  QApplication::processEvents();
  ASSERT_TRUE(form.isMaximized());
  form.ImageEnView1->Select(3, 4, 10, 20);
  form.SaveSettings();
  QString expected = normal;
  expected.replace("maximized=No", "maximized=Yes")
      .replace("x1=0\ny1=0\nx2=1198\ny2=32", "x1=3\ny1=4\nx2=9\ny2=19");
  EXPECT_EQ(Contents(ini_), expected.toStdString());

  // Minimized from the maximized state: written as not maximized, with the normal placement.
  form.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
  QApplication::processEvents();
  ASSERT_TRUE(form.isMinimized());
  form.SaveSettings();
  expected.replace("maximized=Yes", "maximized=No");
  EXPECT_EQ(Contents(ini_), expected.toStdString());
}

TEST_F(FormSettingsTest, ShowingRestoresThePlacement) {
  Put(ini_, "[common]\nwidth=500\nheight=200\nleft=30\ntop=40\nmonitor=0\nmaximized=No\n");
  {
    TMainForm form(environment_);
    form.show();
    // The geometry is 2 larger than the client in each dimension: a 500 x 200 client gives 502 x
    // 232.
    EXPECT_EQ(form.geometry(), QRect(30, 40, 502, 232));
    EXPECT_EQ(form.ClientWidth(), 500);
    EXPECT_EQ(form.ClientHeight(), 200);
    EXPECT_FALSE(form.isMaximized());
  }
  // Hand-edited: letters in "width" (the current client width then), " TRUE " in "maximized".
  Put(ini_, "[common]\nwidth=wide\nheight=200\nleft=30\ntop=40\nmaximized= TRUE \n");
  TMainForm form(environment_);
  form.show();
  // The unreadable width falls back to the current client width, 734 here, which makes the frame
  // 736 wide. " TRUE " still counts as maximized.
  EXPECT_EQ(form.normalGeometry(), QRect(30, 40, 736, 232));
  EXPECT_TRUE(form.isMaximized());
}

TEST_F(FormSettingsTest, ReadOnlySettingsFileKeepsTheWindowOpenWithTheError) {
  TMainForm form(environment_);
  form.show();
  form.SaveSettings();
  const std::string before = Contents(ini_);
  // POSIX chmod needs the path in the local 8-bit encoding. With mode 0444 the file can only be
  // read.
  ASSERT_EQ(::chmod(QFile::encodeName(ini_).constData(), 0444), 0);
  NoReadOverride no_override;
  ErrorRecorder errors;
  form.move(200, 100);

  // Closing must fail and leave the window open. The error is shown once with a full stop added,
  // and the file keeps its earlier contents.
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(errors.shown, QStringList{"Unable to write to " + ini_ + "."});
  EXPECT_EQ(Contents(ini_), before);
}

}  // namespace
