// Stopping and resuming: what closing and the Open command write into the view state file, and what the
// next start without an argument restores from it and from the settings file's band.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "app/caption_bar.h"
#include "app/main_form.h"
#include "imageview/image_io.h"
#include "imageview/image_view.h"
#include "imaging/readers.h"
#include "imaging/whole_file.h"
#include "persistence/view_state_file.h"
#include "support/error_recorder.h"
#include "support/no_read_override.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

void Put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

struct Corners {
  int x1, y1, x2, y2;
  bool operator==(const Corners&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Corners& b) {
  return out << b.x1 << "," << b.y1 << " … " << b.x2 << "," << b.y2;
}
Corners BandOf(const ImageView& view) {
  return {view.SelX1(), view.SelY1(), view.SelX2(), view.SelY2()};
}

class ViewStateFormTest : public testing::Test {
 protected:
  AppEnvironment Environment(QStringList arguments = {}) const {
    return AppEnvironment{folder_.Path("petlehod"), std::move(arguments), {}};
  }
  QString ZoomCaption(const TMainForm& form) const {
    return form.sTitleBar1->ItemAt(TMainForm::kZoomBarItem).caption;
  }
  // A first run: the 1200 x 900 chart at 250 %, scrolled, with a band of its own and the shading off,
  // closed. Returns the chart's path.
  QString FirstRun() {
    const QString chart = folder_.WritePng("chart.png", 1200, 900);
    TMainForm form(Environment({chart}));
    form.show();
    ImageView& view = *form.ImageEnView1;
    view.SetZoom(250);
    view.SetViewX(700);
    view.SetViewY(1500);
    view.Select(100, 400, 900, 440);
    form.ShadowActionExecute();
    zoom_ = view.ZoomX();
    view_x_ = view.ViewX();
    view_y_ = view.ViewY();
    EXPECT_TRUE(form.close());
    return chart;
  }

  TempFolder folder_;
  QString state_ = folder_.Path("state.data");
  QString ini_ = folder_.Path("petlehod.ini");
  double zoom_ = 0;
  int view_x_ = 0;
  int view_y_ = 0;
};

TEST_F(ViewStateFormTest, TheNextStartWithoutArgumentResumesWhereTheLastStopped) {
  const QString chart = FirstRun();
  ASSERT_TRUE(QFile::exists(state_));
  ASSERT_TRUE(QFile::remove(chart));  // the image lives on in the state file

  TMainForm form(Environment());
  form.show();
  const ImageView& view = *form.ImageEnView1;
  EXPECT_EQ(view.IEBitmap().Width(), 1200);
  EXPECT_EQ(view.IEBitmap().Height(), 900);
  EXPECT_EQ(view.ZoomX(), zoom_);
  EXPECT_EQ(view.ViewX(), view_x_);
  EXPECT_EQ(view.ViewY(), view_y_);
  EXPECT_EQ(BandOf(view), (Corners{100, 400, 899, 439}));
  EXPECT_FALSE(view.SelectionOptions().Has(iesoMarkOuter));
  EXPECT_EQ(ZoomCaption(form), QStringLiteral("250.0%").replace('.', QLocale::system().decimalPoint()));
  EXPECT_EQ(form.focusWidget(), &view);
  // The first H turns the shading back on.
  form.ShadowActionExecute();
  EXPECT_TRUE(view.SelectionOptions().Has(iesoMarkOuter));
}

TEST_F(ViewStateFormTest, TheBandComesFromTheSettingsFileWithTheStoredOneAsDefault) {
  FirstRun();
  const QByteArray placement = "[common]\nwidth=734\nheight=362\n";
  const struct {
    const char* what;
    QByteArray selection;
    Corners band;
    int view_y;  // -1: as saved
  } cases[] = {
      {"as saved", "[selection]\nx1=100\ny1=400\nx2=899\ny2=439\n", {100, 400, 899, 439}, -1},
      {"no keys: the stored band", "", {100, 400, 899, 439}, -1},
      {"some keys: the others from the stored band", "[selection]\ny1=10\ny2=20\n", {100, 10, 899, 20}, -1},
      {"beyond the image: cut to it",
       "[selection]\nx1=-5\ny1=850\nx2=5000\ny2=950\n",
       {0, 850, 1199, 899},
       -1},
      {"the no-band values",
       "[selection]\nx1=2147483647\ny1=2147483647\nx2=0\ny2=0\n",
       {1, 1, 1199, 899},
       -1},
      {"the largest last column: to the edge",
       "[selection]\nx1=3\ny1=4\nx2=2147483647\ny2=9\n",
       {3, 4, 1199, 9},
       -1},
      {"one row: back to the top", "[selection]\nx1=3\ny1=50\nx2=600\ny2=50\n", {0, 0, 1198, 32}, 0},
  };
  for (const auto& c : cases) {
    Put(ini_, placement + c.selection);
    TMainForm form(Environment());
    form.show();
    const ImageView& view = *form.ImageEnView1;
    EXPECT_EQ(BandOf(view), c.band) << c.what;
    EXPECT_EQ(view.ViewY(), c.view_y < 0 ? view_y_ : c.view_y) << c.what;
    EXPECT_EQ(view.ViewX(), view_x_) << c.what;
  }
}

TEST_F(ViewStateFormTest, RestoredOnlyWithoutArgumentAndOnlyFromAFileThatIsThere) {
  FirstRun();
  // With an argument the state file is not read.
  const QString other = folder_.WritePng("other.png", 300, 200);
  {
    TMainForm form(Environment({other}));
    form.show();
    EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 300);
    EXPECT_EQ(form.ImageEnView1->ZoomX(), 100);
  }
  // Without an argument and without the file: the empty view and the design caption.
  ASSERT_TRUE(QFile::remove(state_));
  TMainForm form(Environment());
  form.show();
  EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 0);
  EXPECT_FALSE(form.ImageEnView1->Selected());
  EXPECT_EQ(ZoomCaption(form), "100");
}

