// Pictures of images reduced while they are decoded (DecodeImage with a minimum size, and
// DecodeImageFileReduced over a file read a piece at a time), against the image decoded whole and averaged
// here block by block. The images are written by ImageMagick and netpbm from a picture made here: a
// diagonal colour ramp crossed by one-pixel stripes, so that sampling instead of averaging shows, with an
// alpha ramp where the kind has alpha. Also: the sizes of the pictures, damage, and files too large to be
// pictured.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/box_reduce.h"
#include "imaging/image_formats.h"

#include "support/tool_folder.h"

using namespace petlehod;

namespace {

using Bytes = std::vector<std::uint8_t>;

using Folder = ToolFolder;

// Runs a shell command quietly; true when it exits with 0.
bool Shell(const std::string& command) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The picture as a PAM with alpha (P7 RGB_ALPHA), which ImageMagick and netpbm both read.
Bytes MakePam(int width, int height) {
  const std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  Bytes b(head.begin(), head.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool stripe = (x % 3 == 0) != (y % 4 == 0);
      b.push_back(static_cast<std::uint8_t>(stripe ? 255 : 255 * x / std::max(1, width - 1)));
      b.push_back(static_cast<std::uint8_t>(stripe ? 0 : 255 * y / std::max(1, height - 1)));
      b.push_back(static_cast<std::uint8_t>((x + y) * 7 % 256));
      b.push_back(static_cast<std::uint8_t>(40 + 215 * x / std::max(1, width - 1)));
    }
  }
  return b;
}

// A pixel in doubles: blue, green, red, alpha.
struct Pixel {
  double c[4] = {0, 0, 0, 255};
};

Pixel PixelOf(const Bitmap& b, int x, int y) {
  Pixel p;
  const std::uint8_t* row = b.Row(y);
  switch (b.Format()) {
    case PixelFormat::ie1g:
      p.c[0] = p.c[1] = p.c[2] = (row[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0;
      break;
    case PixelFormat::ie8g:
      p.c[0] = p.c[1] = p.c[2] = row[x];
      break;
    case PixelFormat::ie8p: {
      const PaletteEntry e = row[x] < b.Palette().size() ? b.Palette()[row[x]] : PaletteEntry{};
      p.c[0] = e.b;
      p.c[1] = e.g;
      p.c[2] = e.r;
      break;
    }
    case PixelFormat::ie24RGB:
      for (int c = 0; c < 3; ++c)
        p.c[c] = row[3 * x + c];
      break;
    default:
      ADD_FAILURE() << "format " << static_cast<int>(b.Format());
  }
  if (b.HasAlpha()) p.c[3] = b.AlphaRow(y)[x];
  return p;
}

// The picture the image should give: every `step`th pixel of the image (1: all of them), then blocks of
// factor x factor of those averaged, colours weighted by alpha.
std::vector<Pixel> Expected(const Bitmap& image, int step, int factor, int& width, int& height) {
  const int sw = (image.Width() + step - 1) / step, sh = (image.Height() + step - 1) / step;
  width = (sw + factor - 1) / factor;
  height = (sh + factor - 1) / factor;
  std::vector<Pixel> out;
  for (int oy = 0; oy < height; ++oy) {
    for (int ox = 0; ox < width; ++ox) {
      double sum[4] = {}, count = 0;
      for (int y = oy * factor; y < std::min(sh, (oy + 1) * factor); ++y) {
        for (int x = ox * factor; x < std::min(sw, (ox + 1) * factor); ++x) {
          const Pixel p = PixelOf(image, x * step, y * step);
          for (int c = 0; c < 3; ++c)
            sum[c] += p.c[c] * p.c[3];
          sum[3] += p.c[3];
          ++count;
        }
      }
      Pixel p;
      for (int c = 0; c < 3; ++c)
        p.c[c] = sum[3] > 0 ? sum[c] / sum[3] : 0;
      p.c[3] = sum[3] / count;
      out.push_back(p);
    }
  }
  return out;
}

// How far the picture is from what it should be, at most, over every pixel and channel; a picture without
// alpha must be of an image without alpha. Colours under an alpha below 4 are not compared: so little
// weight leaves their rounding wide.
double Difference(const Bitmap& picture, const std::vector<Pixel>& expected, bool image_has_alpha) {
  EXPECT_EQ(picture.HasAlpha(), image_has_alpha);
  double most = 0;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const Pixel got = PixelOf(picture, x, y);
      const Pixel& want = expected[static_cast<std::size_t>(y) * picture.Width() + x];
      for (int c = 0; c < 4; ++c) {
        if (c < 3 && want.c[3] < 4) continue;
        most = std::max(most, std::abs(got.c[c] - want.c[c]));
      }
    }
  }
  return most;
}

