// Every chart keeps its own place, however it is opened again: on the real main window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>

#include "app/caption_bar.h"
#include "app/main_form.h"
#include "app/recent_charts.h"
#include "imageview/image_view.h"
#include "support/error_recorder.h"
#include "support/no_read_override.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

class PlacesForm : public testing::Test {
 protected:
  AppEnvironment Environment(QStringList arguments = {}) const {
    return AppEnvironment{folder_.Path("petlehod"), std::move(arguments), {}};
  }
  TempFolder folder_;
  const QString a_ = folder_.WritePng("sweater.png", 400, 300);
  const QString b_ = folder_.WritePng("sock.png", 300, 400);
};

TEST_F(PlacesForm, EachChartComesBackWhereItWasLeftHoweverItIsOpened) {
  {
    TMainForm form(Environment({a_}));
    form.show();
    ImageView& view = *form.ImageEnView1;
    view.SetZoom(50);
    view.Select(0, 120, 399, 160);
    form.ShadowActionExecute();
    form.SaveViewState();  // what the Open command does before it loads B
    form.OpenImageFile(b_);
    // B was never seen: the usual first band at the top, 100 %.
    EXPECT_EQ(view.SelectedRect(), (TIERectangle{0, 0, 299, 33}));
    EXPECT_EQ(view.ZoomX(), 100);
    view.Select(0, 10, 299, 20);
    form.SaveViewState();
    // A again, also after being moved and renamed: where it was left.
    QDir().mkpath(folder_.Path("moved"));
    ASSERT_TRUE(QFile::rename(a_, folder_.Path("moved/renamed.png")));
    form.OpenImageFile(folder_.Path("moved/renamed.png"));
    EXPECT_EQ(view.SelectedRect(), (TIERectangle{0, 120, 399, 40}));
    EXPECT_EQ(view.ZoomX(), 50);
    EXPECT_FALSE(view.SelectionOptions().Has(iesoMarkOuter));
    // Ctrl+Home still puts the band back at the top.
    form.ResetSelActionExecute();
    EXPECT_EQ(view.SelY1(), 0);
    view.Select(0, 200, 399, 230);
    ASSERT_TRUE(form.close());
  }
  // A start without an argument restores state.data, and that chart goes on keeping its place.
  {
    TMainForm form(Environment());
    form.show();
    EXPECT_EQ(form.ImageEnView1->SelY1(), 200);
    form.ImageEnView1->Select(0, 250, 399, 280);
    ASSERT_TRUE(form.close());
  }
  {
    TMainForm form(Environment({folder_.Path("moved/renamed.png")}));
    form.show();
    EXPECT_EQ(form.ImageEnView1->SelY1(), 250);
    // The list of charts: the most recently followed first, with its folder.
    const std::vector<StoredPlace> recent = form.Places().Recent();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].path, folder_.Path("moved/renamed.png"));
    EXPECT_EQ(recent[1].path, b_);
  }
}

// The inode of the file at `path`; 0 when there is none.
ino_t InodeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(PlacesForm, AChartSeenForTheFirstTimeKeepsStateDataAsItsImageWithoutCopyingIt) {
  TMainForm form(Environment({b_}));
  form.show();
  form.SaveViewState();
  const QStringList kept = QDir(form.Places().Folder()).entryList({QStringLiteral("*.data")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  const QString image = QDir(form.Places().Folder()).filePath(kept[0]);
  EXPECT_NE(InodeOf(image), 0u);
  EXPECT_EQ(InodeOf(image), InodeOf(folder_.Path("state.data")));
  // Another chart's save replaces state.data; the kept image stays the first chart's.
  form.OpenImageFile(a_);
  form.SaveViewState();
  EXPECT_NE(InodeOf(image), InodeOf(folder_.Path("state.data")));
  ViewState state;
  ASSERT_EQ(form.Places().LoadImage(kept[0].chopped(5).toStdString(), state), ViewStateRead::kLoaded);
  ASSERT_FALSE(state.layers.empty());
  EXPECT_EQ(state.layers[0].Image().Width(), 300);
  EXPECT_EQ(state.layers[0].Image().Height(), 400);
}

TEST_F(PlacesForm, AChartWhoseFileIsGoneResumesFromItsKeptImageAndCanBeForgotten) {
  TMainForm form(Environment({b_}));
  form.show();
  form.ImageEnView1->Select(0, 50, 299, 90);
  form.SaveViewState();
  form.OpenImageFile(a_);
  form.SaveViewState();
  ASSERT_TRUE(QFile::remove(b_));
  // Chosen from the list (the second entry: A was followed last).
  form.SetRecentPresenter([](RecentChartsDialog& dialog) {
    ASSERT_EQ(dialog.List()->count(), 2);
    EXPECT_TRUE(dialog.List()->item(1)->text().contains(QStringLiteral("sock.png")));
    dialog.List()->setCurrentRow(1);
    emit dialog.List()->itemActivated(dialog.List()->item(1));
  });
  form.RecentAction->trigger();
  EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 300);
  EXPECT_EQ(form.ImageEnView1->SelectedRect(), (TIERectangle{0, 50, 299, 40}));
  // Delete forgets a chart, after asking: a No keeps it.
  std::vector<QString> asked;
  form.SetRecentPresenter([&](RecentChartsDialog& dialog) {
    bool answer = false;
    dialog.SetForgetQuestion([&](const QString& name) {
      asked.push_back(name);
      return answer;
    });
    dialog.List()->setCurrentRow(1);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &del);
    EXPECT_EQ(dialog.List()->count(), 2);
    answer = true;
    QCoreApplication::sendEvent(&dialog, &del);
    EXPECT_EQ(dialog.List()->count(), 1);
  });
  form.RecentAction->trigger();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(form.Places().Recent().size(), 1u);
}

