// Every format of the extension table, opened through DecodeImageFile: a small picture of four coloured
// quadrants in each format, made here with the format's own library (libtiff, giflib, libpng, DCMTK), its
// Debian command-line encoder (JxrEncApp, ffmpeg) or, for the simple formats, written byte by byte. Each file
// must load at its size with the right colour at the centre of each quadrant, under a lower-case and an
// upper-case name; a copy cut short must load nothing. The same files, changed to claim a size far beyond
// what the machine holds, must load nothing without asking for that memory.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include "imaging/optional_formats.h"

#if PETLEHOD_WITH_DICOM
#include "dcmtk/config/osconfig.h"

#include "dcmtk/dcmdata/dcrleerg.h"
#include "dcmtk/dcmdata/dctk.h"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/image_formats.h"
#include "imaging/readers.h"
#include "support/tool_folder.h"
#include "support/allocation_probe.h"
#include "support/fuzz_corpus.h"
#include "support/test_images.h"

using namespace petlehod;

namespace {

// ---------------------------------------------------------------------------------------------------------
// The picture

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Quadrants: top left, top right, bottom left, bottom right.
using Quadrants = std::array<Rgb, 4>;
constexpr Quadrants kColours = {{{220, 30, 40}, {30, 200, 60}, {20, 40, 210}, {240, 230, 200}}};
// The colours in CIE Lab, relative to D50 as colour profiles measure it.
constexpr double kColoursLab[4][3] = {
    {48.24, 69.33, 47.27}, {70.85, -62.23, 54.69}, {28.34, 46.47, -88.47}, {91.51, -0.07, 15.94}};
constexpr double kGraysLab[4][3] = {{11.26, 0, 0}, {42.37, 0, 0}, {69.61, 0, 0}, {94.8, 0, 0}};
constexpr Quadrants kGrays = {{{30, 30, 30}, {100, 100, 100}, {170, 170, 170}, {240, 240, 240}}};
constexpr Quadrants kBlackWhite = {{{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}};
// What a second page or frame shows: if it loads instead of the first, the colours say so.
constexpr Quadrants kOtherPage = {{{128, 0, 128}, {128, 0, 128}, {128, 0, 128}, {128, 0, 128}}};

int Quadrant(int x, int y, int width, int height) {
  return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
}

struct Picture {
  int width = 24;
  int height = 16;
  Quadrants colours = kColours;
  std::array<int, 4> alpha = {255, 255, 255, 255};

  // Pixels this close to the edge are noise: it makes a video's first frame large enough to be cut into.
  int noisy_border = 0;

  Rgb At(int x, int y) const {
    if (x < noisy_border || y < noisy_border || x >= width - noisy_border || y >= height - noisy_border) {
      const unsigned h = static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u;
      return {static_cast<int>(h >> 24), static_cast<int>(h >> 16 & 255), static_cast<int>(h >> 8 & 255)};
    }
    return colours[Quadrant(x, y, width, height)];
  }
  int AlphaAt(int x, int y) const { return alpha[Quadrant(x, y, width, height)]; }
};

using Folder = ToolFolder;


// ---------------------------------------------------------------------------------------------------------
// Files made with the formats' libraries

// TIFF pages through libtiff: 8-bit RGB with LZW.
Bytes MakeTiff(const Folder& folder, const std::vector<Picture>& pages) {
  const std::string path = folder.Path("made.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  for (const Picture& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    Bytes row(static_cast<std::size_t>(page.width) * 3);
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        const Rgb c = page.At(x, y);
        row[3 * x] = static_cast<std::uint8_t>(c.r);
        row[3 * x + 1] = static_cast<std::uint8_t>(c.g);
        row[3 * x + 2] = static_cast<std::uint8_t>(c.b);
      }
      TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return folder.Read("made.tif");
}

// A TIFF being written through libtiff, of the picture's size with `samples` samples of `bits` a pixel.
TIFF* StartTiff(const std::string& path, const Picture& picture, int bits, int samples) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  return tif;
}

// 4-bit gray and straight alpha through libtiff (ImageMagick writes this kind with its alpha wrong).
Bytes MakeGrayAlphaTiff4(const Folder& folder, const Picture& picture) {
  const std::string path = folder.Path("gray_alpha.tif");
  TIFF* tif = StartTiff(path, picture, 4, 2);
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, picture.height);
  Bytes row(static_cast<std::size_t>(picture.width));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      row[x] = static_cast<std::uint8_t>((picture.At(x, y).r * 15 + 127) / 255 << 4 |
                                         (picture.AlphaAt(x, y) * 15 + 127) / 255);
    }
    TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
  return folder.Read("gray_alpha.tif");
}

// Bare Group 3 fax data, as fax programs store it: libtiff codes a black-and-white page (1728 pixels wide,
// the fax width) into a TIFF, and its coded strip alone is the file.
Bytes MakeBareFax(const Folder& folder, const Picture& picture, bool two_dimensional, bool lsb_first) {
  const std::string path = folder.Path("fax.tif");
  TIFF* tif = StartTiff(path, picture, 1, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, two_dimensional ? GROUP3OPT_2DENCODING : 0);
  TIFFSetField(tif, TIFFTAG_FILLORDER, lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, picture.height);
  Bytes row((picture.width + 7) / 8);
  for (int y = 0; y < picture.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < picture.width; ++x) {
      if (picture.At(x, y).r == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // 1 = black
    }
    TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
  TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(tif);
  // The end of the page: six end-of-line codes (each followed by a 1 in two-dimensional coding), each
  // padded with zeros to 16 bits.
  // In a file whose bytes are filled from the low bit, 0x01 reads 0x80 and 0x03 reads 0xC0.
  const std::uint8_t end_of_line_byte =
      two_dimensional ? (lsb_first ? 0xC0 : 0x03) : (lsb_first ? 0x80 : 0x01);
  for (int i = 0; i < 6; ++i)
    strip.insert(strip.end(), {0x00, end_of_line_byte});
  return strip;
}

int AppendToBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* bytes = static_cast<Bytes*>(gif->UserData);
  bytes->insert(bytes->end(), data, data + length);
  return length;
}

// GIF frames through giflib: four palette entries, the quadrant index; a transparent index when one of
// the picture's quadrants has alpha 0.
Bytes MakeGif(const std::vector<Picture>& frames) {
  Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, &AppendToBytes, &error);
  const Picture& first = frames.front();
  ColorMapObject* map = GifMakeMapObject(4, nullptr);
  for (int i = 0; i < 4; ++i)
    map->Colors[i] = GifColorType{0, 0, 0};
  EGifPutScreenDesc(gif, first.width, first.height, 8, 0, map);
  for (const Picture& frame : frames) {
    int transparent = -1;
    for (int q = 0; q < 4; ++q) {
      if (frame.alpha[q] == 0) transparent = q;
    }
    GraphicsControlBlock control{};
    control.TransparentColor = transparent >= 0 ? transparent : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    ColorMapObject* local = GifMakeMapObject(4, nullptr);
    for (int q = 0; q < 4; ++q) {
      const Rgb c = frame.colours[q];
      local->Colors[q] = GifColorType{static_cast<GifByteType>(c.r), static_cast<GifByteType>(c.g),
                                      static_cast<GifByteType>(c.b)};
    }
    EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, local);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x)
        line[x] = static_cast<GifPixelType>(Quadrant(x, y, frame.width, frame.height));
      EGifPutLine(gif, line.data(), frame.width);
    }
    GifFreeMapObject(local);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

// PNG through libpng's simplified interface: RGBA.
Bytes MakePng(const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      pixels.insert(pixels.end(),
                    {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                     static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(picture.AlphaAt(x, y))});
    }
  }
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  Bytes bytes(size);
  png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

#if PETLEHOD_WITH_DICOM
// DICOM through DCMTK. Monochrome: 12 bits stored in 16, with a window from 0 to 4095 (centre 2048, width
// 4096), so that a gray level g is stored as g * 4095 / 255. Colour: 8-bit RGB. `rle` compresses the pixels,
// `bare` writes the data set without the preamble and meta header.
Bytes MakeDicom(const Folder& folder, const Picture& picture, bool colour, bool rle, bool bare) {
  DcmFileFormat file;
  DcmDataset* data = file.getDataset();
  data->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  data->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.1");
  data->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(picture.height));
  data->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(picture.width));
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  if (colour) {
    data->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    data->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    data->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    data->putAndInsertUint16(DCM_BitsAllocated, 8);
    data->putAndInsertUint16(DCM_BitsStored, 8);
    data->putAndInsertUint16(DCM_HighBit, 7);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> samples;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const Rgb c = picture.At(x, y);
        samples.insert(samples.end(),
                       {static_cast<Uint8>(c.r), static_cast<Uint8>(c.g), static_cast<Uint8>(c.b)});
      }
    }
    data->putAndInsertUint8Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size()));
  } else {
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertUint16(DCM_BitsAllocated, 16);
    data->putAndInsertUint16(DCM_BitsStored, 12);
    data->putAndInsertUint16(DCM_HighBit, 11);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    data->putAndInsertString(DCM_WindowCenter, "2048");
    data->putAndInsertString(DCM_WindowWidth, "4096");
    std::vector<Uint16> samples;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x)
        samples.push_back(static_cast<Uint16>(picture.At(x, y).r * 4095 / 255));
    }
    data->putAndInsertUint16Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(pixels));
  }
  E_TransferSyntax syntax = EXS_LittleEndianExplicit;
  if (rle) {
    DcmRLEEncoderRegistration::registerCodecs();
    syntax = EXS_RLELossless;
    data->chooseRepresentation(syntax, nullptr);
  }
  const std::string path = folder.Path("made.dcm");
  if (bare) {
    data->saveFile(path.c_str(), EXS_LittleEndianImplicit);
  } else {
    file.saveFile(path.c_str(), syntax);
  }
  return folder.Read("made.dcm");
}
#endif