struct Kind {
  const char* what;
  const char* name;     // the file's name: its extension chooses the reader
  std::string command;  // makes `name` from in.pam (and in.ppm, the picture without alpha)
  bool first_pass = false;  // an interlaced PNG: large ones are pictured from the first pass
};

std::vector<Kind> Kinds() {
  return {
      {"PNG, colour", "rgb.png", "pnmtopng -force in.ppm > rgb.png"},
      {"PNG, colour and alpha", "rgba.png", "convert in.pam rgba.png"},
      {"PNG, palette", "palette.png", "convert in.ppm -colors 16 PNG8:palette.png"},
      {"PNG, palette with transparency", "trns.png",
       "convert in.pam -channel A -threshold 50% +channel -colors 16 PNG8:trns.png"},
      {"PNG, 16-bit gray", "gray16.png", "convert in.ppm -colorspace Gray -depth 16 gray16.png"},
      {"PNG, 1-bit gray", "bits.png", "ppmtopgm in.ppm | pgmtopbm | pnmtopng > bits.png"},
      {"PNG, interlaced", "adam7.png", "convert in.ppm -interlace PNG adam7.png", true},
      {"TIFF, colour in strips", "strips.tif", "pamtotiff -truecolor -lzw in.ppm > strips.tif"},
      {"TIFF, colour in tiles", "tiles.tif", "convert in.ppm -define tiff:tile-geometry=16x16 tiles.tif"},
      {"TIFF, separate planes", "planes.tif", "convert in.ppm -interlace plane planes.tif"},
      {"TIFF, alpha", "alpha.tif", "convert in.pam -compress zip alpha.tif"},
      {"TIFF, 1-bit", "bits.tif", "ppmtopgm in.ppm | pgmtopbm | pnmtotiff -g4 > bits.tif"},
      {"TIFF, palette", "palette.tif", "convert in.ppm -colors 16 -type Palette palette.tif"},
      {"TIFF, YCbCr JPEG", "ycbcr.tif", "convert in.ppm -compress jpeg -quality 90 ycbcr.tif"},
      {"PPM", "raw.ppm", "cp in.ppm raw.ppm"},
      {"PGM, 16-bit", "gray16.pgm", "ppmtopgm in.ppm | pamdepth 65535 > gray16.pgm"},
      {"PBM", "bits.pbm", "ppmtopgm in.ppm | pgmtopbm > bits.pbm"},
  };
}

