#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>

#include "e2e/e2e_support.h"
#include "e2e/x_session.h"

namespace {

// Where the window's parts lie: a one-pixel border, the 30-pixel caption bar, the 48-pixel tool panel, then
// the view inside its two-pixel frame.
constexpr int kBorder = 1;
constexpr int kCaption = 30;
constexpr int kPanel = 48;
constexpr int kViewFrame = 2;
const QRgb kButtonFace = qRgb(240, 240, 240);

TEST(EndToEnd, OpensTheImageOfTheCommandLineWithTheBandAcrossItsTop) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  const QString path = QDir(images.path()).filePath("chart.png");
  const QImage chart = Chart(300, 200);
  ASSERT_TRUE(chart.save(path));

  ASSERT_TRUE(x.StartProgram({path}));
  const QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty()) << "the main window did not appear";
  Wait(700);  // let it paint
  const QRect frame = x.WindowGeometry(window);
  EXPECT_EQ(frame.size(), QSize(734 + 2 * kBorder, 362 + kCaption + 2 * kBorder));
  const QImage screen = x.Screenshot();
  ASSERT_FALSE(screen.isNull());

  // The view's client area is 730 x 310; the 300 x 200 image is centred in it.
  const QPoint client =
      frame.topLeft() + QPoint(kBorder + kViewFrame, kBorder + kCaption + kPanel + kViewFrame);
  const QPoint image = client + QPoint((730 - 300) / 2, (310 - 200) / 2);
  const auto at = [&](int ix, int iy) { return screen.pixel(image + QPoint(ix, iy)); };

  // The band covers columns 0 … 298 and rows 0 … 32. Its grips, circles reaching 5 pixels to each side,
  // sit on its corners and the middles of its sides; the checks keep clear of them.
  const QPoint grips[] = {{0, 0}, {149, 0}, {298, 0}, {298, 16}, {298, 32}, {149, 32}, {0, 32}, {0, 16}};
  const auto near_grip = [&](int ix, int iy) {
    for (const QPoint& g : grips) {
      if (std::abs(ix - g.x()) <= 5 && std::abs(iy - g.y()) <= 5) return true;
    }
    return false;
  };
  const QRgb shade = qRgb(97, 97, 97);
  int wrong_inside = 0, wrong_outline = 0, wrong_outside = 0, shaded = 0, black = 0, white = 0;
  int parity = -1;
  for (int iy = 0; iy < 200; ++iy) {
    for (int ix = 0; ix < 300; ++ix) {
      if (near_grip(ix, iy)) continue;
      const QRgb p = at(ix, iy);
      const bool in_band = ix <= 298 && iy <= 32;
      const bool outline = in_band && (iy == 0 || iy == 32 || ix == 0 || ix == 298);
      if (outline) {
        black += p == qRgb(0, 0, 0);
        white += p == qRgb(255, 255, 255);
        wrong_outline += p != qRgb(0, 0, 0) && p != qRgb(255, 255, 255);
      } else if (in_band) {
        wrong_inside += p != chart.pixel(ix, iy);
      } else {
        // Outside the band: a one-pixel checkerboard of the shade over the image.
        const int screen_parity = (image.x() + ix + image.y() + iy) % 2;
        if (p == shade) {
          if (parity < 0) parity = screen_parity;
          ++shaded;
          wrong_outside += screen_parity != parity;
        } else {
          wrong_outside += p != chart.pixel(ix, iy) || (parity >= 0 && screen_parity == parity);
        }
      }
    }
  }
  EXPECT_EQ(wrong_inside, 0);
  EXPECT_EQ(wrong_outline, 0);
  EXPECT_GT(black, 250);
  EXPECT_GT(white, 250);
  EXPECT_EQ(wrong_outside, 0);
  EXPECT_GT(shaded, 300 * 160 / 2 - 200);
  // Around the image, the view's background, never shaded.
  for (const QPoint& p : {QPoint(-10, 50), QPoint(-1, 100), QPoint(10, 205), QPoint(300, 150)}) {
    EXPECT_EQ(screen.pixel(image + p), kButtonFace) << p.x() << "," << p.y();
  }
  screen.save(QDir(x.ProgramFolder()).filePath("shown.png"));

  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0);
}

