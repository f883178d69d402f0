/*
 * Tests for FingerprintOfFile and PlaceStore, which keeps a place per chart under that chart's
 * fingerprint. A chart is known by a hash of its bytes. A place is written as text by PlaceText
 * and read back by ParsePlaceText, which rejects the whole text on any damage. An encoded image
 * can be kept beside each place. KeepWithinBudget removes places in order of their followed time,
 * oldest first, but never the one it is told to keep.
 */
#include "persistence/place_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>

#include "persistence/fingerprint.h"
#include "support/temp_folder.h"
#include "support/test_helpers.h"

using namespace petlehod;

namespace {

// Converts a Qt path into the native bytes that the fingerprint and store functions take.
std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// Every optional part is set to a non-default value, so a round trip that drops or rounds any
// field fails the equality check. followed is the time that Recent sorts by and that the budget
// removes by.
StoredPlace APlace(const std::string& fingerprint, std::int64_t followed) {
  StoredPlace p;
  p.fingerprint = fingerprint;
  p.path = QStringLiteral("/home/u/Схемы/sweater chart.png");
  p.followed = followed;
  p.zoom = 37.5;
  p.view_x = 12;
  p.view_y = 3456;
  p.has_band = true;
  p.band_left = 0, p.band_top = 460, p.band_right = 1199, p.band_bottom = 500;
  p.selection_options = 0x0C66;
  p.page = 2;
  p.has_rows = true, p.first_row = 45, p.row_count = 2, p.count_from_bottom = true;
  p.has_grid = true, p.grid_top = 40.3, p.grid_pitch = 15.6, p.grid_rows = 160, p.grid_left = 20.25,
  p.grid_right = 1892.5;
  p.done = {{0, 12}, {30, 1}}, p.mark_on_step = true;
  p.of = std::string(32, '9');
  return p;
}

// Pixels that do not compress: a place's size is then its image's.
Bitmap NoiseBitmap(int width, int height, unsigned state) {
  // The solid fill only gives the size; every byte is then overwritten.
  Bitmap bitmap = SolidBitmap(width, height, 0, 0, 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < width * 3; ++x) {
      // A linear congruential step. Only the top byte is used, because the low bits of such a
      // generator repeat with short periods. 64 x 64 x 3 = 12288 bytes, the 12 KiB per place that
      // the budget test counts on.
      state = state * 1664525u + 1013904223u;
      row[x] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return bitmap;
}

// Hashes the int's own bytes, giving a well-formed fingerprint for each n without writing any
// file.
std::string Fingerprint(int n) {
  return FingerprintOfBytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(&n), sizeof n));
}

TEST(Fingerprint, TheBytesNotTheNameOrPlace) {
  TempFolder folder;
  const QString a = folder.WritePng("a.png", 30, 20);
  QDir().mkpath(folder.Path("moved"));
  ASSERT_TRUE(QFile::copy(a, folder.Path("moved/renamed.png")));
  const std::optional<std::string> fa = FingerprintOfFile(Native(a));
  ASSERT_TRUE(fa);
  // A fingerprint is 32 characters, the same length the place's other string field is given in
  // APlace.
  EXPECT_EQ(fa->size(), 32u);
  EXPECT_EQ(FingerprintOfFile(Native(folder.Path("moved/renamed.png"))), fa);
  EXPECT_NE(FingerprintOfFile(Native(folder.WritePng("b.png", 30, 21))), fa);
  // Not a file that can be read: no fingerprint, and a pipe is never waited on.
  EXPECT_FALSE(FingerprintOfFile(Native(folder.Path("missing.png"))));
  // A folder gives no fingerprint, just as a missing file gives none.
  EXPECT_FALSE(FingerprintOfFile(Native(folder.Root())));
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Path("pipe.png")).constData(), 0600), 0);
  EXPECT_FALSE(FingerprintOfFile(Native(folder.Path("pipe.png"))));
}