TEST(ReducedPicture, EachKindAndSizeIsTheImageAveragedBlockByBlock) {
  const struct {
    int width, height, min_width, min_height;
  } sizes[] = {
      {37, 23, 8, 8},      // a factor of 4 with narrower blocks at the right and bottom
      {64, 48, 100, 100},  // no larger than the minimum: the image as it is
      {403, 161, 20, 20},  // a factor of 20, enough for an interlaced file's first pass
      {30, 250, 40, 10},   // the height decides: 25
  };
  for (const auto& size : sizes) {
    Folder folder;
    const Bytes pam = MakePam(size.width, size.height);
    folder.Write("in.pam", pam);
    ASSERT_TRUE(Shell("cd '" + folder.Path("") + "' && pamtopnm < in.pam > in.ppm")) << "netpbm's pamtopnm";
    for (const Kind& kind : Kinds()) {
      const std::string where = std::string(kind.what) + ", " + std::to_string(size.width) + " x " +
                                std::to_string(size.height) + " for " + std::to_string(size.min_width) +
                                " x " + std::to_string(size.min_height);
      ASSERT_TRUE(Shell("cd '" + folder.Path("") + "' && " + kind.command)) << where << ": " << kind.command;
      const Bytes file = folder.Read(kind.name);
      Bitmap image;
      ASSERT_TRUE(DecodeImage(kind.name, ByteSpan(file.data(), file.size()), image)) << where;
      ASSERT_EQ(image.Width(), size.width) << where;

      // From memory and from the file, read a piece at a time: the same picture.
      Bitmap from_memory, picture;
      ASSERT_TRUE(DecodeImage(kind.name, ByteSpan(file.data(), file.size()), from_memory, size.min_width,
                              size.min_height))
          << where;
      ImageSize full;
      ASSERT_EQ(DecodeImageFileReduced(folder.Path(kind.name), picture, size.min_width, size.min_height, &full),
                PictureRead::kDecoded)
          << where;
      EXPECT_EQ(full.width, size.width) << where;
      EXPECT_EQ(full.height, size.height) << where;

      const int factor = std::max({1, size.width / size.min_width, size.height / size.min_height});
      const bool first_pass = kind.first_pass && factor >= 8;
      const int step = first_pass ? 8 : 1;
      int width = 0, height = 0;
      const std::vector<Pixel> expected =
          Expected(image, step, first_pass ? std::max(1, factor / 8) : factor, width, height);
      if (first_pass) {
        // The first pass's own factor: its size against the minimum.
        const int pass_w = (size.width + 7) / 8, pass_h = (size.height + 7) / 8;
        const int pass_factor = std::max({1, pass_w / size.min_width, pass_h / size.min_height});
        ASSERT_EQ(picture.Width(), (pass_w + pass_factor - 1) / pass_factor) << where;
        const std::vector<Pixel> from_pass = Expected(image, 8, pass_factor, width, height);
        EXPECT_LE(Difference(picture, from_pass, image.HasAlpha()), 1.0) << where;
      } else {
        ASSERT_EQ(picture.Width(), width) << where;
        ASSERT_EQ(picture.Height(), height) << where;
        EXPECT_LE(Difference(picture, expected, image.HasAlpha()), 1.0) << where;
      }
      // Whichever side decides, the picture fills the box it is fitted into.
      EXPECT_TRUE(picture.Width() >= std::min(size.min_width, size.width / step) ||
                  picture.Height() >= std::min(size.min_height, size.height / step))
          << where << ": " << picture.Width() << " x " << picture.Height();
      ASSERT_EQ(from_memory.Width(), picture.Width()) << where;
      ASSERT_EQ(from_memory.Height(), picture.Height()) << where;
      EXPECT_EQ(from_memory.HasAlpha(), picture.HasAlpha()) << where;
      for (int y = 0; y < picture.Height(); ++y) {
        EXPECT_EQ(std::memcmp(from_memory.Row(y), picture.Row(y), static_cast<std::size_t>(picture.Width()) * 3), 0)
            << where << " row " << y;
      }
    }
  }
}

