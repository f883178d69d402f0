// Places per chart and the folders the files go to, on the real program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "e2e/e2e_support.h"
#include "e2e/x_session.h"

namespace {

QString Band(const QString& ini) {
  QFile file(ini);
  if (!file.open(QIODevice::ReadOnly)) return "<no file>";
  const QString text = QString::fromUtf8(file.readAll());
  const qsizetype at = text.indexOf("[selection]");
  return at < 0 ? "<no band>" : text.mid(at + 12).replace('\n', ' ').trimmed();
}

TEST(Places, AChartOpenedAgainComesBackWhereItWasLeft) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  const QString a = QDir(images.path()).filePath("sweater.png");
  const QString b = QDir(images.path()).filePath("sock.png");
  ASSERT_TRUE(Chart(300, 200).save(a));
  ASSERT_TRUE(Chart(300, 201).save(b));
  const auto run = [&](const QString& chart, const QStringList& keys) {
    ASSERT_TRUE(x.StartAgain({chart}) || x.StartProgram({chart}));
    const QString window = x.WaitForWindow(kMainWindow);
    ASSERT_FALSE(window.isEmpty());
    Wait(300);
    for (const QString& key : keys)
      x.Key(window, key);
    x.Key(window, "ctrl+w");
    ASSERT_EQ(x.WaitForExit(), 0);
  };
  run(a, {"Down", "Down", "Down"});
  const QString settings = QDir(x.ProgramFolder()).filePath("petlehod.ini");
  EXPECT_EQ(Band(settings).toStdString(), "x1=0 y1=99 x2=298 y2=131");
  run(b, {"Down"});
  EXPECT_EQ(Band(settings).toStdString(), "x1=0 y1=33 x2=298 y2=65");
  // A again, by the command line as a file manager opens it: at its place, not at the top.
  run(a, {});
  EXPECT_EQ(Band(settings).toStdString(), "x1=0 y1=99 x2=298 y2=131");
  EXPECT_EQ(QDir(QDir(x.ProgramFolder()).filePath("places")).entryList({"*.place"}, QDir::Files).size(), 2);
}

TEST(Places, AChartNamedInAnOldEncodingOpensAndComesBack) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  // "Схема.png" in Windows-1251, as an old archive unpacks it: no UTF-8.
  const QString written = QDir(images.path()).filePath("written.png");
  ASSERT_TRUE(Chart(300, 200).save(written));
  const QByteArray name = QFile::encodeName(images.path()) + "/\xD1\xF5\xE5\xEC\xE0.png";
  ASSERT_EQ(std::rename(QFile::encodeName(written).constData(), name.constData()), 0);
  // The name's bytes reach the program as a shell passes them; a QString argument could not carry them.
  const QStringList wrapper = {"sh", "-c",
                               "exec \"$0\" \"$(printf '" + images.path() + "/\\321\\365\\345\\354\\340.png')\""};
  for (const QStringList& keys : {QStringList{"Down", "Down", "Down"}, QStringList{}}) {
    ASSERT_TRUE(x.StartAgain({}, wrapper) || x.StartProgram({}, wrapper));
    const QString window = x.WaitForWindow(kMainWindow);
    ASSERT_FALSE(window.isEmpty());
    Wait(300);
    for (const QString& key : keys)
      x.Key(window, key);
    x.Key(window, "ctrl+w");
    ASSERT_EQ(x.WaitForExit(), 0);
    // Loaded and moved; the second time back at its place.
    EXPECT_EQ(Band(QDir(x.ProgramFolder()).filePath("petlehod.ini")).toStdString(), "x1=0 y1=99 x2=298 y2=131");
  }
  // Its place names it by its bytes.
  const QStringList places = QDir(QDir(x.ProgramFolder()).filePath("places")).entryList({"*.place"}, QDir::Files);
  ASSERT_EQ(places.size(), 1);
  QFile place(QDir(QDir(x.ProgramFolder()).filePath("places")).filePath(places.first()));
  ASSERT_TRUE(place.open(QIODevice::ReadOnly));
  EXPECT_TRUE(place.readAll().contains("path " + name + "\n"));
}

