// Readers of the image formats, one per format family. Each decodes the whole bytes of one file into `out`,
// keeping the image in the closest format a Bitmap holds (1-bit black and white, 8-bit palette, 8-bit gray,
// 24-bit colour; transparency as a separate alpha channel; 16-bit samples reduced to 8). A reader returns
// false, leaving `out` empty, when the bytes are not an image it can decode. It never throws, never reads
// outside `data`, and checks the image size against the Bitmap's limits before allocating.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/box_reduce.h"
#include "imaging/byte_input.h"
#include "imaging/byte_span.h"
#include "imaging/optional_formats.h"

namespace petlehod {

// ---------------------------------------------------------------------------------------------------------
// Pages

// What is wanted of a file with several pages, frames or images: which one, and for a document drawn from
// its vector content (PDF) at what resolution, with what password, for how long at most, and a flag another
// thread may set to stop the drawing.
inline constexpr int kDefaultPageDpi = 600;
// A drawn page keeps within this many pixels: its resolution is lowered until it does.
inline constexpr std::uint64_t kMaxPagePixels = 100'000'000;
// A page that would have to be drawn at less than this to keep within kMaxPagePixels is too large: it
// loads nothing.
inline constexpr int kMinPageDpi = 10;
inline constexpr std::chrono::milliseconds kDefaultPageTimeLimit{5000};

struct PageRequest {
  int page = 0;                 // from 0
  int dpi = kDefaultPageDpi;    // vector pages; a page that is one scanned image is drawn at the image's own
  std::string password;         // for an encrypted document; empty: none given
  // Set (to true) by another thread to stop drawing; the page then gives kCancelled. May be null.
  const std::atomic<bool>* cancel = nullptr;
  // A page that takes longer to draw loads nothing (kNotDecoded), as a damaged one. 0: no limit.
  std::chrono::milliseconds time_limit = kDefaultPageTimeLimit;
};

enum class PageResult {
  kDecoded,        // `out` holds the page
  kNotDecoded,     // damaged, not of its format, no such page, too large, or it took too long
  kNeedsPassword,  // encrypted, and no password was given
  kWrongPassword,  // encrypted, and the password given does not open it
  kCancelled,      // the caller's cancel flag was set before the page was done
};

bool ReadJpeg(ByteSpan data, Bitmap& out);
// JPEG decoded at the smallest of the decoder's scales (1/1 to 1/8) that still gives an image at least
// min_width wide or min_height high; much faster than a full decode when a small picture is wanted.
// With `full`, the image's own size goes there.
bool ReadJpegReduced(ByteSpan data, Bitmap& out, int min_width, int min_height, ImageSize* full = nullptr);
// A JPEG in two steps, for a first frame of a large image while the image itself is decoded on another
// thread. ReadJpegHeader: the image's size and the pixel format ReadJpeg gives it, from the header alone
// (false for bytes ReadJpeg would refuse before decoding). ReadJpegScaled: the image at 1/2^shift of its
// size (shift 0 … 3) through the decoder's DCT scaling, ceil(width / 2^shift) x ceil(height / 2^shift)
// pixels, pixel (m, n) standing for the image's pixels 2^shift·m … 2^shift·m + 2^shift − 1 (as a reduced
// level's do); at 1/8 a progressive file is read only as far as the scans that hold every component's DC
// coefficients (which may still lack their last refinement bit, a fraction of a level). ReadJpegInto: ReadJpeg's decoding into `out` as it stands, which must be allocated at the
// image's size in ReadJpegHeader's format; false when it is not, when decoding fails or when *cancel
// becomes true (checked between bands of rows); `rows_done`, when given, is told after each band of rows
// how many rows from the top are final (it must not throw). `out` keeps its allocation either way, its
// pixels then undefined.
bool ReadJpegHeader(ByteSpan data, ImageSize& size, PixelFormat& format);
bool ReadJpegScaled(ByteSpan data, int shift, Bitmap& out);
bool ReadJpegInto(ByteSpan data, Bitmap& out, const std::atomic<bool>* cancel = nullptr,
                  const std::function<void(int rows)>& rows_done = {});
bool ReadPng(ByteSpan data, Bitmap& out);

// Pictures of large images, reduced while they are decoded (imaging/box_reduce.h): the input is read a
// piece at a time, each row averaged into the picture as it is decoded, so that neither the file nor the
// image is ever held whole. The picture is 24-bit colour, with alpha where the image has any; `full` gets
// the image's own size. Like the readers above, they never throw and never read outside the input.
//
// PNG of every kind; an interlaced file only when its first pass is enough for the picture (kUnsupported
// otherwise: a small image, decoded whole at little cost).
ReducedRead ReadPngReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full);
// TIFF's first page, in strips or tiles, whatever ReadTiff reads, as long as one strip or one row of tiles
// fits in a few tens of megabytes (kTooLarge otherwise); bare fax data is kUnsupported.
ReducedRead ReadTiffReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full);
// Raw portable bitmaps, graymaps and pixmaps (P4, P5, P6); the plain kinds are kUnsupported.
ReducedRead ReadPnmReduced(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full);
// JPEG 2000: a JP2 file or a bare code stream (J2K, JPC, J2C), told apart by their signatures. Decodes with
// all cores.
bool ReadJpeg2000(ByteSpan data, Bitmap& out);
// Windows bitmap: BMP, DIB and RLE files, with or without the file header.
bool ReadBmp(ByteSpan data, Bitmap& out);
// TIFF through libtiff (the first page), and bare Group 3 fax data without a TIFF header.
bool ReadTiff(ByteSpan data, Bitmap& out);
// Page `page` (from 0) of a TIFF file: its directories in the order the file chains them. A bare fax has
// one page. The count reads the chain of directories only; 0 when the bytes are not a TIFF or fax file.
bool ReadTiffPage(ByteSpan data, Bitmap& out, int page);
int CountTiffPages(ByteSpan data);
// GIF through giflib: the first frame, its transparent colour as alpha.
bool ReadGif(ByteSpan data, Bitmap& out);
// GIF frame `frame` (from 0) as a viewer shows it at that moment: the frames before it drawn on the screen
// in turn, each one's disposal (left, cleared to transparent, or put back) done before the next. Frame 0
// is what ReadGif gives. The count walks the file's blocks without decoding them; 0 when the header is not a
// GIF's or no frame starts within the bytes.
bool ReadGifFrame(ByteSpan data, Bitmap& out, int frame);
int CountGifFrames(ByteSpan data);
// PCX, and the first page of a multi-page DCX file.
bool ReadPcx(ByteSpan data, Bitmap& out);
bool ReadDcx(ByteSpan data, Bitmap& out);
// DCX page `page` (from 0). The count is that of the page table's entries that point into the file (up to
// the first that does not, or the table's end).
bool ReadDcxPage(ByteSpan data, Bitmap& out, int page);
int CountDcxPages(ByteSpan data);
// Targa (TGA, TARGA, VDA, ICB, VST, PIX).
bool ReadTga(ByteSpan data, Bitmap& out);
// Portable bitmaps, graymaps and pixmaps, plain and raw (P1 to P6).
bool ReadPnm(ByteSpan data, Bitmap& out);
// Wireless bitmap (type 0).
bool ReadWbmp(ByteSpan data, Bitmap& out);
// Windows icons and cursors: the largest, then deepest, of the images in the file.
bool ReadIco(ByteSpan data, Bitmap& out);
// The images of an icon or cursor as pages: largest first, among equal sizes deepest first, then in the
// file's order; image 0 is ReadIco's. Images whose header is not a bitmap's or a PNG's are not counted.
bool ReadIcoImage(ByteSpan data, Bitmap& out, int index);
int CountIcoImages(ByteSpan data);
// Photoshop PSD and PSB: the stored composite image.
bool ReadPsd(ByteSpan data, Bitmap& out);

