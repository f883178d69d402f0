// Faults from outside, injected into the real program: folders and files it cannot write, a full disk, files
// that vanish or turn into something else under it, a damaged state file. Each ends with nothing lost and the
// program still doing its work.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "e2e/e2e_support.h"
#include "e2e/x_session.h"

namespace {

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// The band as the settings file keeps it, e.g. "x1=0 y1=33 x2=298 y2=65".
QString StoredBand(const QString& ini) {
  const QString text = QString::fromUtf8(Contents(ini));
  const qsizetype at = text.indexOf("[selection]");
  if (at < 0) return "<no band>";
  return text.mid(at + 12).replace('\n', ' ').trimmed();
}

// The band the settings file holds once it is `expected`, or after a few seconds: a key's values are
// written one at a time, and a loaded machine may not have written them all when the key's pause is over.
std::string StoredBandSoon(const QString& ini, const std::string& expected) {
  std::string band;
  for (int waited = 0; waited <= 5000; waited += 50) {
    band = StoredBand(ini).toStdString();
    if (band == expected) break;
    Wait(50);
  }
  return band;
}

// An image that does not compress: its state file is as large as its pixels.
QImage Noise(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, random.generate() | 0xFF000000u);
  }
  return image;
}

// The files a failed replacement might leave behind in the program's folder.
QStringList LeftoverFiles(const QString& folder) {
  return QDir(folder).entryList({".state.data.*", ".petlehod.ini.*"}, QDir::Files | QDir::Hidden);
}

void SetWritable(const QString& path, bool writable) {
  // Qt sets the owner's bit also for WriteUser (what the caller may do), so that goes too.
  const auto all_write =
      QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
  const QFileDevice::Permissions now = QFile::permissions(path);
  QFile::setPermissions(path, writable ? now | all_write : now & ~all_write);
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Ok()) << "Xvfb did not start";
    QFile::setPermissions(
        images_.path(), QFile::permissions(images_.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    chart_ = QDir(images_.path()).filePath("chart.png");
    ASSERT_TRUE(Chart(300, 200).save(chart_));
    QFile::setPermissions(chart_, QFile::permissions(chart_) | QFileDevice::ReadOther);
  }

  QString InFolder(const QString& name) { return QDir(x_.ProgramFolder()).filePath(name); }

  // Waits for the main window; the keys then go to it.
  bool MainWindowShown() {
    window_ = x_.WaitForWindow(kMainWindow);
    Wait(300);
    return !window_.isEmpty();
  }

  void Type(const QString& keys) {
    x_.Key(window_, keys);
    Wait(300);
  }

  // The error box comes up; Return dismisses it.
  bool ErrorShownAndDismissed() {
    const QString box = x_.WaitForWindow(kErrorBox, 10000);
    if (box.isEmpty()) return false;
    x_.Key(box, "Return");
    Wait(300);
    return true;
  }

  bool StillRunning() { return x_.Program().state() == QProcess::Running; }

  XSession x_;
  QTemporaryDir images_;
  QString chart_;
  QString window_;
};

TEST_F(Faults, AFolderThatCannotBeWrittenKeepsTheWindowOpenAndTheLastSavedPlace) {
  ASSERT_TRUE(x_.StartProgram({chart_}, AsNobodyWhenRoot()));
  ASSERT_TRUE(MainWindowShown());
  Type("ctrl+w");
  ASSERT_EQ(x_.WaitForExit(), 0);
  const QByteArray saved = Contents(InFolder("state.data"));
  ASSERT_GT(saved.size(), 1000);

  ASSERT_TRUE(x_.StartAgain({}, AsNobodyWhenRoot()));
  ASSERT_TRUE(MainWindowShown());
  SetWritable(x_.ProgramFolder(), false);
  // The band key's settings cannot be written; the band moves all the same.
  Type("Down");
  EXPECT_TRUE(ErrorShownAndDismissed()) << "a settings write that failed went unreported";
  Type("ctrl+w");
  EXPECT_TRUE(ErrorShownAndDismissed()) << "a state save that failed went unreported";
  EXPECT_TRUE(ErrorShownAndDismissed()) << "no question whether to close without saving (No, the default)";
  EXPECT_TRUE(StillRunning()) << "the window closed with its place unsaved";
  EXPECT_EQ(Contents(InFolder("state.data")), saved);

  // Once the folder can be written again, closing saves the band as moved.
  SetWritable(x_.ProgramFolder(), true);
  Type("ctrl+w");
  ASSERT_EQ(x_.WaitForExit(), 0);
  EXPECT_NE(Contents(InFolder("state.data")), saved);
  EXPECT_EQ(StoredBand(InFolder("petlehod.ini")).toStdString(), "x1=0 y1=33 x2=298 y2=65");
  EXPECT_EQ(LeftoverFiles(x_.ProgramFolder()), QStringList());
}

