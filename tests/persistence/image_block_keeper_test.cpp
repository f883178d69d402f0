// The image block kept between saves: whatever it comes from (a compression in the background, finished by
// the save at any point, or the file a restore read), the file written is the plain writer's byte for byte.
// And the restore's inflate as it reads, against streams damaged where their parts meet.
#include "persistence/image_block_keeper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

using namespace petlehod;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Native(const TempFolder& folder, const char* name) {
  return QFile::encodeName(folder.Path(name)).toStdString();
}

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every byte of the rows set from its position (the padding zero), a palette for ie8p, alpha when asked;
// `noisy` rows that hardly compress, so that parts are stored.
std::shared_ptr<Bitmap> Patterned(int width, int height, PixelFormat format, bool alpha, bool noisy) {
  auto b = std::make_shared<Bitmap>();
  EXPECT_TRUE(b->Allocate(width, height, format));
  std::uint64_t state = 5;
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < b->RowLength(); ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      b->Row(y)[i] = noisy ? static_cast<std::uint8_t>(state >> 56) : static_cast<std::uint8_t>((i / 30 + y / 10) % 7 * 30);
    }
  }
  if (format == PixelFormat::ie8p) {
    for (int i = 0; i < 200; ++i)
      b->Palette().push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9});
  }
  if (alpha) {
    EXPECT_TRUE(b->AllocateAlpha());
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        b->AlphaRow(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
    }
  }
  b->ZeroRowPadding();
  return b;
}

ViewState ViewOf(const Bitmap& image) {
  ViewState s;
  s.selection.mask_width = image.Width();
  s.selection.mask_height = image.Height();
  s.selection.polygon = {{0, 1}, {5, 1}, {5, 4}, {0, 4}};
  s.selection.polygon_bounds = {0, 1, 5, 4};
  s.selection.selected = true;
  s.selection.mask_bounds = {0, 1, 4, 3};
  s.view.zoom_x = s.view.zoom_y = 250.0;
  s.view.view_y = 23;
  s.view.selection_options = 0x0C66;
  s.layers.emplace_back().image_source = &image;
  return s;
}

struct Subject {
  const char* name;
  int width, height;
  PixelFormat format;
  bool alpha;
  bool noisy;
};

// Small images of every format, and images of several parts (9 MB of rows: two parts and the head's and
// tail's), compressing and not.
const Subject kSubjects[] = {
    {"1 bit", 13, 7, PixelFormat::ie1g, false, false},
    {"1 bit, alpha", 13, 7, PixelFormat::ie1g, true, false},
    {"palette", 13, 7, PixelFormat::ie8p, false, false},
    {"palette, alpha", 13, 7, PixelFormat::ie8p, true, true},
    {"gray", 13, 7, PixelFormat::ie8g, false, true},
    {"gray, alpha", 13, 7, PixelFormat::ie8g, true, false},
    {"24 bit", 13, 7, PixelFormat::ie24RGB, false, false},
    {"24 bit, alpha", 13, 7, PixelFormat::ie24RGB, true, false},
    {"32 bit", 13, 7, PixelFormat::ie32RGB, false, false},
    {"32 bit, alpha", 13, 7, PixelFormat::ie32RGB, true, true},
    {"large chart", 2100, 1500, PixelFormat::ie24RGB, false, false},
    {"large noise", 2100, 1500, PixelFormat::ie24RGB, false, true},
    {"large gray, alpha", 3000, 1500, PixelFormat::ie8g, true, false},
};