TEST_F(ViewStateFormTest, ADamagedFileLoadsNothingAndAnUnreadableOneIsReported) {
  FirstRun();
  QByteArray bytes = Contents(state_);
  // Cut inside the image block: nothing is loaded, nothing said; the band from the settings file is cut
  // to the single pixel of the empty view's image.
  Put(state_, bytes.left(bytes.size() - 10));
  {
    ErrorRecorder errors;
    TMainForm form(Environment());
    form.show();
    const ImageView& view = *form.ImageEnView1;
    EXPECT_EQ(view.IEBitmap().Width(), 1);
    EXPECT_EQ(view.ZoomX(), 100);
    EXPECT_EQ(BandOf(view), (Corners{0, 0, 0, 0}));
    EXPECT_TRUE(errors.shown.isEmpty());
  }
  Put(state_, bytes);
  ASSERT_EQ(::chmod(QFile::encodeName(state_).constData(), 0), 0);
  NoReadOverride no_override;
  ErrorRecorder errors;
  TMainForm form(Environment());
  form.show();
  EXPECT_EQ(errors.shown, QStringList{"Cannot open file \"" + state_ + "\". Permission denied."});
  EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 1);
  EXPECT_FALSE(form.ImageEnView1->Selected());
  ::chmod(QFile::encodeName(state_).constData(), 0644);
}

