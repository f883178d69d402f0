// A JPEG larger than the view, shown from its decoder's reduced decode while the full image is decoded on
// another thread (held back here until the test lets it go).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "imageview/image_io.h"
#include "imageview/image_view.h"
#include "imaging/readers.h"
#include "persistence/view_state_file.h"

#include "support/temp_folder.h"
#include "support/tool_folder.h"

using namespace petlehod;

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 900;
constexpr int kStripesEnd = 600;  // columns left of it: one-pixel black and white stripes; right: red

// Holds the full decoding back, once it has decoded `rows` rows, until Release (or the end of the test).
class Gate {
 public:
  ~Gate() { Release(); }
  std::function<void(int)> Hold(int rows = 0) {
    return [future = released_.get_future().share(), rows](int decoded) {
      if (decoded >= rows) future.wait();
    };
  }
  void Release() {
    if (!done_) released_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> released_;
  bool done_ = false;
};

// The view's client area is 400 x 300.
class FirstFrame : public testing::Test {
 protected:
  void SetUp() override {
    // Written by ImageMagick, every channel at full resolution, so that the stripes survive in colour.
    std::vector<std::uint8_t> ppm;
    const std::string header = "P6 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
    ppm.assign(header.begin(), header.end());
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::uint8_t v = x % 2 == 0 ? 255 : 0;
        const std::uint8_t rgb[3] = {x < kStripesEnd ? v : std::uint8_t{200}, x < kStripesEnd ? v : std::uint8_t{50},
                                     x < kStripesEnd ? v : std::uint8_t{50}};
        ppm.insert(ppm.end(), rgb, rgb + 3);
      }
    }
    tools_.Write("chart.ppm", ppm);
    ASSERT_TRUE(RunQuietly({"convert", tools_.Path("chart.ppm"), "-quality", "95", "-sampling-factor", "1x1",
                            tools_.Path("chart.jpg")}));
    path_ = QString::fromStdString(tools_.Path("chart.jpg"));
    view_.resize(404, 304);
    view_.show();
  }
  QImage Shot() { return view_.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The largest difference of green between neighbouring screen pixels of row y, columns from … to.
  static int Contrast(const QImage& shot, int y, int from, int to) {
    int most = 0;
    for (int x = from; x < to; ++x)
      most = std::max(most, std::abs(qGreen(shot.pixel(x, y)) - qGreen(shot.pixel(x + 1, y))));
    return most;
  }
  static bool Red(QRgb p) {
    return std::abs(qRed(p) - 200) <= 16 && std::abs(qGreen(p) - 50) <= 16 && std::abs(qBlue(p) - 50) <= 16;
  }

  ToolFolder tools_;
  QString path_;
  Chart chart_;
  ImageView view_{chart_};
  Gate gate_;  // released before the view goes, which waits for the decoding
};

TEST_F(FirstFrame, At100PercentTheRowsInViewComeFirstFromTheDecodingItself) {
  // Held once 480 rows are decoded: the 300 rows in view, and the resampler's reach, are there.
  view_.IO().SetFullDecodeGate(gate_.Hold(480));
  ASSERT_TRUE(view_.IO().LoadFromFile(path_));
  ASSERT_TRUE(chart_.ImagePending());
  // The chart has the full image's size from the start; no reduced frame, which would be drawn enlarged.
  EXPECT_EQ(view_.IEBitmap().Width(), kWidth);
  EXPECT_EQ(view_.IEBitmap().Height(), kHeight);
  EXPECT_EQ(chart_.FirstFrame(), nullptr);
  // The band and the scroll position work in the full image's pixels meanwhile: the band over image
  // columns 400 … 799 and rows 100 … 199, scrolled to show columns 400 … 799 (the stripes end at client 200).
  view_.Select(400, 100, 800, 200);
  view_.SetViewX(400);
  const TIERectangle band = view_.SelectedRect();
  EXPECT_EQ(band, (TIERectangle{400, 100, 400, 100}));

  // The image's own rows, the stripes sharp, while the rest is still being decoded.
  const QImage first = Shot();
  EXPECT_TRUE(chart_.ImagePending());
  EXPECT_GT(Contrast(first, 150, 20, 180), 200);
  EXPECT_TRUE(Red(first.pixel(300, 150)));
  EXPECT_FALSE(Red(first.pixel(190, 150)));
  EXPECT_TRUE(Red(first.pixel(210, 150)));

  gate_.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chart_.ImagePending(); }, 10000));
  // The whole image changes nothing on screen: same place, same band.
  EXPECT_EQ(Shot(), first);
  EXPECT_EQ(view_.SelectedRect(), band);
  EXPECT_EQ(view_.ViewX(), 400);
  EXPECT_EQ(view_.ViewY(), 0);
  EXPECT_EQ(view_.ZoomX(), 100.0);
}

TEST_F(FirstFrame, AScrollAheadOfTheDecodingWaitsForTheRowsItShows) {
  view_.IO().SetFullDecodeGate(gate_.Hold(480));
  ASSERT_TRUE(view_.IO().LoadFromFile(path_));
  Shot();  // the top rows, there already
  // Rows 600 … 899 are not decoded while the decoding is held: the paint waits for them, and the decoding
  // is let go only a while after it has begun.
  view_.SetViewY(600);
  view_.SetViewX(400);
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate_.Release();
  });
  const QImage shot = Shot();
  release.join();
  EXPECT_GT(Contrast(shot, 150, 20, 180), 200);
  EXPECT_FALSE(Red(shot.pixel(190, 150)));
  EXPECT_TRUE(Red(shot.pixel(210, 150)));
  EXPECT_TRUE(Red(shot.pixel(300, 250)));
}