// A camera raw file: libtiff writes a DNG (the raw format LibRaw reads without a camera of its own) with a
// red, green, green, blue colour filter over 16-bit linear samples. LibRaw recognises raw files by their
// content, so the same file stands for every camera raw extension.
Bytes MakeDng(const Folder& folder, const Picture& picture) {
  const std::string path = folder.Path("made.dng");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  const std::uint8_t version[4] = {1, 4, 0, 0};
  const std::uint16_t repeat[2] = {2, 2};
  const std::uint8_t pattern[4] = {0, 1, 1, 2};  // red, green / green, blue
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, picture.height);
  TIFFSetField(tif, TIFFTAG_MAKE, "Petlehod");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test chart");
  TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Petlehod test chart");
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(picture.width));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      const int channel = pattern[(y % 2) * 2 + x % 2];
      const int value = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
      row[x] = static_cast<std::uint16_t>(value * 257);
    }
    TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
  return folder.Read("made.dng");
}

// A 24-bit BMP, as the HD Photo encoder takes it.
Bytes MakeBmp24(const Picture& picture) {
  BmpFile file;
  file.width = picture.width;
  file.height = picture.height;
  return MakeBmp(file, PackBmpRows(picture.width, picture.height, 24, [&](int x, int y) {
                   const Rgb c = picture.At(x, y);
                   return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
                 }));
}

// HD Photo through jxrlib's own encoder, lossless, from a 24-bit BMP of the picture; or, with
// `sixteen_bits`, from an uncompressed TIFF of 16 bits a sample that ImageMagick writes with those options.
Bytes MakeWithImageMagick(const Folder& folder, const Picture& picture,
                          const std::vector<std::string>& options, const std::string& name);

Bytes MakeHdPhoto(const Folder& folder, const Picture& picture,
                  const std::vector<std::string>& sixteen_bits = {}) {
  std::string input = folder.Path("in.bmp");
  if (sixteen_bits.empty()) {
    folder.Write("in.bmp", MakeBmp24(picture));
  } else {
    std::vector<std::string> options = {"-alpha", "off", "-depth", "16", "-compress", "none"};
    options.insert(options.end(), sixteen_bits.begin(), sixteen_bits.end());
    if (MakeWithImageMagick(folder, picture, options, "in16.tif").empty()) return {};
    input = folder.Path("in16.tif");
  }
  if (!RunQuietly({"JxrEncApp", "-i", input, "-o", folder.Path("made.jxr"), "-q", "1"})) return {};
  return folder.Read("made.jxr");
}

// A raw pixmap, as ffmpeg takes its frames.
Bytes MakePpm(const Picture& picture) {
  Bytes b;
  PutText(b, "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n");
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      b.insert(b.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                         static_cast<std::uint8_t>(c.b)});
    }
  }
  return b;
}

// A two-frame video through ffmpeg: the quadrants, then a frame of another colour.
Bytes MakeVideo(const Folder& folder, const Picture& picture, const std::string& codec,
                const std::string& container, const std::string& name) {
  Picture second = picture;
  second.colours = kOtherPage;
  folder.Write("frame1.ppm", MakePpm(picture));
  folder.Write("frame2.ppm", MakePpm(second));
  if (!RunQuietly({"ffmpeg", "-nostdin", "-v", "error", "-y", "-framerate", "25", "-i", folder.Path("frame%d.ppm"),
            "-c:v", codec, "-q:v", "2", "-pix_fmt", "yuv420p", "-f", container, folder.Path(name)})) {
    return {};
  }
  return folder.Read(name);
}

Bytes MakeWithFfmpeg(const Folder& folder, const Picture& picture, const std::string& name,
                     const std::vector<std::string>& options);

// A picture converted by ImageMagick from a PNG of it (alpha included) with the given options.
Bytes MakeWithImageMagick(const Folder& folder, const Picture& picture, const std::vector<std::string>& options,
                          const std::string& name) {
  folder.Write("magick_in.png", MakePng(picture));
  std::vector<std::string> arguments = {"convert", folder.Path("magick_in.png")};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(folder.Path(name));
  if (!RunQuietly(arguments)) return {};
  return folder.Read(name);
}

// A netpbm file (`input`) through a netpbm converter: `command` is the tool and its options.
Bytes MakeWithNetpbm(const Folder& folder, const Bytes& input, const std::vector<std::string>& command) {
  folder.Write("netpbm_in.ppm", input);
  std::vector<std::string> arguments = {"sh", "-c", "\"$0\" \"$@\" < \"$IN\" > \"$OUT\""};
  arguments.insert(arguments.end(), command.begin(), command.end());
  const std::string in = "IN=" + folder.Path("netpbm_in.ppm"), out = "OUT=" + folder.Path("netpbm_out");
  std::vector<std::string> with_files = {"env", in, out};
  with_files.insert(with_files.end(), arguments.begin(), arguments.end());
  if (!RunQuietly(with_files)) return {};
  return folder.Read("netpbm_out");
}

// A JPEG 2000 file through OpenJPEG's own encoder, lossless: `input` is a file it reads (a PPM, or the
// samples plane after plane, described by `raw_format`: "width,height,components,bits,u").
// `output`'s extension chooses a JP2 file or a bare code stream.
Bytes MakeWithOpenJpeg(const Folder& folder, const Bytes& input, const std::string& raw_format = "",
                       const std::string& output = "opj_out.jp2") {
  const std::string in = folder.Path(raw_format.empty() ? "opj_in.ppm" : "opj_in.raw");
  folder.Write(raw_format.empty() ? "opj_in.ppm" : "opj_in.raw", input);
  // Three resolutions: the default six need a picture of at least 32 pixels a side.
  std::vector<std::string> arguments = {"opj_compress", "-i", in, "-o", folder.Path(output), "-n", "3"};
  if (!raw_format.empty()) arguments.insert(arguments.end(), {"-F", raw_format});
  if (!RunQuietly(arguments)) return {};
  return folder.Read(output);
}

// The JP2 file with its colour specification box's content (method, precedence, approximation, then the
// enumerated colour space and its parameters, or an ICC profile) replaced by `content`.
Bytes WithColourSpecification(const Bytes& jp2, const Bytes& content) {
  const auto get32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(jp2.at(at) << 24 | jp2.at(at + 1) << 16 | jp2.at(at + 2) << 8 |
                                      jp2.at(at + 3));
  };
  const auto put32 = [](Bytes& b, std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i)
      b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  const auto box = [&](std::size_t from, std::size_t to, const char* type) {
    for (std::size_t at = from; at + 8 <= to; at += get32(at)) {
      if (std::memcmp(jp2.data() + at + 4, type, 4) == 0) return at;
      if (get32(at) < 8) break;
    }
    ADD_FAILURE() << "no " << type << " box";
    return jp2.size();
  };
  const std::size_t header = box(0, jp2.size(), "jp2h");
  if (header == jp2.size()) return {};
  const std::size_t colour = box(header + 8, header + get32(header), "colr");
  if (colour == jp2.size()) return {};
  const std::size_t old_size = get32(colour);
  Bytes file(jp2.begin(), jp2.begin() + static_cast<std::ptrdiff_t>(colour + 8));
  file.insert(file.end(), content.begin(), content.end());
  file.insert(file.end(), jp2.begin() + static_cast<std::ptrdiff_t>(colour + old_size), jp2.end());
  put32(file, colour, 8 + content.size());
  put32(file, header, get32(header) - old_size + 8 + content.size());
  return file;
}

// The content of a colour specification box naming an enumerated colour space, with its parameters.
Bytes EnumeratedColour(std::uint32_t space, const std::vector<std::uint32_t>& parameters = {}) {
  Bytes b = {1, 0, 0};  // enumerated, precedence, approximation
  Put32Be(b, space);
  for (const std::uint32_t p : parameters)
    Put32Be(b, p);
  return b;
}

// A CIE Lab JP2 file of the picture, each quadrant of the given Lab colour, through OpenJPEG's encoder.
// With its own ranges, given in the box: L 0..100, a and b -128..127, each over 0..255; or with the
// default ones: L 0..100, a -85.3..84.7 (128 is 0), b -75.3..124.7 (96 is 0).
Bytes MakeLabJp2(const Folder& folder, const Picture& picture, const double (&lab)[4][3],
                 bool default_ranges) {
  Bytes planes;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const double value = lab[Quadrant(x, y, picture.width, picture.height)][c];
        const double sample = c == 0            ? value * 255 / 100
                              : !default_ranges ? value + 128
                              : c == 1          ? value * 255 / 170 + 128
                                                : value * 255 / 200 + 96;
        Put8(planes, static_cast<int>(std::lround(sample)));
      }
    }
  }
  constexpr std::uint32_t kLab = 14, kD50 = 0x00443530;
  const Bytes jp2 = MakeWithOpenJpeg(
      folder, planes, std::to_string(picture.width) + "," + std::to_string(picture.height) + ",3,8,u");
  return WithColourSpecification(jp2, default_ranges
                                          ? EnumeratedColour(kLab)
                                          : EnumeratedColour(kLab, {100, 0, 255, 128, 255, 128, kD50}));
}

Bytes WithoutLast(Bytes file, std::size_t count) {
  file.resize(file.size() - count);
  return file;
}

// ---------------------------------------------------------------------------------------------------------
// Files written byte by byte

// Run-length coding of PCX: runs of up to 63, and single bytes that look like a run count go as runs of 1.
void PutPcxLine(Bytes& b, const Bytes& line) {
  for (std::size_t i = 0; i < line.size();) {
    std::size_t run = 1;
    while (i + run < line.size() && run < 63 && line[i + run] == line[i])
      ++run;
    if (run > 1 || line[i] >= 0xC0) Put8(b, 0xC0 | static_cast<int>(run));
    Put8(b, line[i]);
    i += run;
  }
}