TEST_F(ViewStateFormTest, ClosingWritesTheStateThenTheSettingsAndAFailureKeepsTheWindowOpen) {
  // A view without a chart never replaces the saved state: an empty start writes the settings alone, and a
  // start on a file that does not load leaves the state of the chart before as it was.
  {
    TMainForm form(Environment());
    form.show();
    ASSERT_TRUE(form.close());
    EXPECT_FALSE(QFile::exists(state_));
    EXPECT_TRUE(QFile::exists(ini_));
  }
  {
    TMainForm form(Environment({folder_.WritePng("chart.png", 40, 30)}));
    form.show();
    ASSERT_TRUE(form.close());
  }
  const QByteArray kept = Contents(state_);
  {
    QFile broken(folder_.Path("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    TMainForm form(Environment({broken.fileName()}));
    form.show();
    ASSERT_TRUE(form.close());
    EXPECT_EQ(Contents(state_), kept);
    ViewState state;
    ASSERT_EQ(ReadViewStateFile(Native(state_), state), ViewStateRead::kLoaded);
    EXPECT_EQ(state.layers.at(0).image.Width(), 40);
  }
  QFile::remove(ini_);
  const QByteArray before = Contents(state_);
  ASSERT_EQ(::chmod(QFile::encodeName(state_).constData(), 0444), 0);
  NoReadOverride no_override;
  ErrorRecorder errors;
  TMainForm form(Environment({folder_.WritePng("chart.png", 40, 30)}));
  form.show();
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(errors.shown, QStringList{"Cannot create file \"" + state_ + "\". Permission denied."});
  EXPECT_EQ(errors.asked.size(), 1) << "no question whether to close without saving";
  EXPECT_EQ(Contents(state_), before);
  EXPECT_FALSE(QFile::exists(ini_)) << "the settings were written after the state failed";
  // Answered Yes, the window closes without saving: the files stay as they were.
  errors.close_without_saving = true;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Contents(state_), before);
  ::chmod(QFile::encodeName(state_).constData(), 0644);
}

// Answers the open dialog that the Open command is about to show: with a file, or cancelled.
void AnswerOpenDialog(const QString& file) {
  QTimer::singleShot(0, [file] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    if (file.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(file);
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
}

TEST_F(ViewStateFormTest, TheOpenCommandSavesTheShownImageFirstAndOnlyWhenAFileIsChosen) {
  const QString chart = folder_.WritePng("chart.png", 120, 90);
  TMainForm form(Environment({chart}));
  form.show();
  AnswerOpenDialog({});
  form.OpenActionExecute();
  EXPECT_FALSE(QFile::exists(state_));
  EXPECT_FALSE(QFile::exists(ini_));

  // A file the program cannot read: the shown image is saved all the same, before the attempt.
  const QString text = folder_.Path("notes.txt");
  Put(text, "not an image");
  form.ImageEnView1->Select(5, 6, 50, 60);
  AnswerOpenDialog(text);
  form.OpenActionExecute();
  ViewState state;
  ASSERT_EQ(ReadViewStateFile(Native(state_), state), ViewStateRead::kLoaded);
  EXPECT_EQ(state.layers.at(0).image.Width(), 120);
  EXPECT_EQ(state.selection.polygon_bounds, (StoredBounds{5, 6, 50, 60}));
  EXPECT_TRUE(Contents(ini_).contains("x1=5\ny1=6\nx2=49\ny2=59"));
  EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 1);  // then the unreadable file reset the view

  // A state that cannot be saved is reported, and the chosen chart opens all the same.
  form.OpenImageFile(chart);
  ASSERT_EQ(::chmod(QFile::encodeName(state_).constData(), 0444), 0);
  {
    NoReadOverride no_override;
    ErrorRecorder errors;
    AnswerOpenDialog(folder_.WritePng("other.png", 70, 50));
    form.OpenActionExecute();
    EXPECT_EQ(errors.shown, QStringList{"Cannot create file \"" + state_ + "\". Permission denied."});
    EXPECT_EQ(form.ImageEnView1->IEBitmap().Width(), 70);
  }
  ::chmod(QFile::encodeName(state_).constData(), 0644);
}

TEST_F(ViewStateFormTest, ClosingWhileALargeJpegIsStillDecodedSavesItWhole) {
  // Larger than the window's view: it is shown from a reduced decode while the full image is decoded,
  // held back here until the close has begun.
  QImage picture(2400, 1800, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x)
      picture.setPixel(x, y, qRgb(x % 256, (x / 7 + y) % 256, y % 256));
  }
  const QString chart = folder_.Path("chart.jpg");
  ASSERT_TRUE(picture.save(chart, "JPG", 90));
  std::promise<void> released;
  TMainForm form(Environment());
  form.show();
  form.ImageEnView1->IO().SetFullDecodeGate([held = released.get_future().share()](int) { held.wait(); });
  form.OpenImageFile(chart);
  ASSERT_TRUE(form.ShownChart().ImagePending());
  form.ImageEnView1->Select(100, 400, 900, 440);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released.set_value();
  });
  const bool closed = form.close();
  release.join();
  EXPECT_TRUE(closed);

  ViewState state;
  ASSERT_EQ(ReadViewStateFile(Native(state_), state), ViewStateRead::kLoaded);
  const Bitmap& saved = state.layers.at(0).image;
  FileBytes bytes;
  ASSERT_TRUE(ReadWholeFile(Native(chart), bytes).ok());
  Bitmap decoded;
  ASSERT_TRUE(ReadJpeg(bytes.Span(), decoded));
  ASSERT_EQ(saved.Width(), 2400);
  ASSERT_EQ(saved.Height(), 1800);
  for (int y = 0; y < saved.Height(); ++y) {
    ASSERT_EQ(std::memcmp(saved.Row(y), decoded.Row(y), static_cast<std::size_t>(saved.Width()) * 3), 0)
        << "row " << y;
  }
  EXPECT_EQ(state.selection.polygon_bounds, (StoredBounds{100, 400, 900, 440}));
}

TEST_F(ViewStateFormTest, AStartRemovesWhatSavesKilledMidWayLeftBehind) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const QString dead = QString::number(child);
  const QStringList left = {".state.data." + dead + ".0", ".petlehod.ini." + dead + ".3",
                            "places/.0123456789abcdef0123456789abcdef.place." + dead + ".0"};
  const QString kept = ".unrelated." + dead + ".0";
  ASSERT_TRUE(QDir().mkpath(folder_.Path("places")));
  for (const QString& name : left + QStringList{kept})
    Put(folder_.Path(name), "partial");
  TMainForm form(Environment());
  for (const QString& name : left)
    EXPECT_FALSE(QFile::exists(folder_.Path(name))) << name.toStdString();
  EXPECT_TRUE(QFile::exists(folder_.Path(kept)));
}

}  // namespace