TEST(Places, InstalledWhereTheUserCannotWriteTheFilesGoToTheUsersFolders) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images, home;
  const QString chart = QDir(images.path()).filePath("chart.png");
  ASSERT_TRUE(Chart(300, 200).save(chart));
  QFile::setPermissions(home.path(), QFile::permissions(home.path()) | QFileDevice::WriteOther |
                                         QFileDevice::ExeOther | QFileDevice::ReadOther);
  QFile::setPermissions(images.path(),
                        QFile::permissions(images.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
  // The program's folder made read-only before it starts, as an installed program's is; root, to whom that
  // means nothing, runs it as nobody.
  QStringList wrapper = {"sh", "-c",
                         "chmod 0555 \"$(dirname \"$0\")\" && exec env -u XDG_CONFIG_HOME -u XDG_STATE_HOME "
                         "HOME=\"" +
                             home.path() + "\" " + AsNobodyWhenRoot().join(' ') + " \"$0\" \"$@\""};
  ASSERT_TRUE(x.StartProgram({chart}, wrapper));
  const QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  Wait(300);
  x.Key(window, "Down");
  Wait(300);
  EXPECT_TRUE(x.WaitForWindow(kErrorBox, 1000).isEmpty()) << "a write error was shown";
  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0) << "the window could not be closed";
  const QDir config(QDir(home.path()).filePath(".config/petlehod"));
  const QDir state(QDir(home.path()).filePath(".local/state/petlehod"));
  EXPECT_EQ(Band(config.filePath("petlehod.ini")).toStdString(), "x1=0 y1=33 x2=298 y2=65");
  EXPECT_TRUE(QFile::exists(state.filePath("state.data")));
  EXPECT_EQ(QDir(state.filePath("places")).entryList({"*.place"}, QDir::Files).size(), 1);
  // Nothing beside the program.
  EXPECT_EQ(QDir(x.ProgramFolder()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList{"petlehod"});
  QFile::setPermissions(x.ProgramFolder(), QFile::permissions(x.ProgramFolder()) | QFileDevice::WriteOwner);
}

}  // namespace

namespace {

TEST(Places, PagesThroughTheRealProgramAndTheirPlacesAfterARestart) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  const QString one = QDir(images.path()).filePath("one.png"), two = QDir(images.path()).filePath("two.png");
  ASSERT_TRUE(Chart(300, 200).save(one));
  ASSERT_TRUE(Chart(320, 240).save(two));
  const QString file = QDir(images.path()).filePath("pages.tif");
  RunTool("convert", {one, two, file}, x.Display());
  ASSERT_TRUE(QFile::exists(file));
  const auto run = [&](const QStringList& arguments, const QStringList& keys) {
    ASSERT_TRUE(x.StartAgain(arguments) || x.StartProgram(arguments));
    const QString window = x.WaitForWindow(kMainWindow);
    ASSERT_FALSE(window.isEmpty());
    Wait(300);
    for (const QString& key : keys) {
      x.Key(window, key);
      Wait(200);
    }
    x.Key(window, "ctrl+w");
    ASSERT_EQ(x.WaitForExit(), 0);
  };
  run({file}, {"ctrl+Next", "Down"});  // the second page, its band one step down
  const QString settings = QDir(x.ProgramFolder()).filePath("petlehod.ini");
  EXPECT_EQ(Band(settings).toStdString(), "x1=0 y1=33 x2=318 y2=65");
  // Started again without a file: state.data brings the second page back, and the first is one key away,
  // with its own band.
  run({}, {"ctrl+Prior"});
  EXPECT_EQ(Band(settings).toStdString(), "x1=0 y1=0 x2=298 y2=32");
}

}  // namespace