// PCX: 24-bit (three planes) or 8-bit with the 256-entry palette at the end.
Bytes MakePcx(const Picture& picture, bool palette) {
  const int bytes_per_line = (picture.width + 1) / 2 * 2;
  const int planes = palette ? 1 : 3;
  Bytes b;
  Put8(b, 0x0A);
  Put8(b, 5);
  Put8(b, 1);
  Put8(b, 8);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, picture.width - 1);
  Put16(b, picture.height - 1);
  Put16(b, 72);
  Put16(b, 72);
  b.resize(b.size() + 48 + 1, 0);  // 16-colour palette, reserved
  Put8(b, planes);
  Put16(b, bytes_per_line);
  Put16(b, 1);
  b.resize(128, 0);
  for (int y = 0; y < picture.height; ++y) {
    Bytes line(static_cast<std::size_t>(bytes_per_line) * planes, 0);
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      if (palette) {
        line[x] = static_cast<std::uint8_t>(Quadrant(x, y, picture.width, picture.height));
      } else {
        line[x] = static_cast<std::uint8_t>(c.r);
        line[bytes_per_line + x] = static_cast<std::uint8_t>(c.g);
        line[2 * bytes_per_line + x] = static_cast<std::uint8_t>(c.b);
      }
    }
    PutPcxLine(b, line);
  }
  if (palette) {
    Put8(b, 0x0C);
    for (int i = 0; i < 256; ++i) {
      const Rgb c = i < 4 ? picture.colours[i] : Rgb{};
      Put8(b, c.r);
      Put8(b, c.g);
      Put8(b, c.b);
    }
  }
  return b;
}

// DCX: the signature, the page offsets ending with 0, then the pages.
Bytes MakeDcx(const std::vector<Bytes>& pages) {
  Bytes b;
  Put32(b, 987654321);
  std::uint32_t offset = static_cast<std::uint32_t>(4 + 4 * (pages.size() + 1));
  for (const Bytes& page : pages) {
    Put32(b, offset);
    offset += static_cast<std::uint32_t>(page.size());
  }
  Put32(b, 0);
  for (const Bytes& page : pages)
    b.insert(b.end(), page.begin(), page.end());
  return b;
}

struct TgaLayout {
  int type = 2;  // 1 colour-mapped, 2 true colour, 3 gray; +8 run-length coded
  int depth = 24;
  bool top_down = false;
};

// Targa in any of the layouts above; 32-bit pixels carry the picture's alpha.
Bytes MakeTga(const Picture& picture, const TgaLayout& layout) {
  const int base = layout.type & 7;
  const bool rle = layout.type > 8;
  Bytes b;
  Put8(b, 0);
  Put8(b, base == 1 ? 1 : 0);
  Put8(b, layout.type);
  Put16(b, 0);
  Put16(b, base == 1 ? 4 : 0);
  Put8(b, base == 1 ? 24 : 0);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, picture.width);
  Put16(b, picture.height);
  Put8(b, layout.depth);
  Put8(b, (layout.top_down ? 0x20 : 0) | (layout.depth == 32 ? 8 : 0));
  if (base == 1) {
    for (const Rgb& c : picture.colours) {
      Put8(b, c.b);
      Put8(b, c.g);
      Put8(b, c.r);
    }
  }
  const auto pixel = [&](int x, int y) {
    Bytes p;
    const Rgb c = picture.At(x, y);
    if (base == 1) {
      Put8(p, Quadrant(x, y, picture.width, picture.height));
    } else if (base == 3) {
      Put8(p, c.r);
    } else if (layout.depth == 16) {
      Put16(p, (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
    } else {
      Put8(p, c.b);
      Put8(p, c.g);
      Put8(p, c.r);
      if (layout.depth == 32) Put8(p, picture.AlphaAt(x, y));
    }
    return p;
  };
  for (int i = 0; i < picture.height; ++i) {
    const int y = layout.top_down ? i : picture.height - 1 - i;
    for (int x = 0; x < picture.width;) {
      int run = 1;
      if (rle) {
        while (x + run < picture.width && run < 128 && pixel(x + run, y) == pixel(x, y))
          ++run;
        Put8(b, run > 1 ? 0x80 | (run - 1) : 0);
      }
      const Bytes p = pixel(x, y);
      b.insert(b.end(), p.begin(), p.end());
      x += run;
    }
  }
  return b;
}

// PNM: P6, P5 with 16-bit samples, P4, or P3 (plain, with a comment).
Bytes MakePnm(const Picture& picture, int kind) {
  Bytes b;
  const int max = kind == 5 ? 65535 : 255;
  std::ostringstream header;
  header << 'P' << kind << "\n# made by the test\n" << picture.width << ' ' << picture.height << '\n';
  if (kind != 4) header << max << '\n';
  PutText(b, header.str());
  for (int y = 0; y < picture.height; ++y) {
    Bytes bits((picture.width + 7) / 8, 0);
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      switch (kind) {
        case 3:
          PutText(b, std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n");
          break;
        case 4:
          if (c.r == 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // 1 = black
          break;
        case 5:
          Put16Be(b, c.r * 257);
          break;
        default:
          b.insert(b.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                             static_cast<std::uint8_t>(c.b)});
          break;
      }
    }
    if (kind == 4) b.insert(b.end(), bits.begin(), bits.end());
  }
  return b;
}

Bytes MakeWbmp(const Picture& picture) {
  Bytes b = {0, 0};
  for (const int v : {picture.width, picture.height}) {
    if (v >= 128) Put8(b, 0x80 | v >> 7);
    Put8(b, v & 0x7F);
  }
  for (int y = 0; y < picture.height; ++y) {
    Bytes bits((picture.width + 7) / 8, 0);
    for (int x = 0; x < picture.width; ++x) {
      if (picture.At(x, y).r != 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // 1 = white
    }
    b.insert(b.end(), bits.begin(), bits.end());
  }
  return b;
}

// An icon's bitmap image: the info header with twice the height, an 8-bit palette of the four colours or
// 24-bit pixels, then the mask (set = transparent) from the picture's alpha.
Bytes MakeIconBitmap(const Picture& picture, int bits) {
  Bytes b;
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(picture.width));
  Put32(b, static_cast<std::uint32_t>(2 * picture.height));
  Put16(b, 1);
  Put16(b, bits);
  for (int i = 0; i < 6; ++i)
    Put32(b, 0);
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      const Rgb c = i < 4 ? picture.colours[i] : Rgb{};
      Put8(b, c.b);
      Put8(b, c.g);
      Put8(b, c.r);
      Put8(b, 0);
    }
  }
  const int stride = (picture.width * bits / 8 + 3) / 4 * 4;
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      if (bits == 8) {
        Put8(b, Quadrant(x, y, picture.width, picture.height));
      } else {
        Put8(b, c.b);
        Put8(b, c.g);
        Put8(b, c.r);
      }
    }
    for (int i = picture.width * bits / 8; i < stride; ++i)
      Put8(b, 0);
  }
  const int mask_stride = (picture.width + 31) / 32 * 4;
  for (int y = picture.height - 1; y >= 0; --y) {
    Bytes mask(static_cast<std::size_t>(mask_stride), 0);
    for (int x = 0; x < picture.width; ++x) {
      if (picture.AlphaAt(x, y) == 0) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), mask.begin(), mask.end());
  }
  return b;
}

// ICO (type 1) or CUR (type 2) holding the given images; the directory's size bytes are left 0 on purpose
// (they are unreliable in real files, and 0 means 256).
Bytes MakeIcon(int type, const std::vector<Bytes>& images) {
  Bytes b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, static_cast<int>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const Bytes& image : images) {
    Put32(b, 0);                   // width, height, colours, reserved
    Put16(b, type == 2 ? 3 : 1);   // planes, or the hot spot's x
    Put16(b, type == 2 ? 5 : 32);  // bits, or the hot spot's y
    Put32(b, static_cast<std::uint32_t>(image.size()));
    Put32(b, offset);
    offset += static_cast<std::uint32_t>(image.size());
  }
  for (const Bytes& image : images)
    b.insert(b.end(), image.begin(), image.end());
  return b;
}

// PackBits: runs of three or more as repeats, the rest as literals.
Bytes PackBits(const Bytes& row) {
  Bytes b;
  for (std::size_t i = 0; i < row.size();) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i])
      ++run;
    if (run >= 3) {
      Put8(b, static_cast<int>(1 - static_cast<int>(run)) & 0xFF);
      Put8(b, row[i]);
      i += run;
      continue;
    }
    std::size_t literal = 0;
    while (i + literal < row.size() && literal < 128 &&
           !(i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] &&
             row[i + literal] == row[i + literal + 2])) {
      ++literal;
    }
    Put8(b, static_cast<int>(literal) - 1);
    b.insert(b.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
             row.begin() + static_cast<std::ptrdiff_t>(i + literal));
    i += literal;
  }
  return b;
}