// A file cut short, in its header or in its rows, gives no picture; nor does one that is not of its kind.
// (A large interlaced PNG cut behind its first pass still gives the picture the pass makes: all the rest
// is left unread.)
TEST(ReducedPicture, DamagedFilesGiveNoPicture) {
  Folder folder;
  folder.Write("in.pam", MakePam(300, 200));
  ASSERT_TRUE(Shell("cd '" + folder.Path("") + "' && pamtopnm < in.pam > in.ppm"));
  for (const Kind& kind : Kinds()) {
    ASSERT_TRUE(Shell("cd '" + folder.Path("") + "' && " + kind.command)) << kind.what;
    const Bytes file = folder.Read(kind.name);
    for (const double kept : {0.02, 0.5, 0.97}) {
      if (kind.first_pass && kept > 0.1) continue;
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * kept));
      const std::string name = std::string("cut_") + kind.name;
      folder.Write(name, cut);
      Bitmap picture;
      // A TIFF's directory may lie at its end: then nothing is left at all.
      EXPECT_EQ(DecodeImageFileReduced(folder.Path(name), picture, 20, 20), PictureRead::kFailed)
          << kind.what << ", " << kept << " of it";
      EXPECT_TRUE(picture.IsEmpty()) << kind.what;
    }
  }
  folder.Write("text.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  Bitmap picture;
  EXPECT_EQ(DecodeImageFileReduced(folder.Path("text.png"), picture, 20, 20), PictureRead::kFailed);
  EXPECT_EQ(DecodeImageFileReduced(folder.Path("missing.png"), picture, 20, 20), PictureRead::kFailed);
}

// Formats decoded whole for a picture: within the limits they are; a file beyond them, by its size or by
// the size its header names, is too large, and nothing is decoded.
TEST(ReducedPicture, FilesDecodedWholeOnlyWithinTheLimits) {
  Folder folder;
  folder.Write("in.pam", MakePam(300, 200));
  const std::string in = "cd '" + folder.Path("") + "' && ";
  ASSERT_TRUE(Shell(in + "pamtopnm < in.pam > in.ppm"));
  ASSERT_TRUE(Shell(in + "convert in.ppm small.gif && convert in.ppm small.bmp && pnmtoplainpnm in.ppm > plain.ppm"));
  ASSERT_TRUE(Shell(in + "convert in.ppm -interlace PNG small_adam7.png"));
  // A GIF whose screen, and a BMP whose header, name 20000 x 20000 pixels: the header is enough.
  ASSERT_TRUE(Shell(in + "printf 'GIF89a\\040\\116\\040\\116\\000\\000\\000' > huge.gif"));
  ASSERT_TRUE(Shell(in + "convert -size 100x1 xc:white huge.bmp && "
                         "printf '\\040\\116\\000\\000\\040\\116\\000\\000' | "
                         "dd of=huge.bmp bs=1 seek=18 conv=notrunc"));
  // A BMP of 129 MiB, of a size in its header that fits the limit: the file's size is too large.
  ASSERT_TRUE(Shell(in + "cp small.bmp long.bmp && truncate -s 129M long.bmp"));
  const struct {
    const char* name;
    PictureRead result;
    int width;
  } cases[] = {
      {"small.gif", PictureRead::kDecoded, 300},
      {"small.bmp", PictureRead::kDecoded, 300},
      {"plain.ppm", PictureRead::kDecoded, 300},         // plain text rows: decoded whole
      {"small_adam7.png", PictureRead::kDecoded, 300},   // too small for its first pass alone
      {"huge.gif", PictureRead::kTooLarge, 20000},
      {"huge.bmp", PictureRead::kTooLarge, 20000},
      {"long.bmp", PictureRead::kTooLarge, 300},
  };
  for (const auto& c : cases) {
    Bitmap picture;
    ImageSize full;
    EXPECT_EQ(DecodeImageFileReduced(folder.Path(c.name), picture, 20, 20, &full), c.result) << c.name;
    EXPECT_EQ(picture.IsEmpty(), c.result != PictureRead::kDecoded) << c.name;
    if (c.result == PictureRead::kDecoded) {
      EXPECT_EQ(full.width, c.width) << c.name;
    }
  }
}

}  // namespace