TEST(ImageBlockKeeper, EveryKeptBlockWritesThePlainWritersBytes) {
  for (const Subject& subject : kSubjects) {
    SCOPED_TRACE(subject.name);
    const std::shared_ptr<Bitmap> image =
        Patterned(subject.width, subject.height, subject.format, subject.alpha, subject.noisy);
    const ViewState state = ViewOf(*image);
    const Bytes golden = EncodeViewState(state).Joined();
    TempFolder folder;

    // From a compression in the background, finished by the save at once (racing the threads), and from
    // one that did none, half, or all of its parts before the save asked for the stream.
    for (const int threads : {2, 0}) {
      ImageBlockKeeper probe(0);
      probe.Compress(image, 1);
      const std::size_t parts = probe.CompressParts(1000);
      for (const std::size_t done_before : {std::size_t{0}, parts / 2, parts}) {
        if (threads != 0 && done_before != 0) continue;
        SCOPED_TRACE(testing::Message() << threads << " threads, " << done_before << " of " << parts << " parts");
        ImageBlockKeeper keeper(threads);
        keeper.Compress(image, 7);
        if (threads == 0) EXPECT_EQ(keeper.CompressParts(done_before), done_before);
        const KeptImageBlock block = keeper.BlockFor(7);
        ASSERT_EQ(block.image, image.get());
        ASSERT_NE(block.stream, nullptr);
        EXPECT_EQ(keeper.BlockFor(8).image, nullptr) << "another image's";
        const EncodedViewState encoded = EncodeViewState(state, 0, ImageEncoding::kZlib, block);
        EXPECT_FALSE(encoded.Compressed());
        EXPECT_TRUE(encoded.Joined() == golden);
      }
    }

    // From a restore: the file read keeps its stretch; a save copies it, and the new file then holds it.
    const std::string first = Native(folder, "first.data"), second = Native(folder, "second.data"),
                      third = Native(folder, "third.data");
    WriteViewStateFile(first, state);
    ASSERT_TRUE(FileBytes(first) == golden);
    ViewState restored;
    FileStretch stretch;
    ASSERT_EQ(ReadViewStateFile(first, restored, &stretch), ViewStateRead::kLoaded);
    ASSERT_EQ(stretch.path, first);
    auto shown = std::make_shared<Bitmap>(std::move(restored.layers[0].image));
    ImageBlockKeeper keeper(0);
    keeper.KeepStretch(shown, 3, stretch);
    EXPECT_EQ(keeper.KeptFor(3), ImageBlockKeeper::Kept::kStretch);
    const ViewState again = ViewOf(*shown);
    const EncodedViewState copied = EncodeViewState(again, 0, ImageEncoding::kZlib, keeper.BlockFor(3));
    EXPECT_FALSE(copied.Compressed());
    EXPECT_TRUE(copied.Joined() == golden);
    FileStretch written;
    WriteEncodedViewStateFile(second, copied, &written);
    EXPECT_TRUE(FileBytes(second) == golden);
    keeper.Written(3, written);
    // The first file goes; the second one is copied from now on.
    ASSERT_EQ(::unlink(first.c_str()), 0);
    const EncodedViewState from_second = EncodeViewState(again, 0, ImageEncoding::kZlib, keeper.BlockFor(3));
    EXPECT_FALSE(from_second.Compressed());
    WriteEncodedViewStateFile(third, from_second);
    EXPECT_TRUE(FileBytes(third) == golden);
  }
}