// Photoshop: PSD as 8-bit RGB with the composite's transparency (its colours blended over white, as
// Photoshop stores them), PackBits-coded; PSB (version 2) as 16-bit
// gray, raw. The layer section holds only a layer count: a negative one says the first extra channel is
// the composite's transparency (the layer records themselves are not read).
Bytes MakePsd(const Picture& picture, bool large) {
  const int channels = large ? 1 : 4;
  const int depth = large ? 16 : 8;
  Bytes b;
  PutText(b, "8BPS");
  Put16Be(b, large ? 2 : 1);
  b.resize(b.size() + 6, 0);
  Put16Be(b, channels);
  Put32Be(b, static_cast<std::uint32_t>(picture.height));
  Put32Be(b, static_cast<std::uint32_t>(picture.width));
  Put16Be(b, depth);
  Put16Be(b, large ? 1 : 3);  // grayscale, RGB
  Put32Be(b, 0);              // colour mode data
  Put32Be(b, 0);              // image resources
  if (large) {
    Put32Be(b, 0);
    Put32Be(b, 0);  // no layer section (eight bytes of length in a PSB)
  } else {
    Put32Be(b, 6);
    Put32Be(b, 2);
    Put16Be(b, 0xFFFF);  // -1 layers
  }
  std::vector<Bytes> rows;
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < picture.height; ++y) {
      Bytes row;
      for (int x = 0; x < picture.width; ++x) {
        const Rgb colour = picture.At(x, y);
        const int a = picture.AlphaAt(x, y);
        int v = c == 0 ? colour.r : c == 1 ? colour.g : c == 2 ? colour.b : a;
        // Photoshop stores the colours of a transparent composite blended over white.
        if (c < 3 && channels == 4) v = (v * a + 255 * (255 - a) + 127) / 255;
        if (depth == 16) {
          Put16Be(row, v * 257);
        } else {
          Put8(row, v);
        }
      }
      rows.push_back(row);
    }
  }
  if (large) {
    Put16Be(b, 0);
    for (const Bytes& row : rows)
      b.insert(b.end(), row.begin(), row.end());
  } else {
    Put16Be(b, 1);
    std::vector<Bytes> packed;
    for (const Bytes& row : rows)
      packed.push_back(PackBits(row));
    for (const Bytes& row : packed)
      Put16Be(b, static_cast<int>(row.size()));
    for (const Bytes& row : packed)
      b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

#if PETLEHOD_WITH_METAFILE
// Where a WMF puts its picture: the placeable header's frame, at bounds_scale units a pixel (96 *
// bounds_scale units an inch) from bounds_left, bounds_top; and the window the records draw in, at
// window_scale units a pixel from window_left, window_top. Writers put these anywhere: the window need not
// start where the frame does, nor count in its units.
struct WmfFrame {
  int bounds_left = 0, bounds_top = 0, bounds_scale = 1;
  int window_left = 0, window_top = 0, window_scale = 1;
};

// A placeable WMF of the picture: a null pen, then a solid brush and a rectangle for each quadrant.
Bytes MakeWmf(const Picture& picture, const WmfFrame& frame = {}) {
  Bytes records;
  int count_words = 0;
  int largest = 0;
  const auto record = [&](int function, const std::vector<int>& parameters) {
    const int words = 3 + static_cast<int>(parameters.size());
    Put32(records, static_cast<std::uint32_t>(words));
    Put16(records, function);
    for (const int p : parameters)
      Put16(records, p);
    count_words += words;
    largest = std::max(largest, words);
  };
  constexpr int kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kCreatePen = 0x02FA, kCreateBrush = 0x02FC,
                kSelectObject = 0x012D, kDeleteObject = 0x01F0, kRectangle = 0x041B, kPsNull = 5;
  const int ws = frame.window_scale;
  record(kSetWindowOrg, {frame.window_top, frame.window_left});
  record(kSetWindowExt, {picture.height * ws, picture.width * ws});
  record(kCreatePen, {kPsNull, 0, 0, 0, 0});  // style, width (x, y), colour
  record(kSelectObject, {0});
  for (int q = 0; q < 4; ++q) {
    const Rgb c = picture.colours[q];
    record(kCreateBrush, {0, c.r | c.g << 8, c.b, 0});  // solid, colour (red, green, blue, 0), hatch
    record(kSelectObject, {1});
    const int left = q % 2 == 0 ? 0 : picture.width / 2, top = q < 2 ? 0 : picture.height / 2;
    const int x = frame.window_left + left * ws, y = frame.window_top + top * ws;
    // Bottom, right, top, left; the far edges are outside the rectangle, so they reach one past.
    record(kRectangle, {y + picture.height / 2 * ws + 1, x + picture.width / 2 * ws + 1, y, x});
    record(kDeleteObject, {1});
  }
  record(0, {});  // end of file
  Bytes b;
  Put32(b, 0x9AC6CDD7);
  Put16(b, 0);
  const int bs = frame.bounds_scale;
  for (const int v : {frame.bounds_left, frame.bounds_top, frame.bounds_left + picture.width * bs,
                      frame.bounds_top + picture.height * bs})
    Put16(b, v);
  Put16(b, 96 * bs);
  Put32(b, 0);
  int checksum = 0;
  for (std::size_t i = 0; i < 20; i += 2)
    checksum ^= b[i] | b[i + 1] << 8;
  Put16(b, checksum);
  Put16(b, 1);  // in memory
  Put16(b, 9);  // header words
  Put16(b, 0x0300);
  Put32(b, static_cast<std::uint32_t>(9 + count_words));
  Put16(b, 2);  // objects
  Put32(b, static_cast<std::uint32_t>(largest));
  Put16(b, 0);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

// An EMF of the picture on a 96-dpi reference device: a solid brush and a rectangle for each quadrant.
Bytes MakeEmf(const Picture& picture) {
  Bytes records;
  int count = 1;  // the header
  const auto record = [&](int type, const std::vector<std::uint32_t>& parameters) {
    Put32(records, static_cast<std::uint32_t>(type));
    Put32(records, static_cast<std::uint32_t>(8 + 4 * parameters.size()));
    for (const std::uint32_t p : parameters)
      Put32(records, p);
    ++count;
  };
  constexpr int kSelectObject = 37, kCreateBrush = 39, kDeleteObject = 40, kRectangle = 43, kEof = 14;
  constexpr std::uint32_t kNullPen = 0x80000008;
  record(kSelectObject, {kNullPen});
  for (int q = 0; q < 4; ++q) {
    const Rgb c = picture.colours[q];
    record(kCreateBrush, {1, 0, static_cast<std::uint32_t>(c.r | c.g << 8 | c.b << 16), 0});
    record(kSelectObject, {1});
    const int left = q % 2 == 0 ? 0 : picture.width / 2, top = q < 2 ? 0 : picture.height / 2;
    record(kRectangle, {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                        static_cast<std::uint32_t>(left + picture.width / 2),
                        static_cast<std::uint32_t>(top + picture.height / 2)});
    record(kDeleteObject, {1});
  }
  record(kEof, {0, 16, 20});
  constexpr int kHeaderSize = 108;
  Bytes b;
  Put32(b, 1);
  Put32(b, kHeaderSize);
  for (const int v : {0, 0, picture.width - 1, picture.height - 1})
    Put32(b, static_cast<std::uint32_t>(v));
  // The frame in hundredths of a millimetre, inclusive: width * 2540 / 96 - 1.
  for (const int v : {0, 0, picture.width * 2540 / 96 - 1, picture.height * 2540 / 96 - 1}) {
    Put32(b, static_cast<std::uint32_t>(v));
  }
  Put32(b, 0x464D4520);
  Put32(b, 0x10000);
  Put32(b, static_cast<std::uint32_t>(kHeaderSize + records.size()));
  Put32(b, static_cast<std::uint32_t>(count));
  Put16(b, 2);  // handles
  Put16(b, 0);
  Put32(b, 0);  // description
  Put32(b, 0);
  Put32(b, 0);    // palette entries
  Put32(b, 960);  // reference device: 960 x 960 pixels on 254 x 254 mm, 96 dpi
  Put32(b, 960);
  Put32(b, 254);
  Put32(b, 254);
  Put32(b, 0);  // pixel format
  Put32(b, 0);
  Put32(b, 0);       // OpenGL
  Put32(b, 254000);  // micrometres
  Put32(b, 254000);
  b.insert(b.end(), records.begin(), records.end());
  return b;
}
#endif

// ---------------------------------------------------------------------------------------------------------
// Checking what loaded

Rgb ColourAt(const Bitmap& bitmap, int x, int y) {
  const std::uint8_t* row = bitmap.Row(y);
  switch (bitmap.Format()) {
    case PixelFormat::ie1g: {
      const int v = (row[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0;
      return {v, v, v};
    }
    case PixelFormat::ie8g:
      return {row[x], row[x], row[x]};
    case PixelFormat::ie8p: {
      const auto& palette = bitmap.Palette();
      if (row[x] >= palette.size()) return {};
      const PaletteEntry e = palette[row[x]];
      return {e.r, e.g, e.b};
    }
    case PixelFormat::ie24RGB:
      return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
      return {-1, -1, -1};
  }
}

enum class Check {
  kColours,   // each quadrant's centre within the tolerance of its colour
  kDominant,  // each colour quadrant's strongest channel is its colour's (developed raw data)
};

struct Case {
  std::string extension;
  std::function<Bytes()> make;
  Picture picture;
  PixelFormat format;
  int tolerance = 0;
  Check check = Check::kColours;
  bool alpha = false;  // the picture's alpha must arrive as the alpha channel
  // Where a copy cut short (which must load nothing) ends, as a share of the file: inside the first picture's
  // data. 0 for a format whose cut copies load what they hold (JPEG; its reader's tests check that).
  double cut = 0.6;
};

// The same image, byte for byte: size, format, palette, rows and alpha.
void ExpectSameBitmap(const Bitmap& a, const Bitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.Format(), b.Format());
  ASSERT_EQ(a.HasAlpha(), b.HasAlpha());
  EXPECT_EQ(a.Palette(), b.Palette());
  for (int y = 0; y < a.Height(); ++y) {
    ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), a.RowLength()), 0) << "row " << y;
    if (a.HasAlpha()) {
      ASSERT_EQ(std::memcmp(a.AlphaRow(y), b.AlphaRow(y), a.AlphaRowLength()), 0) << "alpha row " << y;
    }
  }
}

void ExpectPicture(const Bitmap& bitmap, const Case& c) {
  ASSERT_EQ(bitmap.Width(), c.picture.width);
  ASSERT_EQ(bitmap.Height(), c.picture.height);
  EXPECT_EQ(bitmap.Format(), c.format);
  EXPECT_EQ(bitmap.HasAlpha(), c.alpha);
  const Picture& p = c.picture;
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2) * p.width / 2 + p.width / 4;
    const int y = (q / 2) * p.height / 2 + p.height / 4;
    const Rgb want = p.colours[q];
    const Rgb got = ColourAt(bitmap, x, y);
    SCOPED_TRACE(testing::Message() << "quadrant " << q << ": got " << got.r << "," << got.g << "," << got.b
                                    << ", want " << want.r << "," << want.g << "," << want.b);
    if (c.check == Check::kDominant) {
      if (q == 3) continue;  // the light quadrant has no strongest channel
      const int got_channels[3] = {got.r, got.g, got.b};
      const int want_channels[3] = {want.r, want.g, want.b};
      EXPECT_EQ(std::max_element(got_channels, got_channels + 3) - got_channels,
                std::max_element(want_channels, want_channels + 3) - want_channels);
      continue;
    }
    EXPECT_LE(std::abs(got.r - want.r), c.tolerance);
    EXPECT_LE(std::abs(got.g - want.g), c.tolerance);
    EXPECT_LE(std::abs(got.b - want.b), c.tolerance);
    if (c.alpha) {
      EXPECT_EQ(bitmap.AlphaRow(y)[x], p.alpha[q]);
    }
  }
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; });
  return text;
}

class FormatsTest : public testing::Test {
 protected:
  Folder folder_;
  // The pictures most test files show.
  const Picture colour_;
  const Picture gray_{.colours = kGrays};
  const Picture black_white_{.colours = kBlackWhite};
  // LibRaw takes nothing smaller than 22 pixels a side for a sensor.
  const Picture raw_picture_{.width = 64, .height = 48};
};