TEST(EndToEnd, AnImageThatCannotBeReadIsReportedAndTheProgramGoesOn) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  QFile::setPermissions(images.path(),
                        QFile::permissions(images.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
  const QString path = QDir(images.path()).filePath("locked.png");
  ASSERT_TRUE(Chart(40, 40).save(path));
  QFile::setPermissions(path, QFileDevice::Permissions{});
  ASSERT_TRUE(x.StartProgram({path}, AsNobodyWhenRoot()));
  const QString box = x.WaitForWindow(kErrorBox);
  ASSERT_FALSE(box.isEmpty()) << "no error box";
  x.Key(box, "Return");
  const QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty()) << "the main window did not appear after the error";
  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0);
}

TEST(EndToEnd, WindowMovesByItsCaptionAndResizesFromItsEdges) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  ASSERT_TRUE(x.StartProgram({}));
  const QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  Wait(300);
  const QRect start = x.WindowGeometry(window);

  // Drag the caption bar by its middle (no window manager here: the program moves the window itself).
  const QPoint grip = start.topLeft() + QPoint(start.width() / 2, kCaption / 2);
  x.Drag(grip, grip + QPoint(100, 50));
  const QRect moved = x.WindowGeometry(window);
  EXPECT_EQ(moved.topLeft(), start.topLeft() + QPoint(100, 50));
  EXPECT_EQ(moved.size(), start.size());

  // Drag the bottom right corner outwards.
  const QPoint corner = moved.bottomRight() - QPoint(1, 1);
  x.Drag(corner, corner + QPoint(80, 40));
  const QRect resized = x.WindowGeometry(window);
  EXPECT_EQ(resized.topLeft(), moved.topLeft());
  EXPECT_EQ(resized.size(), moved.size() + QSize(80, 40));

  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0);
}

TEST(EndToEnd, ClosingWritesTheSettingsAndTheNextStartComesBackThere) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  ASSERT_TRUE(x.StartProgram({}));
  QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  Wait(300);
  const QString ini = QDir(x.ProgramFolder()).filePath("petlehod.ini");
  EXPECT_FALSE(QFile::exists(ini)) << "the settings file was made by reading it";
  // First start: the design size, centred on the 1280 x 900 screen.
  const QRect start = x.WindowGeometry(window);
  EXPECT_EQ(start, QRect(272, 253, 736, 394));

  const QPoint grip = start.topLeft() + QPoint(start.width() / 2, kCaption / 2);
  x.Drag(grip, grip - QPoint(150, 200));
  const QPoint corner = x.WindowGeometry(window).bottomRight() - QPoint(1, 1);
  x.Drag(corner, corner + QPoint(60, 30));
  const QRect placed = x.WindowGeometry(window);
  ASSERT_EQ(placed, QRect(122, 53, 796, 424));
  x.Key(window, "ctrl+w");
  ASSERT_EQ(x.WaitForExit(), 0);

  QFile file(ini);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(),
            "[common]\nmaximized=No\nwidth=794\nheight=392\nleft=122\ntop=53\nmonitor=0\n"
            "[selection]\nx1=2147483647\ny1=2147483647\nx2=0\ny2=0\n");

  ASSERT_TRUE(x.StartAgain({}));
  window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  Wait(300);
  EXPECT_EQ(x.WindowGeometry(window), placed);
  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0);
}