TEST_F(PlacesForm, APlaceFolderThatCannotBeWrittenIsReportedOnceAndTheWindowStillCloses) {
  ASSERT_TRUE(QDir().mkpath(folder_.Path("places")));
  ASSERT_EQ(::chmod(QFile::encodeName(folder_.Path("places")).constData(), 0555), 0);
  NoReadOverride no_override;
  ErrorRecorder errors;
  {
    TMainForm form(Environment({a_}));
    form.show();
    for (int i = 0; i < 3; ++i)
      form.SavePlace(FileSync::kNone);
    ASSERT_TRUE(form.close());
    ASSERT_EQ(errors.shown.size(), 1);
    EXPECT_TRUE(errors.shown[0].startsWith("Cannot create file \"" + folder_.Path("places/")))
        << errors.shown[0].toStdString();
  }
  // What could be saved was: state.data holds the chart.
  EXPECT_TRUE(QFile::exists(folder_.Path("state.data")));
  ::chmod(QFile::encodeName(folder_.Path("places")).constData(), 0755);
}

}  // namespace

namespace {

// A file of three pages of different sizes: TIFF directories as ImageMagick writes them, or PDF pages as
// img2pdf does.
QString ThreePages(TempFolder& folder, const QString& name) {
  const QString path = folder.Path(name);
  QStringList arguments;
  for (const QString& page : {folder.WritePng("p1.png", 120, 90), folder.WritePng("p2.png", 140, 100),
                              folder.WritePng("p3.png", 160, 110)})
    arguments << page;
  QProcess writer;
  if (name.endsWith(".pdf")) {
    writer.start("img2pdf", arguments << "-o" << path);  // pages that are scans: drawn at their own size
  } else {
    writer.start("convert", arguments << path);
  }
  return writer.waitForFinished(60000) && writer.exitCode() == 0 ? path : QString();
}

TEST_F(PlacesForm, EachPageKeepsItsOwnPlaceAndTheFileReopensAtItsPage) {
  for (const QString name : {"chart.tif", "chart.pdf"}) {
    const QString file = ThreePages(folder_, name);
    ASSERT_FALSE(file.isEmpty()) << name.toStdString();
    {
      TMainForm form(Environment({file}));
      form.show();
      ImageView& view = *form.ImageEnView1;
      EXPECT_EQ(form.PageCount(), 3) << name.toStdString();
      EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kPageBarItem).caption, "Стр. 1 из 3");
      view.Select(0, 10, 50, 30);
      form.NextPageAction->trigger();
      EXPECT_EQ(form.Page(), 1);
      EXPECT_EQ(form.sTitleBar1->ItemAt(TMainForm::kPageBarItem).caption, "Стр. 2 из 3");
      EXPECT_EQ(view.SelectedRect().y, 0) << "a first visit opens the page as a new image";
      view.Select(0, 40, 50, 60);
      form.PreviousPageAction->trigger();
      EXPECT_EQ(view.SelectedRect().y, 10) << "the first page's own band";
      EXPECT_FALSE(form.PreviousPageAction->isEnabled());
      form.NextPageAction->trigger();
      EXPECT_EQ(view.SelectedRect().y, 40);
      form.SaveViewState();
    }
    // Opened again: at the page it was left on, with its band; the list of charts shows the file once.
    TMainForm form(Environment({file}));
    form.show();
    EXPECT_EQ(form.Page(), 1) << name.toStdString();
    EXPECT_EQ(form.ImageEnView1->SelectedRect().y, 40);
    int listed = 0;
    for (const StoredPlace& p : form.Places().Recent())
      listed += p.of.empty() && p.path == QFileInfo(file).absoluteFilePath();
    EXPECT_EQ(listed, 1);
  }
}

}  // namespace

namespace {

TEST_F(PlacesForm, AnEncryptedPdfAsksForItsPasswordAndCancelLoadsNothing) {
  const QString plain = ThreePages(folder_, "plain.pdf");
  ASSERT_FALSE(plain.isEmpty());
  const QString locked = folder_.Path("locked.pdf");
  QProcess qpdf;
  qpdf.start("qpdf", {"--encrypt", "stitch", "owner", "256", "--", plain, locked});
  ASSERT_TRUE(qpdf.waitForFinished(60000) && qpdf.exitCode() == 0);
  const struct {
    QStringList answers;  // one per question; an empty one cancels
    QStringList asked;
    bool loads;
  } cases[] = {
      {{"stitch"}, {"Файл защищён паролем. Пароль:"}, true},
      {{"knit", "stitch"}, {"Файл защищён паролем. Пароль:", "Пароль не подошёл. Пароль:"}, true},
      {{""}, {"Файл защищён паролем. Пароль:"}, false},
  };
  for (const auto& c : cases) {
    TMainForm form(Environment());
    QStringList asked;
    int next = 0;
    form.SetPasswordPresenter([&](const QString& text, bool& given) {
      asked << text;
      const QString answer = c.answers.value(next++);
      given = !answer.isEmpty();
      return answer;
    });
    form.OpenImageFile(locked);
    EXPECT_EQ(asked, c.asked) << c.answers.join(',').toStdString();
    EXPECT_EQ(form.ShownChart().HoldsChart(), c.loads) << c.answers.join(',').toStdString();
    if (c.loads) {
      EXPECT_EQ(form.PageCount(), 3);
      const int before = form.Page();  // where the case before left the file
      form.NextPageAction->trigger();  // the password that opened the file opens its pages
      EXPECT_EQ(form.Page(), before + 1);
      EXPECT_EQ(asked.size(), c.asked.size()) << asked.join(" / ").toStdString();
    }
  }
}

}  // namespace