std::uint32_t Get32(const Bytes& b, std::size_t at);

// The guard the table test relies on: a new bitmap's memory starts filled with a byte that changes from
// one bitmap to the next (in a release build through the test program's own allocator, elsewhere through
// the bitmap's), so that pixels a reader never writes show as a difference between two decodes.
TEST(NewBitmaps, StartFilledDifferently) {
  Bitmap a, b;
  ASSERT_TRUE(a.Allocate(64, 4, PixelFormat::ie24RGB));
  ASSERT_TRUE(b.Allocate(64, 4, PixelFormat::ie24RGB));
  ASSERT_TRUE(a.AllocateAlpha());
  ASSERT_TRUE(b.AllocateAlpha());
  EXPECT_NE(a.Row(3)[100], b.Row(3)[100]);
  EXPECT_NE(a.AlphaRow(3)[50], b.AlphaRow(3)[50]);
}

TEST_F(FormatsTest, EveryExtensionOpensItsFormat) {
  const Picture& colour = colour_;
  const Picture& gray = gray_;
  const Picture& black_white = black_white_;
  const Picture fax{.width = 1728, .height = 40, .colours = kBlackWhite};
  const Picture transparent{.alpha = {255, 255, 255, 0}};
  const Picture half_transparent{.alpha = {255, 255, 255, 128}};
  const Picture video{.width = 64, .height = 64, .noisy_border = 8};
  const Picture icon_small{.width = 16, .height = 8};
  const Picture wrong{.colours = kOtherPage};  // an image the reader must not choose

  const Folder& f = folder_;
  const Picture& raw_picture = raw_picture_;
  // The files several extensions share, made once (each where the build opens its format).
  const Bytes dng = PETLEHOD_WITH_CAMERA_RAW ? MakeDng(f, raw_picture) : Bytes();
  const Bytes hd_photo = PETLEHOD_WITH_HD_PHOTO ? MakeHdPhoto(f, colour) : Bytes();
  const Bytes mpeg = PETLEHOD_WITH_VIDEO ? MakeVideo(f, video, "mpeg1video", "mpeg", "made.mpg") : Bytes();
  // Files as other programs write them, each of a kind a reader once got wrong or refused.
  const Picture red_white{.colours = {{{220, 30, 40}, {255, 255, 255}, {255, 255, 255}, {220, 30, 40}}}};
  const Picture gray_transparent{.colours = kGrays, .alpha = {255, 255, 255, 0}};
  // ImageMagick makes what is wholly transparent black.
  const Picture transparent_black{.colours = {{kColours[0], kColours[1], kColours[2], {0, 0, 0}}},
                                  .alpha = {255, 255, 255, 0}};
  const Picture fax_page{.width = 1728, .height = 1152, .colours = kBlackWhite};
  const auto magick = [&](const Picture& picture, const std::vector<std::string>& options) {
    return MakeWithImageMagick(f, picture, options, "magick.tif");
  };
  // Without the alpha channel ImageMagick would keep from the PNG it reads.
  const auto opaque = [&](const Picture& picture, std::vector<std::string> options) {
    options.insert(options.begin(), {"-alpha", "off"});
    return magick(picture, options);
  };
  const Bytes jpeg = MakeWithFfmpeg(f, colour, "still.jpg", {"-q:v", "2"});
  const std::vector<Case> cases = {
      {"tif", [&] { return MakeTiff(f, {colour}); }, colour, PixelFormat::ie24RGB},
      // Two colours through a colour map, one bit an index.
      {"tif", [&] { return MakeWithNetpbm(f, MakePpm(red_white), {"pnmtotiff", "-indexbits=1"}); }, red_white,
       PixelFormat::ie8p},
      // Straight (unassociated) alpha, and a palette with alpha.
      {"tif", [&] { return magick(half_transparent, {"-depth", "8"}); }, half_transparent, PixelFormat::ie24RGB,
       0, Check::kColours, true},
      {"tif", [&] { return magick(transparent_black, {"-type", "PaletteAlpha"}); }, transparent_black,
       PixelFormat::ie8p, 0, Check::kColours, true},
      // Depths libtiff's own conversion refuses.
      {"tif", [&] { return opaque(colour, {"-depth", "12"}); }, colour, PixelFormat::ie24RGB, 1},
      // ImageMagick's reduction to 5 bits is off by up to two of its steps.
      {"tif", [&] { return opaque(colour, {"-depth", "5"}); }, colour, PixelFormat::ie24RGB, 16},
      {"tif", [&] { return opaque(colour, {"-depth", "32"}); }, colour, PixelFormat::ie24RGB, 1},
      {"tif",
       [&] {
         return opaque(gray, {"-colorspace", "gray", "-define", "quantum:format=floating-point", "-depth", "32"});
       },
       gray, PixelFormat::ie8g, 1},
      {"tif", [&] { return opaque(colour, {"-colorspace", "CMYK", "-depth", "16"}); }, colour, PixelFormat::ie24RGB,
       2},
      {"tif", [&] { return MakeGrayAlphaTiff4(f, gray_transparent); }, gray_transparent, PixelFormat::ie8g, 9,
       Check::kColours, true},
      // A whole page as netpbm's fax encoder writes it.
      {"g3f", [&] { return MakeWithNetpbm(f, MakePnm(fax_page, 4), {"pbmtog3"}); }, fax_page, PixelFormat::ie1g},
      // Files that lack only their end: the JPEG's end marker, the PNG's end chunk, the GIF's trailer and
      // the empty block before it.
      {"jpg", [&] { return WithoutLast(jpeg, 2); }, colour, PixelFormat::ie24RGB, 8, Check::kColours, false, 0},
      {"png", [&] { return WithoutLast(MakePng(colour), 12); }, colour, PixelFormat::ie24RGB, 0, Check::kColours,
       true},
      {"gif", [&] { return WithoutLast(MakeGif({transparent}), 2); }, transparent, PixelFormat::ie8p, 0,
       Check::kColours, true},
      // JPEG 2000 in other colour spaces, written by OpenJPEG's encoder, the colour named in the JP2 box:
      // e-sYCC; CIE Lab with its ranges given and with the default ones; CMYK and alpha; and samples in the
      // space of an embedded colour profile, one whose red and green are swapped.
      {"jp2",
       [&] {
         const Bytes ycc = MakeWithImageMagick(
             f, colour, {"-alpha", "off", "-colorspace", "YCbCr", "-depth", "8", "-interlace", "plane"},
             "in.ycbcr");
         return WithColourSpecification(MakeWithOpenJpeg(f, ycc, "24,16,3,8,u"), EnumeratedColour(24));
       },
       colour, PixelFormat::ie24RGB, 3},
      {"jp2", [&] { return MakeLabJp2(f, colour, kColoursLab, false); }, colour, PixelFormat::ie24RGB, 4},
      {"jp2", [&] { return MakeLabJp2(f, gray, kGraysLab, true); }, gray, PixelFormat::ie24RGB, 4},
      {"jp2",
       [&] {
         const Bytes cmyka = MakeWithImageMagick(
             f, half_transparent, {"-colorspace", "CMYK", "-depth", "8", "-interlace", "plane"}, "in.cmyka");
         return WithColourSpecification(MakeWithOpenJpeg(f, cmyka, "24,16,5,8,u"), EnumeratedColour(12));
       },
       half_transparent, PixelFormat::ie24RGB, 2, Check::kColours, true},
      {"jp2",
       [&] {
         const std::string profiles = "/usr/share/color/icc/colord/";
         const Bytes swapped = MakeWithImageMagick(f, colour,
                                                   {"-profile", profiles + "sRGB.icc", "-profile",
                                                    profiles + "SwappedRedAndGreen.icc", "-depth", "8"},
                                                   "swapped.ppm");
         Bytes profile = {2, 0, 0};  // an ICC profile, precedence, approximation
         std::ifstream in(profiles + "SwappedRedAndGreen.icc", std::ios::binary);
         profile.insert(profile.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         return WithColourSpecification(MakeWithOpenJpeg(f, swapped), profile);
       },
       colour, PixelFormat::ie24RGB, 3},
      // A gray code stream whose coding style asks for the colour transform of three components: OpenJPEG
      // reports it through its error callback, skips the transform and decodes the image in full.
      {"j2k",
       [&] {
         Bytes plane;
         for (int y = 0; y < gray.height; ++y) {
           for (int x = 0; x < gray.width; ++x)
             Put8(plane, gray.At(x, y).r);
         }
         Bytes stream = MakeWithOpenJpeg(f, plane, "24,16,1,8,u", "gray.j2k");
         const Bytes coding_style = {0xFF, 0x52};
         const auto at = std::search(stream.begin(), stream.end(), coding_style.begin(), coding_style.end());
         if (at == stream.end()) return Bytes();
         at[8] = 1;  // marker, length, style, progression order, layers, then the transform
         return stream;
       },
       gray, PixelFormat::ie8g},
      // The readers the table does not need for an extension of their own.
      {"jpg", [&] { return jpeg; }, colour, PixelFormat::ie24RGB, 8, Check::kColours, false, 0},
      {"bmp", [&] { return MakeBmp24(colour); }, colour, PixelFormat::ie24RGB},
      // The 56-byte header, whose bit fields include alpha: here red, green, blue and alpha from the top byte
      // down.
      {"bmp",
       [&] {
         const Picture& p = half_transparent;
         BmpFile file;
         file.header_size = 56;
         file.width = p.width;
         file.height = p.height;
         file.bits = 32;
         file.compression = 3;  // bit fields
         file.masks = {0xFF000000, 0xFF0000, 0xFF00, 0xFF};
         return MakeBmp(file, PackBmpRows(p.width, p.height, 32, [&](int x, int y) {
                          const Rgb c = p.At(x, y);
                          return static_cast<std::uint32_t>(c.r) << 24 | c.g << 16 | c.b << 8 | p.AlphaAt(x, y);
                        }));
       },
       half_transparent, PixelFormat::ie24RGB, 0, Check::kColours, true},
      {"jp2",
       [&] {
         return MakeWithFfmpeg(f, colour, "still.jp2", {"-c:v", "jpeg2000", "-pred", "1", "-pix_fmt", "rgb24"});
       },
       colour, PixelFormat::ie24RGB},
      {"tiff", [&] { return MakeTiff(f, {colour}); }, colour, PixelFormat::ie24RGB},
      {"xif", [&] { return MakeTiff(f, {colour}); }, colour, PixelFormat::ie24RGB},
      {"fax", [&] { return MakeBareFax(f, fax, false, false); }, fax, PixelFormat::ie1g},
      {"g3n", [&] { return MakeBareFax(f, fax, false, true); }, fax, PixelFormat::ie1g},
      {"g3f", [&] { return MakeBareFax(f, fax, true, false); }, fax, PixelFormat::ie1g},
      {"gif", [&] { return MakeGif({transparent}); }, transparent, PixelFormat::ie8p, 0, Check::kColours,
       true},
      {"pcx", [&] { return MakePcx(colour, false); }, colour, PixelFormat::ie24RGB},
      {"dcx",
       [&] {
         return MakeDcx({MakePcx(colour, true), MakePcx(wrong, true)});
       },
       colour, PixelFormat::ie8p, 0, Check::kColours, false, 0.3},
      {"tga",
       [&] {
         return MakeTga(colour, {10, 24, false});
       },
       colour, PixelFormat::ie24RGB},
      {"targa",
       [&] {
         return MakeTga(colour, {1, 8, true});
       },
       colour, PixelFormat::ie8p},
      {"vda",
       [&] {
         return MakeTga(half_transparent, {2, 32, true});
       },
       half_transparent, PixelFormat::ie24RGB, 0, Check::kColours, true},
      {"icb",
       [&] {
         return MakeTga(gray, {11, 8, false});
       },
       gray, PixelFormat::ie8g},
      {"vst",
       [&] {
         return MakeTga(colour, {2, 16, false});
       },
       colour, PixelFormat::ie24RGB, 8},
      {"pix",
       [&] {
         return MakeTga(colour, {2, 24, false});
       },
       colour, PixelFormat::ie24RGB},
      {"ppm", [&] { return MakePnm(colour, 6); }, colour, PixelFormat::ie24RGB},
      {"pgm", [&] { return MakePnm(gray, 5); }, gray, PixelFormat::ie8g},
      {"pbm", [&] { return MakePnm(black_white, 4); }, black_white, PixelFormat::ie1g},
      {"pxm", [&] { return MakePnm(colour, 3); }, colour, PixelFormat::ie24RGB},
      {"wbmp", [&] { return MakeWbmp(black_white); }, black_white, PixelFormat::ie1g},
      // The largest and then deepest image wins: 24 x 16 at 24 bits, over the same size at 8 bits and a
      // smaller one at 32. Its mask makes a quadrant transparent.
      {"ico",
       [&] {
         return MakeIcon(
             1, {MakeIconBitmap(wrong, 8), MakeIconBitmap(transparent, 24), MakeIconBitmap(icon_small, 32)});
       },
       transparent, PixelFormat::ie24RGB, 0, Check::kColours, true},
      {"cur",
       [&] {
         return MakeIcon(2, {MakeIconBitmap(icon_small, 24), MakePng(half_transparent)});
       },
       half_transparent, PixelFormat::ie24RGB, 0, Check::kColours, true},
      {"psd", [&] { return MakePsd(half_transparent, false); }, half_transparent, PixelFormat::ie24RGB, 2,
       Check::kColours, true},
      {"psb", [&] { return MakePsd(gray, true); }, gray, PixelFormat::ie8g},
#if PETLEHOD_WITH_DICOM
      {"dcm", [&] { return MakeDicom(f, gray, false, false, false); }, gray, PixelFormat::ie8g, 1},
      {"dic", [&] { return MakeDicom(f, gray, false, true, false); }, gray, PixelFormat::ie8g, 1},
      {"dicom", [&] { return MakeDicom(f, colour, true, false, false); }, colour, PixelFormat::ie24RGB},
      {"v2", [&] { return MakeDicom(f, gray, false, false, true); }, gray, PixelFormat::ie8g, 1},
#endif
#if PETLEHOD_WITH_METAFILE
      {"wmf", [&] { return MakeWmf(colour); }, colour, PixelFormat::ie24RGB},
      // Some writers count the placeable header in the file's size.
      {"wmf",
       [&] {
         Bytes file = MakeWmf(colour);
         const std::uint32_t words = Get32(file, 22 + 6) + 11;
         for (int i = 0; i < 4; ++i) file[22 + 6 + i] = static_cast<std::uint8_t>(words >> (8 * i));
         return file;
       },
       colour, PixelFormat::ie24RGB},
      // Frames as clip-art and equation editors write them: far from the origin, in finer units; and a
      // window that starts elsewhere than the frame and counts in other units.
      {"wmf", [&] { return MakeWmf(colour, {1000, 2000, 10, 1000, 2000, 10}); }, colour,
       PixelFormat::ie24RGB},
      {"wmf", [&] { return MakeWmf(colour, {0, 0, 1, -500, -300, 10}); }, colour, PixelFormat::ie24RGB},
      {"emf", [&] { return MakeEmf(colour); }, colour, PixelFormat::ie24RGB},
#endif
#if PETLEHOD_WITH_HD_PHOTO
      {"wdp", [&] { return hd_photo; }, colour, PixelFormat::ie24RGB},
      {"hdp", [&] { return hd_photo; }, colour, PixelFormat::ie24RGB},
      {"jxr", [&] { return hd_photo; }, colour, PixelFormat::ie24RGB},
      // 16 bits a sample: gray, and RGB (48 bits a pixel).
      {"wdp", [&] { return MakeHdPhoto(f, gray, {"-colorspace", "gray"}); }, gray, PixelFormat::ie8g, 1},
      {"hdp", [&] { return MakeHdPhoto(f, colour, {"-type", "TrueColor"}); }, colour, PixelFormat::ie24RGB,
       1},
#endif
#if PETLEHOD_WITH_VIDEO
      {"avi", [&] { return MakeVideo(f, video, "mpeg4", "avi", "made.avi"); }, video, PixelFormat::ie24RGB,
       12, Check::kColours, false, 0.3},
      {"mpg", [&] { return mpeg; }, video, PixelFormat::ie24RGB, 12, Check::kColours, false, 0.3},
      {"mpe", [&] { return mpeg; }, video, PixelFormat::ie24RGB, 12, Check::kColours, false, 0.3},
      {"mpeg", [&] { return mpeg; }, video, PixelFormat::ie24RGB, 12, Check::kColours, false, 0.3},
      {"wmv", [&] { return MakeVideo(f, video, "wmv2", "asf", "made.wmv"); }, video, PixelFormat::ie24RGB, 12,
       Check::kColours, false, 0.3},
#endif
#if PETLEHOD_WITH_PDF
      // img2pdf makes the picture's PNG the one image of a page: drawn at the image's own pixels.
      {"pdf",
       [&] {
         f.Write("for_pdf.png", MakePng(colour));
         if (!RunQuietly({"img2pdf", "-o", f.Path("made.pdf"), f.Path("for_pdf.png")})) return Bytes();
         return f.Read("made.pdf");
       },
       colour, PixelFormat::ie24RGB},
#endif
  };
  std::vector<Case> all = cases;
#if PETLEHOD_WITH_CAMERA_RAW
  for (const char* raw :
       {"crw", "cr2", "nef", "raw", "pef", "raf", "x3f", "bay", "orf", "srf", "mrw", "dcr", "sr2"}) {
    all.push_back({raw, [&] { return dng; }, raw_picture, PixelFormat::ie24RGB, 0, Check::kDominant});
  }
#endif

  std::vector<std::string> covered;
  std::vector<Bytes> in_corpus;
  for (const Case& c : all) {
    SCOPED_TRACE(testing::Message() << c.extension << ", row " << &c - all.data());
    covered.push_back(c.extension);
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty()) << "the fixture could not be made";
    if (std::find(in_corpus.begin(), in_corpus.end(), file) == in_corpus.end()) {
      in_corpus.push_back(file);
      AddToImageFuzzCorpus("chart." + c.extension, file);
    }
    Bitmap first;
    for (const std::string& name : {"chart." + c.extension, Upper("chart." + c.extension)}) {
      SCOPED_TRACE(name);
      f.Write(name, file);
      Bitmap out;
      ASSERT_TRUE(DecodeImageFile(f.Path(name), out));
      ExpectPicture(out, c);
      // Every new bitmap starts filled with a byte of its own (see NewBitmapsStartFilledDifferently): a
      // pixel the reader left unwritten would differ between the two decodes.
      if (first.IsEmpty()) {
        first = std::move(out);
      } else {
        ExpectSameBitmap(first, out);
      }
    }
    if (c.cut == 0) continue;
    f.Write("cut." + c.extension,
            Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * c.cut)));
    Bitmap out;
    EXPECT_FALSE(DecodeImageFile(f.Path("cut." + c.extension), out))
        << "cut from " << file.size() << " bytes";
    EXPECT_TRUE(out.IsEmpty());
  }

  AddToImageFuzzCorpus("chart.bmp", MakeBmp24(colour));

  // Every extension of the table is covered, but those of the other viewer's own files, which load nothing.
  for (const ImageFormat& format : ImageFormats()) {
    for (const std::string& extension : format.extensions) {
      const bool tested_elsewhere =
          format.name.starts_with("JPEG") || format.name == "PNG" || format.name == "Windows bitmap";
      if (tested_elsewhere) continue;
      if (extension == "iev" || extension == "lyr" || extension == "all") {
        f.Write("chart." + extension, MakePnm(colour, 6));
        Bitmap out;
        EXPECT_FALSE(DecodeImageFile(f.Path("chart." + extension), out)) << extension;
        continue;
      }
      EXPECT_NE(std::find(covered.begin(), covered.end(), extension), covered.end()) << extension;
    }
  }
}

