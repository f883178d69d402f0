#include "imaging/image_formats.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <limits>
#include <cstring>
#include <vector>

#include "imaging/byte_reader.h"

#include "imaging/file_error.h"
#include "imaging/whole_file.h"

namespace petlehod {

namespace {

#if PETLEHOD_WITH_VIDEO
// What the video reader gets of a file: its first frame, even of a high-rate stream, lies well within.
constexpr std::size_t kVideoLeadingBytes = std::size_t{64} << 20;
#endif

// JPEG reduces through its decoder's scales, over the whole file in memory: a file too large to be read
// whole for a picture is not.
ReducedRead ReadJpegReducedFrom(ByteInput& input, int min_width, int min_height, Bitmap& out, ImageSize& full) {
  out.Clear();
  full = {};
  if (input.Size() > kMaxWholePictureFileBytes) return ReducedRead::kTooLarge;
  ByteSpan data;
  std::vector<std::uint8_t> bytes;
  if (input.Data() != nullptr) {
    data = ByteSpan(input.Data(), static_cast<std::size_t>(input.Size()));
  } else {
    try {
      bytes.resize(static_cast<std::size_t>(input.Size()));
    } catch (const std::exception&) {
      return ReducedRead::kFailed;
    }
    bytes.resize(input.ReadAt(0, bytes.data(), bytes.size()));
    data = ByteSpan(bytes.data(), bytes.size());
  }
  return ReadJpegReduced(data, out, min_width, min_height, &full) ? ReducedRead::kDecoded : ReducedRead::kFailed;
}

}  // namespace

namespace {

// The readers of formats with pages, in the table's form.
template <bool (*read)(ByteSpan, Bitmap&, int)>
PageResult ReadPage(ByteSpan data, Bitmap& out, const PageRequest& request) {
  return read(data, out, request.page) ? PageResult::kDecoded : PageResult::kNotDecoded;
}

template <int (*count)(ByteSpan)>
int CountPages(ByteSpan data, const std::string&) {
  return count(data);
}

}  // namespace

const std::vector<ImageFormat>& ImageFormats() {
  static const std::vector<ImageFormat> formats = {
      {"JPEG", {"jpg", "jpeg", "jpe", "jif"}, &ReadJpeg, true, 0, &ReadJpegReducedFrom},
      {.name = "TIFF",
       .extensions = {"tif", "tiff", "fax", "g3n", "g3f", "xif"},
       .read = &ReadTiff,
       .read_reduced = &ReadTiffReduced,
       .count_pages = &CountPages<&CountTiffPages>,
       .read_page = &ReadPage<&ReadTiffPage>},
      {.name = "GIF",
       .extensions = {"gif"},
       .read = &ReadGif,
       .count_pages = &CountPages<&CountGifFrames>,
       .read_page = &ReadPage<&ReadGifFrame>},
      {"PCX (PaintBrush)", {"pcx"}, &ReadPcx},
      {"Windows bitmap", {"bmp", "dib", "rle"}, &ReadBmp},
      {.name = "Windows icon",
       .extensions = {"ico"},
       .read = &ReadIco,
       .count_pages = &CountPages<&CountIcoImages>,
       .read_page = &ReadPage<&ReadIcoImage>},
      {.name = "Windows cursor",
       .extensions = {"cur"},
       .read = &ReadIco,
       .count_pages = &CountPages<&CountIcoImages>,
       .read_page = &ReadPage<&ReadIcoImage>},
      {"PNG", {"png"}, &ReadPng, true, 0, &ReadPngReduced},
#if PETLEHOD_WITH_DICOM
      {"DICOM", {"dcm", "dic", "dicom", "v2"}, &ReadDicom},
#endif
#if PETLEHOD_WITH_METAFILE
      {"Windows metafile", {"wmf"}, &ReadWmf},
      {"Enhanced Windows metafile", {"emf"}, &ReadEmf},
#endif
      {"Targa", {"tga", "targa", "vda", "icb", "vst", "pix"}, &ReadTga},
      {"Portable pixmap, graymap, bitmap", {"pxm", "ppm", "pgm", "pbm"}, &ReadPnm, true, 0, &ReadPnmReduced},
      {"Wireless bitmap", {"wbmp"}, &ReadWbmp},
      {"JPEG 2000", {"jp2"}, &ReadJpeg2000},
      {"JPEG 2000 code stream", {"j2k", "jpc", "j2c"}, &ReadJpeg2000},
      {.name = "Multi-page PCX",
       .extensions = {"dcx"},
       .read = &ReadDcx,
       .count_pages = &CountPages<&CountDcxPages>,
       .read_page = &ReadPage<&ReadDcxPage>},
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
#if PETLEHOD_WITH_PDF
      // Last, after the video entries too: the list the dialog showed before PDF keeps its order.
      {.name = "PDF",
       .extensions = {"pdf"},
       .read = &ReadPdf,
       .count_pages = &CountPdfPages,
       .read_page = &ReadPdfPage},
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

// Opens a regular file to read a piece at a time, with ReadImageFile's answers: false for a missing file or
// anything but a regular file, an exception when the file is there but cannot be opened.
bool OpenImageFile(const std::string& path, FileInput& input) {
  const ReadFileResult open = input.Open(path, {.regular_before_opening = true});
  switch (open.step) {
    case ReadFileResult::Step::kDone:
      return true;
    case ReadFileResult::Step::kLook:
      if (open.error_number == ENOENT || open.error_number == ENOTDIR) return false;
      ThrowCannotOpen(path, open.error_number);
    case ReadFileResult::Step::kOpen:
    case ReadFileResult::Step::kRead:
      ThrowCannotOpen(path, open.error_number);
    default:
      break;
  }
  return false;
}

// The image size a file's first bytes name, for the formats whose header says it at a fixed place; 0 x 0
// when the format's header does not, or the bytes are too few.
ImageSize SizeInHeader(const ImageFormat& format, ByteSpan head) {
  const auto le16 = [&](std::size_t at) { return at + 2 <= head.size() ? head[at] | head[at + 1] << 8 : 0; };
  const auto le32 = [&](std::size_t at) {
    return at + 4 <= head.size() ? static_cast<std::int64_t>(imaging_bytes::U32Le(&head[at])) : 0;
  };
  const auto be32 = [&](std::size_t at) {
    return at + 4 <= head.size() ? static_cast<std::int64_t>(imaging_bytes::U32Be(&head[at])) : 0;
  };
  const auto size = [](std::int64_t w, std::int64_t h) {
    const auto clamp = [](std::int64_t v) {
      return static_cast<int>(std::clamp<std::int64_t>(v < 0 ? -v : v, 0, Bitmap::kMaxDimension));
    };
    return ImageSize{clamp(w), clamp(h)};
  };
  if (format.read == &ReadGif) return size(le16(6), le16(8));  // the logical screen
  if (format.read == &ReadBmp && head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
    return le32(14) == 12 ? size(le16(18), le16(20))
                          : size(static_cast<std::int32_t>(le32(18)), static_cast<std::int32_t>(le32(22)));
  }
  if (format.read == &ReadPcx && head.size() >= 12 && head[0] == 0x0A) {
    return size(le16(8) - le16(4) + 1, le16(10) - le16(6) + 1);
  }
  if (format.read == &ReadTga) return size(le16(12), le16(14));
  if (format.read == &ReadPsd && head.size() >= 4 && std::memcmp(head.data(), "8BPS", 4) == 0) {
    return size(be32(18), be32(14));
  }
  return {};
}

// An image decoded whole, made the picture a reduced reader would have made of it.
bool ReduceWhole(Bitmap& image, int min_width, int min_height) {
  const int factor = ReductionFactor(image.Width(), image.Height(), min_width, min_height);
  if (factor <= 1) return true;
  Bitmap picture;
  BoxReducer reducer;
  if (!reducer.Start(image.Width(), image.Height(), factor, image.HasAlpha(), picture)) return false;
  for (int y = 0; y < image.Height(); ++y)
    reducer.AddBitmapRow(image, y);
  image = std::move(picture);
  return true;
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
    if (!format.listed_alone) {
      // Video: an entry per kind of file, where the table has it.
      filters.push_back({"AVI", {"*.avi"}});
      filters.push_back({"MPEG", {"*.mpeg", "*.mpg"}});
      filters.push_back({"Windows Media video", {"*.wmv"}});
      continue;
    }
    FileTypeFilter entry{format.name, {}};
    for (const std::string& ext : format.extensions)
      entry.patterns.push_back(Pattern(ext));
    filters.push_back(std::move(entry));
  }
  return filters;
}

bool DecodeImage(std::string_view file_name, ByteSpan data, Bitmap& out, int min_width, int min_height) {
  out.Clear();
  const ImageFormat* format = FormatForPath(file_name);
  if (format == nullptr || format->read == nullptr) return false;
  if (format->leading_bytes != 0) data = data.first(std::min(data.size(), format->leading_bytes));
  if (min_width > 0 && format->read_reduced != nullptr) {
    SpanInput input(data);
    ImageSize full;
    switch (format->read_reduced(input, min_width, min_height, out, full)) {
      case ReducedRead::kDecoded:
        return true;
      case ReducedRead::kFailed:
        out.Clear();
        return false;
      case ReducedRead::kTooLarge:
      case ReducedRead::kUnsupported:
        break;  // the bytes are in memory already: decoded whole
    }
  }
  if (!format->read(data, out) || (min_width > 0 && !ReduceWhole(out, min_width, min_height))) {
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

bool ReadImageFileBytes(const std::string& path, FileBytes& bytes) {
  const ImageFormat* format = FormatForPath(path);
  if (format == nullptr || format->read == nullptr) return false;
  return ReadImageFile(path, format->leading_bytes, bytes);
}

int CountImagePages(std::string_view file_name, ByteSpan data, const std::string& password) {
  const ImageFormat* format = FormatForPath(file_name);
  if (format == nullptr || format->read == nullptr) return 0;
  if (format->count_pages == nullptr) return 1;
  try {
    return std::max(format->count_pages(data, password), 0);
  } catch (const std::exception&) {
    return 0;
  }
}

int CountImagePages(const std::string& path, const std::string& password) {
  const ImageFormat* format = FormatForPath(path);
  if (format == nullptr || format->read == nullptr) return 0;
  try {
    if (format->count_pages == nullptr) {
      std::error_code error;
      return std::filesystem::is_regular_file(path, error) ? 1 : 0;
    }
    FileBytes bytes;
    if (!ReadImageFile(path, format->leading_bytes, bytes)) return 0;
    return CountImagePages(path, bytes.Span(), password);
  } catch (const std::exception&) {
    return 0;
  }
}

PageResult DecodeImagePage(std::string_view file_name, ByteSpan data, Bitmap& out, const PageRequest& request) {
  out.Clear();
  const ImageFormat* format = FormatForPath(file_name);
  if (format == nullptr || format->read == nullptr || request.page < 0) return PageResult::kNotDecoded;
  if (format->read_page == nullptr) {
    if (request.page != 0) return PageResult::kNotDecoded;
    return DecodeImage(file_name, data, out) ? PageResult::kDecoded : PageResult::kNotDecoded;
  }
  PageResult result = PageResult::kNotDecoded;
  try {
    result = format->read_page(data, out, request);
  } catch (const std::exception&) {
    result = PageResult::kNotDecoded;
  }
  if (result != PageResult::kDecoded) out.Clear();
  return result;
}

PageResult DecodeImageFilePage(const std::string& path, Bitmap& out, const PageRequest& request) {
  out.Clear();
  const ImageFormat* format = FormatForPath(path);
  if (format == nullptr || format->read == nullptr || request.page < 0) return PageResult::kNotDecoded;
  // A page the file cannot have is refused before the file is read.
  if (format->read_page == nullptr && request.page != 0) return PageResult::kNotDecoded;
  FileBytes bytes;
  if (!ReadImageFile(path, format->leading_bytes, bytes)) return PageResult::kNotDecoded;
  return DecodeImagePage(path, bytes.Span(), out, request);
}

PictureRead DecodeImageFileReduced(const std::string& path, Bitmap& out, int min_width, int min_height,
                                   ImageSize* full) {
  out.Clear();
  ImageSize size;
  if (full != nullptr) *full = {};
  const ImageFormat* format = FormatForPath(path);
  if (format == nullptr || format->read == nullptr) return PictureRead::kFailed;
  FileInput input;
  if (!OpenImageFile(path, input)) return PictureRead::kFailed;
  if (format->read_reduced != nullptr) {
    const ReducedRead read = format->read_reduced(input, min_width, min_height, out, size);
    if (input.error() != 0) ThrowCannotOpen(path, input.error());
    if (full != nullptr) *full = size;
    switch (read) {
      case ReducedRead::kDecoded:
        return PictureRead::kDecoded;
      case ReducedRead::kFailed:
        out.Clear();
        return PictureRead::kFailed;
      case ReducedRead::kTooLarge:
        out.Clear();
        return PictureRead::kTooLarge;
      case ReducedRead::kUnsupported:
        break;
    }
  }
  // Decoded whole: only a file, and an image, of a size that a picture may cost.
  const std::uint64_t file_size =
      format->leading_bytes != 0 ? std::min<std::uint64_t>(input.Size(), format->leading_bytes) : input.Size();
  if (file_size > kMaxWholePictureFileBytes) return PictureRead::kTooLarge;
  std::uint8_t head[64] = {};
  const std::size_t got = input.ReadAt(0, head, sizeof head);
  if (input.error() != 0) ThrowCannotOpen(path, input.error());
  const ImageSize named = SizeInHeader(*format, ByteSpan(head, got));
  if (std::uint64_t(named.width) * std::uint64_t(named.height) > kMaxWholePicturePixels)
    return PictureRead::kTooLarge;
  if (!Decode(path, out, 0, 0)) return PictureRead::kFailed;
  if (full != nullptr) *full = {out.Width(), out.Height()};
  if (!ReduceWhole(out, min_width, min_height)) {
    out.Clear();
    return PictureRead::kFailed;
  }
  return PictureRead::kDecoded;
}

}  // namespace petlehod