TEST(PlaceStore, SmallPartRoundTripsAndDamageIsSkipped) {
  const StoredPlace p = APlace(Fingerprint(1), 1765600000);
  EXPECT_EQ(ParsePlaceText(PlaceText(p)), p);
  StoredPlace bare;
  bare.fingerprint = Fingerprint(2);
  EXPECT_EQ(ParsePlaceText(PlaceText(bare)), bare);
  const std::string text = PlaceText(p);
  // Damages: empty text, a changed first line (the first 17 bytes, the version line), a zoom that
  // is not a number, negative, overflowing or underflowing, a view with one number, bad done
  // lines, and a fingerprint that holds path characters.
  for (const std::string& damaged :
       {std::string(), std::string("petlehod place 2\n") + text.substr(17),
        text.substr(0, text.find("zoom")) + "zoom nan\n", text.substr(0, text.find("zoom")) + "zoom -4\n",
        text.substr(0, text.find("zoom")) + "zoom 1e300\n", text.substr(0, text.find("zoom")) + "zoom 1e-300\n",
        text.substr(0, text.find("view")) + "view 1\n", text + "done grid 3\n", text + "done rows 1 2\n",
        text + "done pixels 4 0\n",
        text.substr(0, text.find("fingerprint")) + "fingerprint ../x\n"}) {
    // One bad line is enough to reject the whole text, so no half-read place is ever returned.
    EXPECT_FALSE(ParsePlaceText(damaged)) << damaged;
  }

  TempFolder folder;
  const PlaceStore store(folder.Path("places/"), PlaceStore::kDefaultBudget);
  EXPECT_FALSE(store.Find(p.fingerprint));
  store.Save(p, FileSync::kNone);
  EXPECT_EQ(store.Find(p.fingerprint), p);
  // A damaged file is no place: the chart opens as new, and the next save replaces it.
  QFile file(folder.Path(QString("places/%1.place").arg(QString::fromStdString(p.fingerprint))));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The first line is valid but the zoom overflows a double, so Find must report no place.
  file.write("petlehod place 1\nzoom 1e99999\n");
  file.close();
  EXPECT_FALSE(store.Find(p.fingerprint));
  store.Save(p, FileSync::kBeforeRename);
  EXPECT_EQ(store.Find(p.fingerprint), p);
  // A small part copied under another chart's name is not that chart's.
  ASSERT_TRUE(file.copy(folder.Path(QString("places/%1.place").arg(QString::fromStdString(Fingerprint(3))))));
  EXPECT_FALSE(store.Find(Fingerprint(3)));
}

TEST(PlaceStore, KeepsTheImageAndStaysWithinItsBudget) {
  TempFolder folder;
  // Room for about two places of 64 x 64 noise (12 KiB each, stored as it comes).
  const PlaceStore store(folder.Path("places/"), 30 * 1024);
  // The image is only borrowed through image_source. It must outlive EncodeViewState, which it
  // does because it lives until the lambda returns.
  const auto keep_image = [&](const std::string& fingerprint) {
    Bitmap image = NoiseBitmap(64, 64, 7);
    ViewState state;
    state.layers.emplace_back().image_source = &image;
    store.SaveImage(fingerprint, EncodeViewState(state));
  };
  // followed runs from 1001 to 1004, so place 4 is the most recent and place 1 the oldest.
  for (int i = 1; i <= 4; ++i) {
    store.Save(APlace(Fingerprint(i), 1000 + i), FileSync::kNone);
    keep_image(Fingerprint(i));
  }
  ViewState back;
  ASSERT_EQ(store.LoadImage(Fingerprint(1), back), ViewStateRead::kLoaded);
  EXPECT_EQ(back.layers.at(0).image.Width(), 64);
  const std::vector<StoredPlace> recent = store.Recent();
  ASSERT_EQ(recent.size(), 4u);
  EXPECT_EQ(recent.front().fingerprint, Fingerprint(4));  // the most recently followed first
  // Over the budget: the least recently followed go first, but never the chart that is open.
  store.KeepWithinBudget(Fingerprint(1));
  EXPECT_TRUE(store.Find(Fingerprint(1)));
  EXPECT_TRUE(store.HasImage(Fingerprint(1)));
  EXPECT_TRUE(store.Find(Fingerprint(4)));
  EXPECT_FALSE(store.Find(Fingerprint(2)));
  EXPECT_FALSE(store.HasImage(Fingerprint(2)));
  EXPECT_FALSE(store.Find(Fingerprint(3)));
  // Forget removes the image too, so LoadImage no longer finds a valid one.
  store.Forget(Fingerprint(4));
  EXPECT_EQ(store.Recent().size(), 1u);
  EXPECT_EQ(store.LoadImage(Fingerprint(4), back), ViewStateRead::kDamaged);
}

}  // namespace