TEST(EndToEnd, OnAScannedChartTheBandFitsToItsRowsAndStaysOnThemFiftyRowsOn) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  // A scan-like chart: rows 15.6 pixels apart from y = 40.3 (lines anti-aliased onto fractional places,
  // every tenth thicker), some cells filled, saved as a JPEG of quality 75 by another writer than ours.
  constexpr double kTop = 40.3, kPitch = 15.6, kLeft = 30.7;
  constexpr int kRows = 60, kColumns = 40;
  QImage scan(700, 1040, QImage::Format_RGB32);
  scan.fill(qRgb(250, 247, 240));
  {
    QPainter p(&scan);
    p.setRenderHint(QPainter::Antialiasing);
    std::srand(7);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        if (std::rand() % 4 == 0) {
          p.fillRect(QRectF(kLeft + c * kPitch, kTop + r * kPitch, kPitch, kPitch), QColor(60, 90, 170));
        }
      }
    }
    for (int k = 0; k <= kRows; ++k) {
      p.setPen(QPen(QColor(40, 40, 40), k % 10 == 0 ? 2.0 : 1.0));
      p.drawLine(QPointF(kLeft, kTop + k * kPitch), QPointF(kLeft + kColumns * kPitch, kTop + k * kPitch));
    }
    for (int k = 0; k <= kColumns; ++k) {
      p.setPen(QPen(QColor(40, 40, 40), k % 10 == 0 ? 2.0 : 1.0));
      p.drawLine(QPointF(kLeft + k * kPitch, kTop), QPointF(kLeft + k * kPitch, kTop + kRows * kPitch));
    }
  }
  QTemporaryDir images;
  const QString path = QDir(images.path()).filePath("scan.jpg");
  ASSERT_TRUE(scan.save(path, "JPEG", 75));
  ASSERT_TRUE(x.StartProgram({path}));
  const QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  QString text;
  const auto value = [&](const char* key) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\n%1=(-?\\d+)").arg(QLatin1String(key))).match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  const auto read_settings = [&] {
    QFile ini(QDir(x.ProgramFolder()).filePath("petlehod.ini"));
    text = ini.open(QIODevice::ReadOnly) ? QString::fromUtf8(ini.readAll()) : QString();
  };
  // The grid is found off the window's thread; until it is, R leaves the band as it is.
  ASSERT_TRUE(WaitUntil(
      [&] {
        x.Key(window, "r");
        Wait(200);
        read_settings();
        return std::abs(value("x1") - kLeft) <= 1.0;
      },
      20000))
      << text.toStdString();
  for (int i = 0; i < 50; ++i)
    x.Key(window, "Down");
  // The band's first fit is row 0 (the band a chart opens with lies on the margin above it); fifty rows on it
  // is row 50, its edges on the grid lines 50 and 51 (the settings hold the last row, inclusive). Each key
  // of a save is written on its own: the file may hold the new top and still the old bottom for a moment.
  WaitUntil(
      [&] {
        read_settings();
        return std::abs(value("y1") - (kTop + 50 * kPitch)) <= 1.0 &&
               std::abs(value("y2") + 1 - (kTop + 51 * kPitch)) <= 1.0;
      },
      10000);
  EXPECT_LE(std::abs(value("y1") - (kTop + 50 * kPitch)), 1.0) << text.toStdString();
  EXPECT_LE(std::abs(value("y2") + 1 - (kTop + 51 * kPitch)), 1.0) << text.toStdString();
  EXPECT_LE(std::abs(value("x1") - kLeft), 1.0) << text.toStdString();
  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0);
}

TEST(EndToEnd, BandKeysMoveTheBandAndEachWritesTheSettings) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  const QString path = QDir(images.path()).filePath("chart.png");
  ASSERT_TRUE(Chart(300, 200).save(path));
  ASSERT_TRUE(x.StartProgram({path}));
  const QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  Wait(300);
  const QString ini = QDir(x.ProgramFolder()).filePath("petlehod.ini");
  const auto band = [&] {
    QFile file(ini);
    if (!file.open(QIODevice::ReadOnly)) return QString("<no file>");
    const QString text = QString::fromUtf8(file.readAll());
    return text.mid(text.indexOf("[selection]") + 12).replace('\n', ' ').trimmed();
  };
  // The band starts over rows 0 … 32 and columns 0 … 298 of the 300 x 200 image.
  const struct {
    const char* keys;
    const char* stored;
  } steps[] = {
      {"Down", "x1=0 y1=33 x2=298 y2=65"},        // down by its own height
      {"shift+Down", "x1=0 y1=33 x2=298 y2=66"},  // one row taller
      {"End", "x1=0 y1=165 x2=298 y2=198"},       // one image row left below it
      {"Home", "x1=0 y1=0 x2=298 y2=33"},
  };
  for (const auto& step : steps) {
    x.Key(window, step.keys);
    Wait(250);
    EXPECT_EQ(band().toStdString(), step.stored) << step.keys;
  }
  // Held down, Down repeats; the band still moves once, when the key is let go.
  RunTool("xdotool", {"keydown", "Down"}, x.Display());
  Wait(1500);
  RunTool("xdotool", {"keyup", "Down"}, x.Display());
  Wait(250);
  EXPECT_EQ(band().toStdString(), "x1=0 y1=34 x2=298 y2=67");

  x.Key(window, "ctrl+w");
  EXPECT_EQ(x.WaitForExit(), 0);
}

}  // namespace