namespace {

// A smooth ramp, so that a reduced pixel standing for the wrong image pixels shows as a wrong level.
Bytes MakeRampPpm(int width, int height) {
  const std::string head = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  Bytes b(head.begin(), head.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      b.push_back(static_cast<std::uint8_t>(255 * x / (width - 1)));
      b.push_back(static_cast<std::uint8_t>(255 * y / (height - 1)));
      b.push_back(static_cast<std::uint8_t>(64 + 127 * (x + y) / (width + height - 2)));
    }
  }
  return b;
}

}  // namespace

// A large JPEG's two steps: the header's size and format, the first frame at 1/2^shift placed as a reduced
// level is, and the full decode into a bitmap allocated beforehand (and refused into any other).
TEST(JpegInTwoSteps, HeaderScaledFrameAndDecodeInto) {
  const int width = 101, height = 75;  // no multiple of any block size
  Folder folder;
  folder.Write("in.ppm", MakeRampPpm(width, height));
  const struct {
    const char* what;
    const char* name;
    std::string command;
  } cases[] = {
      {"colour 4:2:0", "colour.jpg", "convert in.ppm -quality 95 colour.jpg"},
      {"gray", "gray.jpg", "convert in.ppm -colorspace Gray -quality 95 gray.jpg"},
      {"progressive", "progressive.jpg", "convert in.ppm -interlace JPEG -quality 95 progressive.jpg"},
      {"colour 4:4:4", "full.jpg", "convert in.ppm -quality 95 -sampling-factor 1x1 full.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Shell("cd '" + folder.Path("") + "' && " + c.command));
    const Bytes file = folder.Read(c.name);
    const ByteSpan data(file.data(), file.size());
    Bitmap full;
    ASSERT_TRUE(ReadJpeg(data, full));

    ImageSize size;
    PixelFormat format = PixelFormat::ienull;
    ASSERT_TRUE(ReadJpegHeader(data, size, format));
    EXPECT_EQ(size.width, width);
    EXPECT_EQ(size.height, height);
    EXPECT_EQ(format, full.Format());

    for (int shift = 0; shift <= 3; ++shift) {
      Bitmap scaled;
      ASSERT_TRUE(ReadJpegScaled(data, shift, scaled)) << "shift " << shift;
      int w = 0, h = 0;
      const std::vector<Pixel> expected = Expected(full, 1, 1 << shift, w, h);
      ASSERT_EQ(scaled.Width(), w) << "shift " << shift;
      ASSERT_EQ(scaled.Height(), h) << "shift " << shift;
      // One reduced pixel off would be 5 levels or more.
      EXPECT_LE(Difference(scaled, expected, false), 4.5) << "shift " << shift;
    }
    Bitmap none;
    EXPECT_FALSE(ReadJpegScaled(data, 4, none));

    Bitmap into;
    ASSERT_TRUE(into.Allocate(width, height, format));
    ASSERT_TRUE(ReadJpegInto(data, into));
    for (int y = 0; y < height; ++y) {
      ASSERT_EQ(std::memcmp(into.Row(y), full.Row(y), into.RowLength()), 0) << "row " << y;
    }
    // Into a bitmap of another size, or cancelled: false, and the bitmap keeps its allocation.
    Bitmap other;
    ASSERT_TRUE(other.Allocate(width - 1, height, format));
    EXPECT_FALSE(ReadJpegInto(data, other));
    EXPECT_EQ(other.Width(), width - 1);
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(ReadJpegInto(data, into, &cancel));
    EXPECT_EQ(into.Width(), width);
  }
  // Not a JPEG, or one cut inside its header.
  ImageSize size;
  PixelFormat format = PixelFormat::ienull;
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
  EXPECT_FALSE(ReadJpegHeader(ByteSpan(text.data(), text.size()), size, format));
  const Bytes file = folder.Read("colour.jpg");
  EXPECT_FALSE(ReadJpegHeader(ByteSpan(file.data(), 40), size, format));
}