TEST_F(FirstFrame, AReducedFrameFromTheDecoderThenFromTheFirstFrameUntilTheLevelsAreBuilt) {
  // At 25 % the first frame is the decoder's 1/4, drawn 1:1. The full decoding is held before its first
  // row: the picture can only come from the first frame.
  view_.IO().SetFullDecodeGate(gate_.Hold());
  ASSERT_TRUE(view_.IO().LoadFromFile(path_, -1, 25));
  view_.SetZoom(25);
  ASSERT_NE(chart_.FirstFrame(), nullptr);
  EXPECT_EQ(chart_.FirstFrame()->shift, 2);
  EXPECT_EQ(chart_.FirstFrame()->bitmap.Width(), kWidth / 4);
  const QImage pending = Shot();
  const QPoint origin(view_.Geometry().OffsetX(), view_.Geometry().OffsetY());  // the image's pixel (0, 0)
  // One-pixel stripes reduced are an even gray; the red to the right of image column 600 (screen 150).
  EXPECT_LT(Contrast(pending, origin.y() + 100, origin.x() + 10, origin.x() + 140), 24);
  EXPECT_NEAR(qGreen(pending.pixel(origin + QPoint(75, 100))), 128, 24);
  EXPECT_FALSE(Red(pending.pixel(origin + QPoint(145, 100))));
  EXPECT_TRUE(Red(pending.pixel(origin + QPoint(155, 100))));
  EXPECT_TRUE(Red(pending.pixel(origin + QPoint(225, 100))));
  gate_.Release();
  view_.FinishImage();  // the decoding delivered at once, the levels' build only started
  ASSERT_FALSE(chart_.ImagePending());
  ASSERT_TRUE(view_.Levels().Busy());
  // The whole image is not drawn meanwhile: the frame stays as it was.
  EXPECT_NE(chart_.FirstFrame(), nullptr);
  EXPECT_EQ(Shot(), pending);
  // Then from the level of the image's own pixels, in the same place: the stripes' gray and the red.
  view_.Levels().Wait();
  EXPECT_EQ(chart_.FirstFrame(), nullptr);
  ASSERT_NE(chart_.Levels(), nullptr);
  const QImage levelled = Shot();
  EXPECT_NEAR(qGreen(levelled.pixel(origin + QPoint(75, 100))), qGreen(pending.pixel(origin + QPoint(75, 100))), 12);
  EXPECT_FALSE(Red(levelled.pixel(origin + QPoint(145, 100))));
  EXPECT_TRUE(Red(levelled.pixel(origin + QPoint(155, 100))));
  EXPECT_TRUE(Red(levelled.pixel(origin + QPoint(225, 100))));
}

TEST_F(FirstFrame, ASaveMeanwhileWaitsForTheFullImage) {
  view_.IO().SetFullDecodeGate(gate_.Hold());
  ASSERT_TRUE(view_.IO().LoadFromFile(path_));
  ASSERT_TRUE(chart_.ImagePending());
  // Let go only once the save is under way: a save that did not wait would write undecoded pixels.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate_.Release();
  });
  TempFolder folder;
  const QString file = folder.Path("state.data");
  view_.SaveState(file);
  release.join();
  EXPECT_FALSE(chart_.ImagePending());

  ViewState state;
  ASSERT_EQ(ReadViewStateFile(QFile::encodeName(file).toStdString(), state), ViewStateRead::kLoaded);
  ASSERT_FALSE(state.layers.empty());
  const Bitmap& saved = state.layers[0].image;
  const std::vector<std::uint8_t> jpeg = tools_.Read("chart.jpg");
  Bitmap decoded;
  ASSERT_TRUE(ReadJpeg(ByteSpan(jpeg.data(), jpeg.size()), decoded));
  ASSERT_EQ(saved.Width(), decoded.Width());
  ASSERT_EQ(saved.Height(), decoded.Height());
  ASSERT_EQ(saved.Format(), decoded.Format());
  for (int y = 0; y < saved.Height(); ++y) {
    ASSERT_EQ(std::memcmp(saved.Row(y), decoded.Row(y), static_cast<std::size_t>(saved.Width()) * 3), 0)
        << "row " << y;
  }
}

TEST_F(FirstFrame, AFullDecodeThatFailsLeavesTheViewEmpty) {
  QString failed;
  view_.IO().OnDecodeFailed = [&](const QString& path) { failed = path; };
  view_.IO().SetFullDecodeGate([](int) { throw std::runtime_error("no memory for the decoder"); });
  ASSERT_TRUE(view_.IO().LoadFromFile(path_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chart_.ImagePending(); }, 10000));
  EXPECT_FALSE(chart_.HoldsChart());
  EXPECT_EQ(failed, path_);
}

TEST_F(FirstFrame, AnImageThatFitsTheViewIsDecodedWhole) {
  view_.resize(1300, 1000);
  ASSERT_TRUE(view_.IO().LoadFromFile(path_));
  EXPECT_FALSE(chart_.ImagePending());
  EXPECT_EQ(view_.IEBitmap().Width(), kWidth);
}

}  // namespace
