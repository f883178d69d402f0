// The formats the program opens, chosen by the file name's extension without regard to case, in the order
// the open dialog lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/readers.h"
#include "imaging/whole_file.h"

namespace petlehod {

using ReadFunction = bool (*)(ByteSpan data, Bitmap& out);
// A reader that makes a picture of at least about min_width x min_height while it decodes (readers.h).
using ReducedReadFunction = ReducedRead (*)(ByteInput& input, int min_width, int min_height, Bitmap& out,
                                            ImageSize& full);
// Of a format whose files hold several pages (frames, images): page request.page of the bytes, and how
// many pages they hold (the password matters to encrypted documents only).
using PageReadFunction = PageResult (*)(ByteSpan data, Bitmap& out, const PageRequest& request);
using PageCountFunction = int (*)(ByteSpan data, const std::string& password);

struct ImageFormat {
  std::string name;                     // as the open dialog shows it, e.g. "JPEG"
  std::vector<std::string> extensions;  // lower case, without the dot
  ReadFunction read = nullptr;          // nullptr: listed, but no reader yet (loads nothing)
  bool listed_alone = true;             // false for video: the dialog gives its files entries of their own
  // How much of a file the reader needs at most, from its start; 0 for the whole file. A video's first
  // frame lies near its start: reading gigabytes of later frames into memory would only cost time.
  std::size_t leading_bytes = 0;
  // The reader for a small picture of a large image, where the format has one; the others are decoded
  // whole for a picture, within the limits below.
  ReducedReadFunction read_reduced = nullptr;
  // Both set for the formats with pages (PDF, TIFF, GIF, DCX, ICO and CUR), both null for one-page formats.
  // Page 0 of read_page is what `read` gives.
  PageCountFunction count_pages = nullptr;
  PageReadFunction read_page = nullptr;
};

// What a picture of a file (DecodeImageFileReduced) may cost for a format without a reduced reader, or of
// a file its reduced reader leaves to be decoded whole: a file larger than this, or one whose header names
// more pixels than this, is not decoded for a picture.
constexpr std::uint64_t kMaxWholePictureFileBytes = std::uint64_t{128} << 20;
constexpr std::uint64_t kMaxWholePicturePixels = std::uint64_t{64} << 20;

// Every format of the table, in order.
const std::vector<ImageFormat>& ImageFormats();

// The format whose extension the path's file name carries (compared without regard to case), or nullptr.
const ImageFormat* FormatForPath(std::string_view path);

// One entry of the open dialog's list of file types: a label and its patterns ("*.jpg", "*.jpeg", ...).
struct FileTypeFilter {
  std::string label;
  std::vector<std::string> patterns;
};

// The dialog's list: all supported files, all files, one entry per format, then the three video entries.
// The first two labels are the dialog's own texts in the user's language.
std::vector<FileTypeFilter> OpenDialogFilters(const std::string& all_supported_label,
                                              const std::string& all_files_label);

// Decodes a file's bytes with the reader the extension of `file_name` names (the name is not opened): what
// DecodeImageFile does once it has read the file. With min_width above 0, a picture as
// DecodeImageFileReduced makes it (its size limits aside: the bytes are in memory already). Returns false,
// leaving `out` empty, when the extension names no readable format or the reader cannot decode the bytes.
// Never throws.
bool DecodeImage(std::string_view file_name, ByteSpan data, Bitmap& out, int min_width = 0,
                 int min_height = 0);

// Decodes the file at `path` with the reader its extension names. Returns false, silently, when the
// extension names no readable format, the path is not a regular file, or the reader cannot decode the bytes.
// Throws FileError ("Cannot open file ...") when the file exists but cannot be opened or read.
bool DecodeImageFile(const std::string& path, Bitmap& out);
// The bytes of the file at `path` as DecodeImageFile reads them for the reader its extension names, with
// the same answers: false, silently, for no readable format, no regular file, or a file larger than any
// image; FileError when the file exists but cannot be opened or read.
bool ReadImageFileBytes(const std::string& path, FileBytes& bytes);

// ---------------------------------------------------------------------------------------------------------
// Pages
//
// PDF documents have pages, TIFF files directories, GIFs frames, DCX files PCX pages, icons and cursors
// several images: all of them are pages here, numbered from 0. Every other format has one page. Page 0 is
// what DecodeImageFile gives (the first page, frame or directory; an icon's largest image). A window that
// leafs through pages would:
//   1. decode page 0 with DecodeImageFilePage (on a thread of its own for a PDF, keeping the cancel flag);
//      kNeedsPassword: ask for the password and decode again with it; kWrongPassword: ask again;
//      kCancelled: the user stopped it; kNotDecoded: the file loads nothing, as a damaged image;
//   2. count the pages with CountImagePages (with the password that opened it), cheaply;
//   3. decode page N with the same request and another page number.
// PDF pages are drawn at request.dpi (600 by default; a scanned page at its image's own resolution), within
// kMaxPagePixels, and give up after request.time_limit (see readers.h).

// How many pages the file at `path` has: 1 for a format with one page, whatever its bytes; for the others
// as the file's structure says, without decoding any page (a page counted may still fail to decode). 0
// when the extension names no readable format, the file cannot be read, or the bytes are not of the format
// (for an encrypted PDF: the password does not open it). Never throws.
int CountImagePages(const std::string& path, const std::string& password = {});
// The same of bytes already read, the format chosen by `file_name`'s extension.
int CountImagePages(std::string_view file_name, ByteSpan data, const std::string& password = {});

// Decodes page request.page of the file at `path` (the other fields matter to PDF only). kNotDecoded,
// silently, for what DecodeImageFile returns false for, and for a page the file does not have. Throws
// FileError ("Cannot open file ...") when the file exists but cannot be opened or read. `out` is empty
// unless the result is kDecoded.
PageResult DecodeImageFilePage(const std::string& path, Bitmap& out, const PageRequest& request = {});
// The same of bytes already read, the format chosen by `file_name`'s extension. Never throws.
PageResult DecodeImagePage(std::string_view file_name, ByteSpan data, Bitmap& out, const PageRequest& request);

// A small picture of the file at `path`, at least min_width wide or min_height high at the image's
// proportions, and the image's own size. Formats whose reader reduces while it decodes do so (JPEG through
// its decoder's scales; PNG, TIFF and raw PNM read a piece at a time and averaged into the picture row by
// row, so that a picture of an image of gigabytes takes a few megabytes). Any other file is decoded whole
// and averaged into its picture the same way,
// unless it is larger than kMaxWholePictureFileBytes or its header (where it is cheap to read) names more
// than kMaxWholePicturePixels: such a file is kTooLarge. A file that is missing, no regular file, of no
// readable format or not decodable is kFailed. Throws FileError ("Cannot open file ...") when the file exists
// but cannot be opened or read.
enum class PictureRead { kDecoded, kFailed, kTooLarge };
PictureRead DecodeImageFileReduced(const std::string& path, Bitmap& out, int min_width, int min_height,
                                   ImageSize* full = nullptr);

}  // namespace petlehod