TEST_F(FormatsTest, MultiPageFilesOpenAtTheirFirstPage) {
  const Picture first;
  Picture second;
  second.colours = kOtherPage;
  second.width = 40;  // a different size too
  struct Multi {
    std::string name;
    Bytes bytes;
  };
  Picture second_gif = second;
  second_gif.width = first.width;  // frames share the GIF's screen
  for (const Multi& m : {Multi{"pages.tif", MakeTiff(folder_, {first, second})},
                         Multi{"frames.gif", MakeGif({first, second_gif})}}) {
    SCOPED_TRACE(m.name);
    folder_.Write(m.name, m.bytes);
    Bitmap out;
    ASSERT_TRUE(DecodeImageFile(folder_.Path(m.name), out));
    ExpectPicture(
        out, Case{"", nullptr, first, m.name.ends_with("gif") ? PixelFormat::ie8p : PixelFormat::ie24RGB});
  }
}

// A GIF's first frame may be smaller than its screen, and what it leaves uncovered is transparent. A
// screen out of all proportion to the file is refused rather than allocated.
TEST_F(FormatsTest, GifScreenLargerThanItsFirstFrame) {
  Picture frame;
  frame.width = 8;
  frame.height = 4;
  Bytes file = MakeGif({frame});
  file[6] = 24;  // the screen: 24 x 16, frame at the top left
  file[8] = 16;
  Bitmap out;
  ASSERT_TRUE(ReadGif(ByteSpan(file.data(), file.size()), out));
  ASSERT_EQ(out.Width(), 24);
  ASSERT_EQ(out.Height(), 16);
  ASSERT_TRUE(out.HasAlpha());
  EXPECT_EQ(out.AlphaRow(1)[1], 255);
  EXPECT_EQ(out.AlphaRow(1)[20], 0);
  EXPECT_EQ(out.AlphaRow(10)[1], 0);

  file[6] = file[7] = file[8] = file[9] = 0xFF;  // 65535 x 65535
  EXPECT_FALSE(ReadGif(ByteSpan(file.data(), file.size()), out));
  EXPECT_TRUE(out.IsEmpty());
}