TEST_F(Faults, AFullDiskDuringTheSaveKeepsTheOldStateFileWhole) {
  const QString noise = QDir(images_.path()).filePath("noise.png");
  ASSERT_TRUE(Noise(600, 400).save(noise));
  ASSERT_TRUE(x_.StartProgram({chart_}));
  ASSERT_TRUE(MainWindowShown());
  Type("ctrl+w");
  ASSERT_EQ(x_.WaitForExit(), 0);
  const QByteArray saved = Contents(InFolder("state.data"));

  // Files may grow to 256 KiB, the settings file easily, the noise image's state (720 KB) not.
  constexpr int kLimit = 256 * 1024;
  ASSERT_TRUE(x_.StartAgain({noise}, {"prlimit", QString("--fsize=%1:unlimited").arg(kLimit), "--"}));
  ASSERT_TRUE(MainWindowShown());
  Type("Down");
  EXPECT_EQ(StoredBand(InFolder("petlehod.ini")).toStdString(), "x1=0 y1=33 x2=598 y2=65");
  Type("ctrl+w");
  EXPECT_TRUE(ErrorShownAndDismissed()) << "a save cut short went unreported";
  EXPECT_TRUE(ErrorShownAndDismissed()) << "no question whether to close without saving (No, the default)";
  EXPECT_TRUE(StillRunning()) << "the program ended with its place unsaved";
  EXPECT_EQ(Contents(InFolder("state.data")), saved);
  EXPECT_EQ(LeftoverFiles(x_.ProgramFolder()), QStringList());

  // Room again: the next close saves.
  const QString pid = QString::number(x_.Program().processId());
  if (QProcess::execute("prlimit", {"--pid", pid, "--fsize=unlimited:unlimited"}) != 0) {
    x_.Program().kill();
    GTEST_SKIP() << "the running program's file-size limit cannot be lifted here";
  }
  Type("ctrl+w");
  ASSERT_EQ(x_.WaitForExit(), 0);
  EXPECT_GT(Contents(InFolder("state.data")).size(), 600 * 400 * 3);
}