TEST(EndToEnd, ClosingKeepsTheViewAndTheNextStartWithoutArgumentResumesItEvenWithoutTheImage) {
  XSession x;
  ASSERT_TRUE(x.Ok()) << "Xvfb did not start";
  QTemporaryDir images;
  const QString path = QDir(images.path()).filePath("chart.png");
  ASSERT_TRUE(Chart(600, 400).save(path));
  ASSERT_TRUE(x.StartProgram({path}));
  QString window = x.WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.isEmpty());
  Wait(300);
  const QRect frame = x.WindowGeometry(window);
  // The view's client area: 730 x 310 at 100 %.
  const QRect client(frame.topLeft() + QPoint(kBorder + kViewFrame, kBorder + kCaption + kPanel + kViewFrame),
                     QSize(730, 310));

  const QRect inside = client.adjusted(0, 0, -30, -30);  // inside the scroll bars that come up
  const QImage opened = x.Screenshot().copy(inside);

  // Zoom in (125 %: the image no longer fits), scroll down with the wheel, move the band down, shading off.
  x.Key(window, "KP_Add");
  Wait(250);
  RunTool("xdotool",
          {"mousemove", QString::number(client.center().x()), QString::number(client.center().y())},
          x.Display());
  RunTool("xdotool", {"click", "5"}, x.Display());
  Wait(250);
  x.Key(window, "Down");
  x.Key(window, "h");
  RunTool("xdotool", {"mousemove", "5", "5"}, x.Display());  // the pointer away from the view
  Wait(500);
  const QImage before = x.Screenshot().copy(inside);
  ASSERT_FALSE(before.isNull());
  ASSERT_NE(before, opened) << "the view did not change";
  x.Key(window, "ctrl+w");
  ASSERT_EQ(x.WaitForExit(), 0);
  const QString state = QDir(x.ProgramFolder()).filePath("state.data");
  ASSERT_TRUE(QFile::exists(state));

  // The same view comes back, from the state file alone.
  for (const bool image_deleted : {false, true}) {
    if (image_deleted) {
      ASSERT_TRUE(QFile::remove(path));
    }
    ASSERT_TRUE(x.StartAgain({}));
    window = x.WaitForWindow(kMainWindow);
    ASSERT_FALSE(window.isEmpty());
    Wait(700);
    EXPECT_EQ(x.WindowGeometry(window), frame);
    const QImage after = x.Screenshot().copy(inside);
    int differing = 0;
    for (int y = 0; y < before.height(); ++y) {
      for (int x0 = 0; x0 < before.width(); ++x0)
        differing += before.pixel(x0, y) != after.pixel(x0, y);
    }
    EXPECT_EQ(differing, 0) << (image_deleted ? "after the image was deleted" : "with the image there");
    if (differing != 0) after.save(QDir(x.ProgramFolder()).filePath("restored.png"));
    x.Key(window, "ctrl+w");
    ASSERT_EQ(x.WaitForExit(), 0);
  }
  // The band keys were written with the band as moved: rows 33 … 65.
  QFile ini(QDir(x.ProgramFolder()).filePath("petlehod.ini"));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("x1=0\ny1=33\nx2=598\ny2=65\n"));
}
