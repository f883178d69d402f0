#include "imaging/image_formats.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "imaging/file_error.h"
#include "imaging/whole_file.h"

namespace petlehod {

#if PETLEHOD_WITH_VIDEO
namespace {

// What the video reader gets of a file: its first frame, even of a high-rate stream, lies well within.
constexpr std::size_t kVideoLeadingBytes = std::size_t{64} << 20;

}  // namespace
#endif

const std::vector<ImageFormat>& ImageFormats() {
  static const std::vector<ImageFormat> formats = {
      {"JPEG", {"jpg", "jpeg", "jpe", "jif"}, &ReadJpeg},
      {"TIFF", {"tif", "tiff", "fax", "g3n", "g3f", "xif"}, &ReadTiff},
      {"GIF", {"gif"}, &ReadGif},
      {"PCX (PaintBrush)", {"pcx"}, &ReadPcx},
      {"Windows bitmap", {"bmp", "dib", "rle"}, &ReadBmp},
      {"Windows icon", {"ico"}, &ReadIco},
      {"Windows cursor", {"cur"}, &ReadIco},
      {"PNG", {"png"}, &ReadPng},
#if PETLEHOD_WITH_DICOM
      {"DICOM", {"dcm", "dic", "dicom", "v2"}, &ReadDicom},
#endif
#if PETLEHOD_WITH_METAFILE
      {"Windows metafile", {"wmf"}, &ReadWmf},
      {"Enhanced Windows metafile", {"emf"}, &ReadEmf},
#endif
      {"Targa", {"tga", "targa", "vda", "icb", "vst", "pix"}, &ReadTga},
      {"Portable pixmap, graymap, bitmap", {"pxm", "ppm", "pgm", "pbm"}, &ReadPnm},
      {"Wireless bitmap", {"wbmp"}, &ReadWbmp},
      {"JPEG 2000", {"jp2"}, &ReadJpeg2000},
      {"JPEG 2000 code stream", {"j2k", "jpc", "j2c"}, &ReadJpeg2000},
      {"Multi-page PCX", {"dcx"}, &ReadDcx},
#if PETLEHOD_WITH_CAMERA_RAW
      {"Camera raw",
       {"crw", "cr2", "nef", "raw", "pef", "raf", "x3f", "bay", "orf", "srf", "mrw", "dcr", "sr2"},
       &ReadCameraRaw},
#endif
      {"Photoshop", {"psd", "psb"}, &ReadPsd},
      // Vector objects, layers, and both, in the layout of another viewer's own files: listed so that
      // they can be picked, but that layout is not public and they load nothing.
      {"Vector objects, layers", {"iev", "lyr", "all"}},
#if PETLEHOD_WITH_HD_PHOTO
      {"HD Photo", {"wdp", "hdp", "jxr"}, &ReadHdPhoto},
#endif
#if PETLEHOD_WITH_VIDEO
      {"Video", {"avi", "mpe", "mpg", "mpeg", "wmv"}, &ReadVideoFrame, false, kVideoLeadingBytes},
#endif
  };
  return formats;
}

namespace {

// The extension of the file name at the end of `path`, lower-cased (ASCII), without the dot; empty when the
// name has none. A dot in a folder name is not an extension.
std::string LowerExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

std::string Pattern(const std::string& ext) {
  return "*." + ext;
}

// Reads a whole regular file, or its first `limit` bytes when limit is not 0. Returns false for anything
// that is not a regular file (a folder, a pipe or a device would block or never end, and is not even
// opened), for a missing file and for one larger than any image; throws when the file, once found, cannot
// be opened or read.
bool ReadImageFile(const std::string& path, std::size_t limit, FileBytes& bytes) {
  const ReadFileResult read = ReadWholeFile(
      path, bytes,
      {.regular_before_opening = true,
       .limit = limit,
       .max_size = limit != 0 ? std::numeric_limits<std::size_t>::max() : Bitmap::MaxPixelBytes()});
  switch (read.step) {
    case ReadFileResult::Step::kDone:
      return true;
    case ReadFileResult::Step::kLook:
      if (read.error_number == ENOENT || read.error_number == ENOTDIR) return false;
      ThrowCannotOpen(path, read.error_number);
    case ReadFileResult::Step::kOpen:  // it was there a moment ago: gone now, or not to be read
    case ReadFileResult::Step::kRead:
      ThrowCannotOpen(path, read.error_number);
    case ReadFileResult::Step::kNotRegular:
    case ReadFileResult::Step::kTooLarge:
    case ReadFileResult::Step::kNoMemory:
      break;
  }
  return false;
}

}  // namespace

const ImageFormat* FormatForPath(std::string_view path) {
  const std::string ext = LowerExtension(path);
  if (ext.empty()) return nullptr;
  for (const ImageFormat& format : ImageFormats()) {
    if (std::find(format.extensions.begin(), format.extensions.end(), ext) != format.extensions.end()) {
      return &format;
    }
  }
  return nullptr;
}

std::vector<FileTypeFilter> OpenDialogFilters(const std::string& all_supported_label,
                                              const std::string& all_files_label) {
  std::vector<FileTypeFilter> filters;
  FileTypeFilter all_supported{all_supported_label, {}};
  for (const ImageFormat& format : ImageFormats()) {
    for (const std::string& ext : format.extensions) {
      // MPE is opened when named, but not offered among the common files.
      if (ext != "mpe") all_supported.patterns.push_back(Pattern(ext));
    }
  }
  filters.push_back(std::move(all_supported));
  filters.push_back({all_files_label, {"*.*"}});
  for (const ImageFormat& format : ImageFormats()) {
    if (!format.listed_alone) continue;
    FileTypeFilter entry{format.name, {}};
    for (const std::string& ext : format.extensions)
      entry.patterns.push_back(Pattern(ext));
    filters.push_back(std::move(entry));
  }
#if PETLEHOD_WITH_VIDEO
  filters.push_back({"AVI", {"*.avi"}});
  filters.push_back({"MPEG", {"*.mpeg", "*.mpg"}});
  filters.push_back({"Windows Media video", {"*.wmv"}});
#endif
  return filters;
}

bool DecodeImage(std::string_view file_name, ByteSpan data, Bitmap& out, int min_width, int min_height) {
  out.Clear();
  const ImageFormat* format = FormatForPath(file_name);
  if (format == nullptr || format->read == nullptr) return false;
  if (format->leading_bytes != 0) data = data.first(std::min(data.size(), format->leading_bytes));
  const bool reduce = min_width > 0 && format->read == &ReadJpeg;
  if (!(reduce ? ReadJpegReduced(data, out, min_width, min_height) : format->read(data, out))) {
    out.Clear();
    return false;
  }
  return true;
}

namespace {

bool Decode(const std::string& path, Bitmap& out, int min_width, int min_height) {
  out.Clear();
  const ImageFormat* format = FormatForPath(path);
  if (format == nullptr || format->read == nullptr) return false;
  FileBytes bytes;
  if (!ReadImageFile(path, format->leading_bytes, bytes)) return false;
  return DecodeImage(path, bytes.Span(), out, min_width, min_height);
}

}  // namespace

bool DecodeImageFile(const std::string& path, Bitmap& out) {
  return Decode(path, out, 0, 0);
}

bool DecodeImageFileReduced(const std::string& path, Bitmap& out, int min_width, int min_height) {
  return Decode(path, out, min_width, min_height);
}

}  // namespace petlehod