TEST(ImageBlockKeeper, AStretchOfAFileChangedOrReplacedSinceIsNotTakenAndTheImageIsCompressed) {
  const std::shared_ptr<Bitmap> image = Patterned(40, 30, PixelFormat::ie24RGB, false, false);
  const ViewState state = ViewOf(*image);
  const Bytes golden = EncodeViewState(state).Joined();
  TempFolder folder;
  const std::string path = Native(folder, "state.data");
  // What happens to the file after it was read.
  const struct {
    const char* name;
    void (*change)(const std::string& path, const Bytes& golden);
  } changes[] = {
      {"another file renamed over it",
       [](const std::string& path, const Bytes& bytes) {
         WriteBytes(path + ".new", bytes);
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
      {"written to in place", [](const std::string& path, const Bytes& bytes) {
         Bytes other = bytes;
         other.push_back(0);
         WriteBytes(path, other);
       }},
      {"gone", [](const std::string& path, const Bytes&) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    WriteBytes(path, golden);
    ViewState restored;
    FileStretch stretch;
    ASSERT_EQ(ReadViewStateFile(path, restored, &stretch), ViewStateRead::kLoaded);
    ASSERT_FALSE(stretch.path.empty());
    auto shown = std::make_shared<Bitmap>(std::move(restored.layers[0].image));
    ImageBlockKeeper keeper(0);
    keeper.KeepStretch(shown, 1, stretch);
    usleep(10000);  // a later modification time
    change.change(path, golden);
    const EncodedViewState encoded = EncodeViewState(ViewOf(*shown), 0, ImageEncoding::kZlib, keeper.BlockFor(1));
    EXPECT_TRUE(encoded.Compressed());
    EXPECT_TRUE(encoded.Joined() == golden);
  }
}

TEST(ImageBlockKeeper, ARestoreKeepsNoStretchOfARecordTheWriterWouldNotWrite) {
  const std::shared_ptr<Bitmap> image = Patterned(13, 7, PixelFormat::ie24RGB, false, false);
  const Bytes golden = EncodeViewState(ViewOf(*image)).Joined();
  TempFolder folder;
  const std::string path = Native(folder, "state.data");
  // The record head lies at the start of the inflated stream: 12 bytes of marker, version, palette
  // count, width, height, format, Full …
  const struct {
    const char* name;
    std::size_t at;  // in the inflated record
    std::uint8_t value;
  } records[] = {
      {"as written", 0, 'T'},
      {"another record version", 12, 1},
      {"Full set", 12 + 4 + 4 + 4 + 4 + 1, 1},
      {"a contrast", 12 + 4 + 4 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1, 9},
      {"row padding not zero", 75 + 13 * 3, 0xAB},
  };
  for (const auto& record : records) {
    SCOPED_TRACE(record.name);
    // The record inflated, changed, compressed again with zlib (header 78 9C as this program writes).
    const std::unique_ptr<BitmapRecordInput> input = RecordInputOf(*image);
    Bytes raw;
    for (const ByteSpan span : input->spans)
      raw.insert(raw.end(), span.begin(), span.end());
    raw[record.at] = record.value;
    const ZlibStream stream = CompressZlib({{ByteSpan(raw.data(), raw.size())}}, 1);
    const Bytes compressed = stream.Joined();
    const ZlibStream original = CompressZlib(input->spans, 1);
    Bytes file(golden.begin(), golden.end() - static_cast<std::ptrdiff_t>(original.Size()) - 4);
    const auto length = static_cast<std::uint32_t>(compressed.size());
    for (int i = 0; i < 4; ++i)
      file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    file.insert(file.end(), compressed.begin(), compressed.end());
    WriteBytes(path, file);
    ViewState restored;
    FileStretch stretch;
    ASSERT_EQ(ReadViewStateFile(path, restored, &stretch), ViewStateRead::kLoaded);
    EXPECT_EQ(stretch.path.empty(), record.at != 0);
  }
}

// The file's image stream damaged where its parts meet (and where the reader's pieces of 1 MiB meet):
// a byte changed just before, at and after each, or the file cut there. Nothing loads, the state stays.
TEST(ImageBlockKeeper, TheStreamingInflateRefusesAStreamDamagedAtEveryPartBoundary) {
  for (const bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "noise" : "chart");
    const std::shared_ptr<Bitmap> image = Patterned(2100, 1500, PixelFormat::ie24RGB, false, noisy);
    const EncodedViewState encoded = EncodeViewState(ViewOf(*image));
    const Bytes golden = encoded.Joined();
    // Where the stream's parts end: a compressed part is one piece, a stored one ends with a block
    // shorter than the longest.
    std::vector<std::size_t> boundaries;
    std::size_t at = 0, previous = 0;
    for (const std::string_view piece : encoded.Pieces()) {
      if (at > encoded.FirstBlockOffset() && (previous < 4096 ? at < encoded.FirstBlockOffset() + 100
                                                               : previous != 65535)) {
        boundaries.push_back(at);
      }
      previous = piece.size();
      at += piece.size();
    }
    for (std::size_t mib = 1; encoded.FirstBlockOffset() + (mib << 20) < golden.size(); ++mib)
      boundaries.push_back(encoded.FirstBlockOffset() + (mib << 20));
    boundaries.push_back(golden.size() - 4);  // the checksum
    // The zlib header, and the record's head in a stored block of its own.
    const std::size_t record_head_end = encoded.FirstBlockOffset() + 2 + 5 + 75;
    TempFolder folder;
    const std::string path = Native(folder, "state.data");
    for (const std::size_t boundary : boundaries) {
      if (boundary <= encoded.FirstBlockOffset()) continue;
      for (const int change : {-1, 0, 1, 99}) {
        SCOPED_TRACE(testing::Message() << "at " << boundary << (change == 99 ? " cut" : " changed ") << change);
        Bytes damaged = golden;
        if (change == 99) {
          damaged.resize(boundary);
        } else {
          damaged[boundary + change] ^= 0x5A;
        }
        WriteBytes(path, damaged);
        ViewState state;
        state.view.zoom_x = 42;
        FileStretch stretch;
        const ViewStateRead read = ReadViewStateFile(path, state, &stretch);
        EXPECT_TRUE(stretch.path.empty());
        // As the whole file in memory reads.
        ViewState in_memory;
        EXPECT_EQ(ReadViewState(ByteSpan(damaged.data(), damaged.size()), in_memory), read);
        if (boundary <= record_head_end) {
          // The record's marker changed: a layer without a bitmap record, which keeps the view's image.
          EXPECT_TRUE(read == ViewStateRead::kDamaged || !state.layers.at(0).has_image);
          continue;
        }
        // A changed byte of a stored part is data the checksum finds.
        EXPECT_EQ(read, ViewStateRead::kDamaged);
        EXPECT_EQ(state.view.zoom_x, 42);
      }
    }
  }
}

}  // namespace