TEST_F(Faults, ASettingsFileThatCannotBeWrittenOrVanishesLosesNoBandMove) {
  const struct {
    const char* fault;
    bool reported;                 // the key's write fails and says so
    void (*make)(const QString&);  // done to the settings file
    void (*mend)(const QString&);  // undone, before the next key
  } cases[] = {
      {"made read-only", true, [](const QString& ini) { SetWritable(ini, false); },
       [](const QString& ini) { SetWritable(ini, true); }},
      {"deleted", false, [](const QString& ini) { QFile::remove(ini); }, [](const QString&) {}},
      {"replaced by a folder", true,
       [](const QString& ini) {
         QFile::remove(ini);
         QDir().mkdir(ini);
       },
       [](const QString& ini) { QDir().rmdir(ini); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(x_.StartProgram({chart_}, AsNobodyWhenRoot()));
    ASSERT_TRUE(MainWindowShown());
    const QString ini = InFolder("petlehod.ini");
    Type("Down");
    ASSERT_EQ(StoredBandSoon(ini, "x1=0 y1=33 x2=298 y2=65"), "x1=0 y1=33 x2=298 y2=65");

    c.make(ini);
    Type("Down");
    EXPECT_EQ(ErrorShownAndDismissed(), c.reported);
    c.mend(ini);
    // The next write puts every value back, the band as it is now.
    Type("Down");
    EXPECT_EQ(StoredBandSoon(ini, "x1=0 y1=99 x2=298 y2=131"), "x1=0 y1=99 x2=298 y2=131");
    EXPECT_TRUE(Contents(ini).startsWith("[common]\nmaximized=No\nwidth=734\n")) << Contents(ini).data();
    Type("ctrl+w");
    ASSERT_EQ(x_.WaitForExit(), 0);
    EXPECT_EQ(LeftoverFiles(x_.ProgramFolder()), QStringList());
  }
}

TEST_F(Faults, AnImageDeletedBetweenTheExistenceTestAndTheLoadIsReported) {
  // The tracer lets every look at the file succeed and makes its opening fail as if it had just gone.
  if (QProcess::execute("strace", {"-qq", "-o", "/dev/null", "true"}) != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  // (A sanitizer build's leak check cannot run under a tracer: it is left out for this run.)
  const QStringList vanish = {"env",    "ASAN_OPTIONS=detect_leaks=0",
                              "strace", "-f",
                              "-qq",    "--seccomp-bpf",
                              "-o",     "/dev/null",
                              "-P",     chart_,
                              "-e",     "trace=open,openat",
                              "-e",     "inject=open,openat:error=ENOENT",
                              "--"};
  ASSERT_TRUE(x_.StartProgram({chart_}, vanish));
  EXPECT_TRUE(ErrorShownAndDismissed()) << "the failed load went unreported";
  ASSERT_TRUE(MainWindowShown());
  // An empty view, still working: the keys do nothing harmful, and the close saves an empty place.
  Type("Down");
  Type("KP_Add");
  Type("ctrl+w");
  EXPECT_EQ(x_.WaitForExit(), 0);
  EXPECT_EQ(StoredBand(InFolder("petlehod.ini")).toStdString(), "x1=2147483647 y1=2147483647 x2=0 y2=0");
}

TEST_F(Faults, ADamagedStateFileStartsAnEmptyViewThatWorks) {
  ASSERT_TRUE(x_.StartProgram({chart_}));
  ASSERT_TRUE(MainWindowShown());
  Type("ctrl+w");
  ASSERT_EQ(x_.WaitForExit(), 0);
  const QString state = InFolder("state.data");
  const QByteArray whole = Contents(state);
  ASSERT_GT(whole.size(), 100);
  QByteArray random(whole.size(), '\0');
  QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);

  const struct {
    const char* damage;
    QByteArray bytes;
  } cases[] = {
      {"cut to half", whole.left(whole.size() / 2)},
      {"cut before its image", whole.left(whole.size() - 40)},
      {"cut to its marker", whole.left(10)},
      {"empty", {}},
      {"random bytes", random},
      {"random bytes after its header", whole.left(64) + random.mid(64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    {
      QFile file(state);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(c.bytes), c.bytes.size());
    }
    ASSERT_TRUE(x_.StartAgain({}));
    ASSERT_TRUE(MainWindowShown()) << "no window";
    EXPECT_TRUE(x_.WaitForWindow(kErrorBox, 500).isEmpty()) << "a damaged state file is not worth a message";
    Type("Down");
    Type("KP_Add");
    Type("ctrl+w");
    ASSERT_EQ(x_.WaitForExit(), 0);
  }
  // The last close wrote a sound file again, which the next start takes without a word.
  ASSERT_TRUE(x_.StartAgain({}));
  ASSERT_TRUE(MainWindowShown());
  EXPECT_TRUE(x_.WaitForWindow(kErrorBox, 500).isEmpty());
  Type("ctrl+w");
  EXPECT_EQ(x_.WaitForExit(), 0);
}

}  // namespace
