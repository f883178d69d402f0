// The formats the program opens, chosen by the file name's extension without regard to case, in the order
// the open dialog lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imaging/readers.h"

namespace petlehod {

using ReadFunction = bool (*)(ByteSpan data, Bitmap& out);

struct ImageFormat {
  std::string name;                     // as the open dialog shows it, e.g. "JPEG"
  std::vector<std::string> extensions;  // lower case, without the dot
  ReadFunction read = nullptr;          // nullptr: listed, but no reader yet (loads nothing)
  bool listed_alone = true;             // false for video: the dialog gives its files entries of their own
  // How much of a file the reader needs at most, from its start; 0 for the whole file. A video's first
  // frame lies near its start: reading gigabytes of later frames into memory would only cost time.
  std::size_t leading_bytes = 0;
};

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
// DecodeImageFile does once it has read the file. With min_width above 0, as
// DecodeImageFileReduced. Returns false, leaving `out` empty, when the extension names no readable format or
// the reader cannot decode the bytes. Never throws.
bool DecodeImage(std::string_view file_name, ByteSpan data, Bitmap& out, int min_width = 0,
                 int min_height = 0);

// Decodes the file at `path` with the reader its extension names. Returns false, silently, when the
// extension names no readable format, the path is not a regular file, or the reader cannot decode the bytes.
// Throws FileError ("Cannot open file ...") when the file exists but cannot be opened or read.
bool DecodeImageFile(const std::string& path, Bitmap& out);

// As DecodeImageFile, for a small picture of at least about min_width x min_height: formats whose decoder can
// reduce while decoding (JPEG) do so, which is far faster on large files.
bool DecodeImageFileReduced(const std::string& path, Bitmap& out, int min_width, int min_height);

}  // namespace petlehod