// The optional formats, each where the build has it (imaging/optional_formats.h).
#if PETLEHOD_WITH_DICOM
// DICOM through DCMTK: the first frame, windowed to 8 bits.
bool ReadDicom(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_CAMERA_RAW
// Camera raw files through LibRaw.
bool ReadCameraRaw(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_METAFILE
// Windows metafiles (WMF) and enhanced metafiles (EMF), drawn at their own size.
bool ReadWmf(ByteSpan data, Bitmap& out);
bool ReadEmf(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_HD_PHOTO
// HD Photo / JPEG XR through jxrlib.
bool ReadHdPhoto(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_VIDEO
// The first frame of a video file through FFmpeg's libraries.
bool ReadVideoFrame(ByteSpan data, Bitmap& out);
#endif
#if PETLEHOD_WITH_PDF
// A PDF page drawn through MuPDF into ie24RGB on white paper, at request.dpi (600 by default), lowered so
// that the page keeps within kMaxPagePixels. A page that is one image covering it (a scan) is drawn at that
// image's own resolution instead, so that its pixels come out as they are, neither blown up nor reduced
// (still within kMaxPagePixels). See PageResult for what else can come of it; `out` is empty unless
// kDecoded. Thread-safe: every call has MuPDF's state of its own.
PageResult ReadPdfPage(ByteSpan data, Bitmap& out, const PageRequest& request);
// The first page with the defaults (no password): for the extension table.
bool ReadPdf(ByteSpan data, Bitmap& out);
// The document's pages, from its page tree without drawing any. 0 for bytes that are no PDF, and for an
// encrypted document the password does not open.
int CountPdfPages(ByteSpan data, const std::string& password = {});
#endif

}  // namespace petlehod