// A 1-bit Photoshop image with a second channel that its layer section calls the composite's transparency
// (found by fuzzing): a bitmap-mode image has none, and the second channel once overwrote the pixels and
// left the alpha channel unwritten. It loads the first channel's bits, the same on every decode.
TEST_F(FormatsTest, OneBitPsdIgnoresAnExtraChannel) {
  Bytes file;
  PutText(file, "8BPS");
  Put16Be(file, 1);
  file.resize(file.size() + 6, 0);
  Put16Be(file, 2);   // channels
  Put32Be(file, 2);   // height
  Put32Be(file, 16);  // width
  Put16Be(file, 1);   // depth
  Put16Be(file, 0);   // bitmap mode
  Put32Be(file, 0);
  Put32Be(file, 0);
  Put32Be(file, 6);
  Put32Be(file, 2);
  Put16Be(file, 0xFFFF);  // -1 layers: the first extra channel would be transparency
  Put16Be(file, 0);       // raw
  file.insert(file.end(), {0xF0, 0x0F, 0xAA, 0x55});  // the image's two rows (a set bit is black)
  file.insert(file.end(), {0x12, 0x34, 0x56, 0x78});  // the extra channel
  Bitmap first, second;
  ASSERT_TRUE(ReadPsd(ByteSpan(file.data(), file.size()), first));
  ASSERT_TRUE(ReadPsd(ByteSpan(file.data(), file.size()), second));
  EXPECT_EQ(first.Format(), PixelFormat::ie1g);
  EXPECT_FALSE(first.HasAlpha());
  EXPECT_EQ(first.Row(0)[0], 0x0F);
  EXPECT_EQ(first.Row(1)[1], 0xAA);
  ExpectSameBitmap(first, second);
}

// ---------------------------------------------------------------------------------------------------------
// Headers that claim more than the machine holds

void Set16(Bytes& b, std::size_t at, int v) {
  b.at(at + 1);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
  Set16(b, at, static_cast<int>(v & 0xFFFF));
  Set16(b, at + 2, static_cast<int>(v >> 16));
}
void Set16Be(Bytes& b, std::size_t at, int v) {
  b.at(at + 1);
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void Set32Be(Bytes& b, std::size_t at, std::uint32_t v) {
  Set16Be(b, at, static_cast<int>(v >> 16));
  Set16Be(b, at + 2, static_cast<int>(v & 0xFFFF));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16) |
         static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// Where the bytes first occur in the file (at or after `from`); the file's size when they do not.
std::size_t Find(const Bytes& file, const Bytes& bytes, std::size_t from = 0) {
  const auto at =
      std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(), bytes.begin(), bytes.end());
  return static_cast<std::size_t>(at - file.begin());
}

