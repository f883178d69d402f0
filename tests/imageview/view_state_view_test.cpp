// The view's SaveState, LoadState and ResetState: what a view restores from a file another view saved, in
// which order, and what a file it cannot use leaves alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <cstring>
#include <tuple>

#include "imageview/image_view.h"
#include "persistence/view_state_file.h"
#include "support/temp_folder.h"

using namespace petlehod;

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

Bitmap Gradient(int w, int h) {
  Bitmap b;
  b.Allocate(w, h, PixelFormat::ie24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.Row(y)[3 * x] = static_cast<std::uint8_t>(x);
      b.Row(y)[3 * x + 1] = static_cast<std::uint8_t>(y);
      b.Row(y)[3 * x + 2] = 7;
    }
  }
  return b;
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Two views of the same size (client 400 x 300 without scroll bars): one saves, the other loads.
class ViewStateView : public testing::Test {
 protected:
  void SetUp() override {
    for (ImageView* view : {&saved_, &loaded_}) {
      view->resize(404, 304);
      view->show();
    }
  }
  TempFolder folder_;
  QString file_ = folder_.Path("state.data");
  Chart saved_chart_;
  Chart loaded_chart_;
  ImageView saved_{saved_chart_};
  ImageView loaded_{loaded_chart_};
};

TEST_F(ViewStateView, TheZoomComesBeforeTheScrollPositionAndPaintingWaitsForBoth) {
  saved_.SetBitmap(Gradient(600, 400));
  saved_.SetZoom(400);  // 2400 x 1600: these positions exist only at this zoom
  saved_.SetViewX(1900);
  saved_.SetViewY(1250);
  saved_.Select(10, 20, 300, 53);
  saved_.SetSelectionOptions(TIESelectionOptions{iesoSizeable, iesoMoveable});
  saved_.SaveState(file_);

  loaded_.ResetState();
  QApplication::processEvents();
  PaintCounter paints(loaded_.viewport());
  loaded_.LoadState(file_);
  QApplication::processEvents();
  EXPECT_EQ(paints.count, 1);
  EXPECT_EQ(loaded_.ZoomX(), 400);
  EXPECT_EQ(loaded_.ViewX(), 1900);
  EXPECT_EQ(loaded_.ViewY(), 1250);
  EXPECT_EQ(loaded_.SelectedRect(), (TIERectangle{10, 20, 290, 33}));
  EXPECT_EQ(loaded_.SelectionOptions(), (TIESelectionOptions{iesoSizeable, iesoMoveable}));
  ASSERT_EQ(loaded_.IEBitmap().Width(), 600);
  EXPECT_EQ(loaded_.IEBitmap().Row(399)[3 * 599], saved_.IEBitmap().Row(399)[3 * 599]);
  EXPECT_EQ(loaded_.horizontalScrollBar()->value(), 1900);
  EXPECT_EQ(loaded_.verticalScrollBar()->value(), 1250);
  // Saving again gives the same file: nothing was lost on the way.
  const QByteArray first = Contents(file_);
  loaded_.SaveState(file_);
  EXPECT_EQ(Contents(file_), first);
}

TEST_F(ViewStateView, AnOldFilesAlignmentByteCentresOrNotASmallImage) {
  // No band: the selection block is 58 bytes and the 100 x 50 mask's rows 16 bytes each.
  saved_.SetBitmap(Gradient(100, 50));
  saved_.SaveState(file_);
  const QByteArray current = Contents(file_);
  const int view_block = 20 + 58 + 16 * 50;
  for (const auto& [byte, offset_x, offset_y] : {std::tuple{char(1), 150, 125}, std::tuple{char(0), 0, 0}}) {
    // Version 1: one alignment byte where version 2 has two; the image block then starts a byte earlier.
    QByteArray old = current;
    const int offset_at = current.indexOf("IMAGEENLAYERS") + 25 + 57;
    qint64 block = 0;
    std::memcpy(&block, current.constData() + offset_at, 8);
    old[16] = 1;
    old[view_block + 25] = byte;
    old.remove(view_block + 26, 1);
    --block;
    std::memcpy(old.data() + offset_at - 1, &block, 8);
    Put(file_, old);
    loaded_.ResetState();
    loaded_.LoadState(file_);
    EXPECT_EQ(loaded_.Geometry().OffsetX(), offset_x) << int{byte};
    EXPECT_EQ(loaded_.Geometry().OffsetY(), offset_y) << int{byte};
  }
}

TEST_F(ViewStateView, AWrongLayersMarkerAppliesTheViewValuesAndKeepsTheEmptyImage) {
  saved_.SetBitmap(Gradient(600, 400));
  saved_.SetZoom(50);
  saved_.SetSelectionOptions(TIESelectionOptions{iesoSizeable});
  saved_.SaveState(file_);
  QByteArray bytes = Contents(file_);
  const int layers = bytes.indexOf("IMAGEENLAYERS");
  ASSERT_GT(layers, 0);
  bytes[layers] = 'X';
  Put(file_, bytes);

  loaded_.ResetState();
  loaded_.LoadState(file_);
  EXPECT_EQ(loaded_.ZoomX(), 50);
  EXPECT_EQ(loaded_.SelectionOptions(), TIESelectionOptions{iesoSizeable});
  EXPECT_EQ(loaded_.IEBitmap().Width(), 1);
}

TEST_F(ViewStateView, AFileItCannotUseChangesNothing) {
  saved_.SetBitmap(Gradient(60, 40));
  saved_.SetZoom(300);
  saved_.SaveState(file_);
  const QByteArray bytes = Contents(file_);
  loaded_.SetBitmap(Gradient(30, 20));
  loaded_.SetZoom(200);
  loaded_.Select(1, 2, 10, 12);
  for (const QByteArray& bad :
       {bytes.left(bytes.size() - 1), QByteArray("IMAGEENVIEWSTATE\0\0\0\0", 20), QByteArray("PNG")}) {
    Put(file_, bad);
    loaded_.LoadState(file_);
    EXPECT_EQ(loaded_.IEBitmap().Width(), 30);
    EXPECT_EQ(loaded_.ZoomX(), 200);
    EXPECT_EQ(loaded_.SelectedRect(), (TIERectangle{1, 2, 9, 10}));
  }
}

}  // namespace