// Sets a tag of the first directory of a little-endian TIFF-like file (TIFF, DNG, the HD Photo container)
// to one 32-bit value.
void SetFirstDirectoryTag(Bytes& file, int tag, std::uint32_t value) {
  const std::size_t directory = Get32(file, 4);
  const int count = file.at(directory) | file.at(directory + 1) << 8;
  for (int i = 0; i < count; ++i) {
    const std::size_t entry = directory + 2 + 12 * static_cast<std::size_t>(i);
    if ((file.at(entry) | file.at(entry + 1) << 8) != tag) continue;
    Set16(file, entry + 2, 4);  // LONG
    Set32(file, entry + 4, 1);
    Set32(file, entry + 8, value);
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

// A variable-length number of a wireless bitmap.
Bytes Multibyte(std::uint32_t v) {
  Bytes b;
  for (int shift = 28; shift > 0; shift -= 7) {
    if (v >> shift != 0) Put8(b, 0x80 | (v >> shift & 0x7F));
  }
  Put8(b, v & 0x7F);
  return b;
}

// A still picture through ffmpeg, by the output's extension (JPEG; JPEG 2000 as a JP2 file or a code
// stream).
Bytes MakeWithFfmpeg(const Folder& folder, const Picture& picture, const std::string& name,
                     const std::vector<std::string>& options) {
  folder.Write("still.ppm", MakePpm(picture));
  std::vector<std::string> arguments = {
      "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", folder.Path("still.ppm")};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(folder.Path(name));
  if (!RunQuietly(arguments)) return {};
  return folder.Read(name);
}

struct Claim {
  std::string what;
  std::string file_name;        // its extension chooses the reader
  std::function<Bytes()> make;  // a small file that loads
  // Makes the file claim an image of side x side pixels, or the largest the format can name when that is
  // smaller.
  std::function<void(Bytes& file, std::uint32_t side)> enlarge;
};

std::uint32_t AtMost(std::uint32_t side, std::uint32_t largest) {
  return std::min(side, largest);
}

// Two claims for every reader: 100000 x 100000, more than any machine holds and beyond the bitmap's limits
// in most formats; and 60000 x 60000, within those limits, which a file of a few hundred bytes cannot fill.
// Neither may lead to a request for anything near that memory.
TEST_F(FormatsTest, HeadersClaimingMoreThanTheMachineHoldsLoadNothingWithoutAllocatingIt) {
  const Folder& f = folder_;
  const Picture& colour = colour_;
  const Picture& gray = gray_;
  const Picture& black_white = black_white_;
  // The pictures of the optional formats, which a build may leave out.
  [[maybe_unused]] const Picture& raw_picture = raw_picture_;
  [[maybe_unused]] const Picture video{.width = 64, .height = 64};

  const auto tiff_size = [](Bytes& file, std::uint32_t side) {
    SetFirstDirectoryTag(file, 256, side);  // image width
    SetFirstDirectoryTag(file, 257, side);  // image length
  };
  const auto pcx_size = [](Bytes& file, std::size_t at, std::uint32_t side) {
    const int even = static_cast<int>(AtMost(side, 65534));  // a plane's line holds an even number of bytes
    Set16(file, at + 8, even - 1);                           // last column and row
    Set16(file, at + 10, even - 1);
    Set16(file, at + 66, even);  // bytes per line of a plane
  };
  const auto sof_size = [](Bytes& file, std::uint32_t side) {
    const std::size_t sof = Find(file, {0xFF, 0xC0});
    Set16Be(file, sof + 5, static_cast<int>(AtMost(side, 65500)));  // libjpeg's largest
    Set16Be(file, sof + 7, static_cast<int>(AtMost(side, 65500)));
  };
  const auto siz_size = [](Bytes& file, std::uint32_t side) {
    const std::size_t siz = Find(file, {0xFF, 0x51});
    for (const std::size_t field : {6, 10, 22, 26})  // image width and height, tile width and height
      Set32Be(file, siz + field, side);
    const std::size_t ihdr = Find(file, {'i', 'h', 'd', 'r'});
    if (ihdr < file.size()) {
      Set32Be(file, ihdr + 4, side);
      Set32Be(file, ihdr + 8, side);
    }
  };
  [[maybe_unused]] const auto dicom_size = [](Bytes& file, std::uint32_t side) {
    for (const std::uint8_t element : {0x10, 0x11}) {  // rows, columns
      const std::size_t at = Find(file, {0x28, 0x00, element, 0x00, 'U', 'S', 2, 0});
      Set16(file, at + 8, static_cast<int>(AtMost(side, 65535)));
    }
  };

  const std::vector<Claim> claims = {
      {"BMP", "chart.bmp", [&] { return MakeBmp24(colour); },
       [](Bytes& file, std::uint32_t side) {
         Set32(file, 18, side);
         Set32(file, 22, side);
       }},
      {"icon bitmap", "chart.ico", [&] { return MakeIcon(1, {MakeIconBitmap(colour, 24)}); },
       [](Bytes& file, std::uint32_t side) {
         const std::size_t image = Get32(file, 6 + 12);
         Set32(file, image + 4, side);
         Set32(file, image + 8, 2 * side);
       }},
      {"PCX", "chart.pcx", [&] { return MakePcx(colour, false); },
       [&](Bytes& file, std::uint32_t side) { pcx_size(file, 0, side); }},
      {"DCX", "chart.dcx", [&] { return MakeDcx({MakePcx(colour, true)}); },
       [&](Bytes& file, std::uint32_t side) { pcx_size(file, Get32(file, 4), side); }},
      {"Targa", "chart.tga",
       [&] {
         return MakeTga(colour, {2, 24, false});
       },
       [](Bytes& file, std::uint32_t side) {
         Set16(file, 12, static_cast<int>(AtMost(side, 65535)));
         Set16(file, 14, static_cast<int>(AtMost(side, 65535)));
       }},
      {"Targa run-length coded", "chart.tga",
       [&] {
         return MakeTga(colour, {10, 24, false});
       },
       [](Bytes& file, std::uint32_t side) {
         Set16(file, 12, static_cast<int>(AtMost(side, 65535)));
         Set16(file, 14, static_cast<int>(AtMost(side, 65535)));
       }},
      {"PNM raw", "chart.ppm", [&] { return MakePnm(colour, 6); },
       [](Bytes& file, std::uint32_t side) {
         const std::size_t raster = Find(file, {'\n', '2', '5', '5', '\n'}) + 5;
         Bytes claimed;
         PutText(claimed, "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n");
         claimed.insert(claimed.end(), file.begin() + static_cast<std::ptrdiff_t>(raster), file.end());
         file = claimed;
       }},
      {"wireless bitmap", "chart.wbmp", [&] { return MakeWbmp(black_white); },
       [](Bytes& file, std::uint32_t side) {
         Bytes claimed = {0, 0};
         for (int i = 0; i < 2; ++i) {
           const Bytes number = Multibyte(side);
           claimed.insert(claimed.end(), number.begin(), number.end());
         }
         claimed.insert(claimed.end(), file.begin() + 4, file.end());  // the 24 x 16 header's four bytes
         file = claimed;
       }},
      {"PSB", "chart.psb", [&] { return MakePsd(gray, true); },
       [](Bytes& file, std::uint32_t side) {
         Set32Be(file, 14, side);
         Set32Be(file, 18, side);
       }},
      {"PNG", "chart.png", [&] { return MakePng(colour); },
       [](Bytes& file, std::uint32_t side) {
         Set32Be(file, 16, side);
         Set32Be(file, 20, side);
         Set32Be(file, 29, static_cast<std::uint32_t>(crc32(0, file.data() + 12, 17)));
       }},
      {"GIF", "chart.gif", [&] { return MakeGif({colour}); },
       [](Bytes& file, std::uint32_t side) {
         const int largest = static_cast<int>(AtMost(side, 65535));
         for (const std::size_t at : {std::size_t{6}, Find(file, {0x2C, 0, 0, 0, 0}) + 5}) {  // screen, image
           Set16(file, at, largest);
           Set16(file, at + 2, largest);
         }
       }},
      {"TIFF", "chart.tif", [&] { return MakeTiff(f, {colour}); }, tiff_size},
      {"JPEG", "chart.jpg", [&] { return MakeWithFfmpeg(f, colour, "still.jpg", {}); }, sof_size},
      {"JPEG 2000", "chart.jp2",
       [&] {
         return MakeWithFfmpeg(f, colour, "still.jp2", {"-c:v", "jpeg2000", "-pix_fmt", "rgb24"});
       },
       siz_size},
      {"JPEG 2000 code stream", "chart.j2k",
       [&] {
         return MakeWithFfmpeg(f, colour, "still.j2k",
                               {"-c:v", "jpeg2000", "-format", "j2k", "-pix_fmt", "rgb24"});
       },
       siz_size},
#if PETLEHOD_WITH_DICOM
      {"DICOM", "chart.dcm", [&] { return MakeDicom(f, gray, false, false, false); }, dicom_size},
      {"DICOM run-length coded", "chart.dcm", [&] { return MakeDicom(f, gray, false, true, false); },
       dicom_size},
      // The pixel data's own length field claims gigabytes: DCMTK would make room for them before reading.
      {"DICOM pixel data", "chart.dcm", [&] { return MakeDicom(f, gray, false, false, false); },
       [](Bytes& file, std::uint32_t) {
         const std::size_t at = Find(file, {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0});
         Set32(file, at + 8, 0xF0000000);
       }},
#endif
#if PETLEHOD_WITH_CAMERA_RAW
      {"camera raw", "chart.nef", [&] { return MakeDng(f, raw_picture); }, tiff_size},
#endif
#if PETLEHOD_WITH_HD_PHOTO
      {"HD Photo", "chart.jxr", [&] { return MakeHdPhoto(f, colour); },
       [](Bytes& file, std::uint32_t side) {
         SetFirstDirectoryTag(file, 0xBC80, side);
         SetFirstDirectoryTag(file, 0xBC81, side);
       }},
#endif
#if PETLEHOD_WITH_VIDEO
      {"video", "chart.avi", [&] { return MakeVideo(f, video, "rawvideo", "avi", "made.avi"); },
       [](Bytes& file, std::uint32_t side) {
         const std::size_t avih = Find(file, {'a', 'v', 'i', 'h'});
         Set32(file, avih + 8 + 32, side);
         Set32(file, avih + 8 + 36, side);
         const std::size_t strf = Find(file, {'s', 't', 'r', 'f'});
         Set32(file, strf + 8 + 4, side);
         Set32(file, strf + 8 + 8, side);
       }},
#endif
#if PETLEHOD_WITH_METAFILE
      {"metafile", "chart.wmf", [&] { return MakeWmf(colour); },
       [](Bytes& file, std::uint32_t side) {
         // The frame at one unit an inch (the largest a frame can reach), or in pixels.
         const bool inches = side > 32767;
         Set16(file, 10, static_cast<int>(inches ? 32767 : side));  // right and bottom
         Set16(file, 12, static_cast<int>(inches ? 32767 : side));
         Set16(file, 14, inches ? 1 : 96);
       }},
      // The largest record claims gigabytes: libwmf would make room for it before reading any.
      {"metafile record", "chart.wmf", [&] { return MakeWmf(colour); },
       [](Bytes& file, std::uint32_t) { Set32(file, 22 + 12, 0x7FFFFFFF); }},
      {"enhanced metafile", "chart.emf", [&] { return MakeEmf(colour); },
       [](Bytes& file, std::uint32_t side) {
         for (const std::size_t at : {16, 20})  // bounds, right and bottom
           Set32(file, at, side - 1);
         for (const std::size_t at : {32, 36})  // frame in hundredths of a millimetre
           Set32(file, at, side * 2540 / 96);
       }},
#endif
  };

  // The probe sees what a large image asks for: a 2000 x 2000 bitmap needs 12 MB.
  {
    Picture large = colour;
    large.width = large.height = 2000;
    const Bytes file = MakeBmp24(large);
    Bitmap out;
    const AllocationProbe probe;
    ASSERT_TRUE(DecodeImage("large.bmp", ByteSpan(file.data(), file.size()), out));
    ASSERT_GE(probe.LargestRequest(), std::size_t{12'000'000});
  }

  constexpr std::size_t kMostAllowed = std::size_t{256} << 20;
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.what);
    const Bytes small = c.make();
    ASSERT_FALSE(small.empty()) << "the fixture could not be made";
    Bitmap out;
    ASSERT_TRUE(DecodeImage(c.file_name, ByteSpan(small.data(), small.size()), out)) << "the small file";
    for (const std::uint32_t side : {100000u, 60000u}) {
      SCOPED_TRACE(testing::Message() << "claiming " << side << " x " << side);
      Bytes file = small;
      c.enlarge(file, side);
      if (side == 60000) {
        std::string name = c.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        AddToImageFuzzCorpus(name + "_claiming_60000x60000." + c.file_name.substr(c.file_name.find('.') + 1),
                             file);
      }
      const AllocationProbe probe;
      EXPECT_FALSE(DecodeImage(c.file_name, ByteSpan(file.data(), file.size()), out));
      EXPECT_TRUE(out.IsEmpty());
      EXPECT_LT(probe.LargestRequest(), kMostAllowed);
    }
  }
}

// The formats a build may leave out. Built in, their extensions are in the table and the open dialog's
// list; left out, they are refused like an unknown extension: a file named so loads nothing, silently,
// whatever its bytes, and the dialog does not offer it.
TEST_F(FormatsTest, OptionalFormatsOpenOnlyWhereTheBuildHasThem) {
  const struct {
    bool built_in;
    std::vector<std::string> extensions;
  } formats[] = {
      {PETLEHOD_WITH_CAMERA_RAW,
       {"crw", "cr2", "nef", "raw", "pef", "raf", "x3f", "bay", "orf", "srf", "mrw", "dcr", "sr2"}},
      {PETLEHOD_WITH_DICOM, {"dcm", "dic", "dicom", "v2"}},
      {PETLEHOD_WITH_HD_PHOTO, {"wdp", "hdp", "jxr"}},
      {PETLEHOD_WITH_METAFILE, {"wmf", "emf"}},
      {PETLEHOD_WITH_VIDEO, {"avi", "mpe", "mpg", "mpeg", "wmv"}},
      {PETLEHOD_WITH_PDF, {"pdf"}},
  };
  const std::vector<FileTypeFilter> filters = OpenDialogFilters("All supported", "All files");
  const auto listed = [&](const std::string& extension) {
    return std::any_of(filters.begin(), filters.end(), [&](const FileTypeFilter& filter) {
      return std::find(filter.patterns.begin(), filter.patterns.end(), "*." + extension) != filter.patterns.end();
    });
  };
  for (const auto& format : formats) {
    for (const std::string& extension : format.extensions) {
      SCOPED_TRACE(extension);
      EXPECT_EQ(FormatForPath("chart." + extension) != nullptr, format.built_in);
      // MPE opens, but is not offered.
      if (extension != "mpe") {
        EXPECT_EQ(listed(extension), format.built_in);
      }
      if (format.built_in) continue;
      folder_.Write("chart." + extension, MakePnm(colour_, 6));
      Bitmap out;
      EXPECT_FALSE(DecodeImageFile(folder_.Path("chart." + extension), out));
      EXPECT_TRUE(out.IsEmpty());
    }
  }
}

// Four bytes changed in the coded image of an HD Photo made by the table test: jxrlib's decoder reads
// outside its tables on it and crashes. The decoder runs in a process of its own, so the file just loads
// nothing.
TEST_F(FormatsTest, DamagedHdPhotoLoadsNothingAndTheProgramGoesOn) {
#if !PETLEHOD_WITH_HD_PHOTO
  GTEST_SKIP() << "HD Photo is left out of this build";
#else
  std::ifstream in(PETLEHOD_TEST_DATA_DIR "/hd_photo_coded_image_damaged.jxr", std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  Bitmap out;
  EXPECT_FALSE(ReadHdPhoto(ByteSpan(file.data(), file.size()), out));
  EXPECT_TRUE(out.IsEmpty());
#endif
}

}  // namespace
