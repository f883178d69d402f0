/*
 * Keeps each chart's place in one folder, named by its fingerprint: a .place text file of key and
 * value lines, a .data view state and a .png thumbnail. PlaceText writes the fields one per line
 * after a header. ParsePlaceText reads them back, rejecting the whole text when a known key is
 * malformed and passing over unknown keys. Find checks that the stored fingerprint matches the
 * file name. Recent orders the readable places by followed, highest first, and KeepWithinBudget
 * forgets places from the lowest end until the folder's total fits.
 */
#include "persistence/place_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "imaging/file_error.h"
#include "imaging/whole_file.h"
#include "persistence/native_path.h"

namespace petlehod {

namespace {

// The first line of every place's small part; another first line is not a place.
constexpr std::string_view kHeader = "petlehod place 1";
// A small part is a few hundred bytes; anything much larger is no place of ours.
constexpr std::size_t kMaxPlaceText = 64 * 1024;

std::string Number(double v) {
  char text[64];
  // %.17g gives enough significant digits for a double to read back to the same value through
  // from_chars.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The words of a line after its key.
std::vector<std::string_view> Words(std::string_view rest) {
  std::vector<std::string_view> words;
  while (!rest.empty()) {
    // Runs of spaces separate words, and leading or trailing spaces yield no empty words: " 3  4"
    // gives "3" and "4".
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return words;
}

template <typename T>
bool Parse(std::string_view word, T& out) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), out);
  // Trailing text is rejected: "12x" fails even though from_chars reads 12. An out-of-range value
  // fails with result_out_of_range.
  return error == std::errc() && end == word.data() + word.size();
}

// Accepts only finite values, since from_chars would also read "inf" and "nan".
bool ParseDouble(std::string_view word, double& out) {
  // from_chars for doubles reads the same decimal text whatever the locale.
  return Parse(word, out) && std::isfinite(out);
}

bool IsFingerprint(std::string_view text) {
  // The exact form Hex produces, 32 lowercase hex digits, with upper case refused; file names
  // built from it can therefore hold no '/' or '.'.
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string PlaceText(const StoredPlace& p) {
  std::ostringstream out;
  out << kHeader << '\n';
  out << "fingerprint " << p.fingerprint << '\n';
  // The path goes out as its native bytes, so a name with kept bytes is written exactly; the
  // parser takes the rest of the line whole, spaces included.
  out << "path " << NativePath(p.path) << '\n';
  out << "followed " << p.followed << '\n';
  out << "zoom " << Number(p.zoom) << '\n';
  out << "view " << p.view_x << ' ' << p.view_y << '\n';
  // Optional groups are written only when present; the parser sets the matching has_ flag when
  // their key appears.
  if (p.has_band) {
    out << "band " << p.band_left << ' ' << p.band_top << ' ' << p.band_right << ' ' << p.band_bottom << '\n';
  }
  out << "options " << p.selection_options << '\n';
  out << "page " << p.page << '\n';
  if (p.has_rows) out << "rows " << p.first_row << ' ' << p.row_count << '\n';
  out << "counting " << (p.count_from_bottom ? "bottom-up" : "top-down") << '\n';
  if (p.has_grid) {
    out << "grid " << Number(p.grid_top) << ' ' << Number(p.grid_pitch) << ' ' << p.grid_rows << ' '
        << Number(p.grid_left) << ' ' << Number(p.grid_right) << '\n';
  }
  if (!p.done.empty()) {
    // A unit word followed by first/count pairs, for example "done grid 0 3 10 2".
    out << "done " << (p.done_in_pixels ? "pixels" : "grid");
    for (const auto& [first, count] : p.done)
      out << ' ' << first << ' ' << count;
    out << '\n';
  }
  if (p.mark_on_step) out << "mark-on-step 1\n";
  if (!p.of.empty()) out << "of " << p.of << '\n';
  return out.str();
}

std::optional<StoredPlace> ParsePlaceText(std::string_view text) {
  StoredPlace p;
  bool first = true, ok = true;
  while (ok && !text.empty()) {
    // A last line without '\n' is still read; a trailing '\n' empties text and ends the loop.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    const std::size_t space = std::min(line.find(' '), line.size());
    const std::string_view key = line.substr(0, space);
    // A key with no space gives an empty rest and no words.
    const std::string_view rest = line.substr(std::min(space + 1, line.size()));
    const std::vector<std::string_view> w = Words(rest);
    if (key == "fingerprint") {
      ok = w.size() == 1 && IsFingerprint(w[0]);
      if (ok) p.fingerprint = std::string(w[0]);
    } else if (key == "path") {
      // Not split into words, so a path with spaces survives intact.
      p.path = PathFromNative(rest);
    } else if (key == "followed") {
      ok = w.size() == 1 && Parse(w[0], p.followed);
    } else if (key == "zoom") {
      ok = w.size() == 1 && ParseDouble(w[0], p.zoom) && IsViewZoom(p.zoom);
    } else if (key == "view") {
      ok = w.size() == 2 && Parse(w[0], p.view_x) && Parse(w[1], p.view_y);
    } else if (key == "band") {
      ok = w.size() == 4 && Parse(w[0], p.band_left) && Parse(w[1], p.band_top) &&
           Parse(w[2], p.band_right) && Parse(w[3], p.band_bottom);
      // Set even when the words fail to parse, but ok is then false and the whole place is
      // rejected.
      p.has_band = true;
    } else if (key == "options") {
      ok = w.size() == 1 && Parse(w[0], p.selection_options);
    } else if (key == "page") {
      ok = w.size() == 1 && Parse(w[0], p.page) && p.page >= 0;
    } else if (key == "rows") {
      ok = w.size() == 2 && Parse(w[0], p.first_row) && Parse(w[1], p.row_count) && p.first_row >= 0 &&
           p.row_count > 0;
      p.has_rows = true;
    } else if (key == "counting") {
      ok = w.size() == 1 && (w[0] == "bottom-up" || w[0] == "top-down");
      p.count_from_bottom = ok && w[0] == "bottom-up";
    } else if (key == "grid") {
      ok = w.size() == 5 && ParseDouble(w[0], p.grid_top) && ParseDouble(w[1], p.grid_pitch) &&
           Parse(w[2], p.grid_rows) && ParseDouble(w[3], p.grid_left) && ParseDouble(w[4], p.grid_right) &&
           p.grid_pitch > 0 && p.grid_rows > 0;
      p.has_grid = true;
    } else if (key == "done") {
      // An odd count means a unit word plus whole pairs, so "done grid 5" fails; the size test
      // also keeps w[0] from being read on an empty list.
      ok = w.size() % 2 == 1 && (w[0] == "grid" || w[0] == "pixels");
      p.done_in_pixels = ok && w[0] == "pixels";
      for (std::size_t i = 1; ok && i + 1 < w.size(); i += 2) {
        std::int32_t first = 0, count = 0;
        ok = Parse(w[i], first) && Parse(w[i + 1], count) && first >= 0 && count > 0;
        p.done.emplace_back(first, count);
      }
    } else if (key == "of") {
      ok = w.size() == 1 && IsFingerprint(w[0]);
      if (ok) p.of = std::string(w[0]);
    } else if (key == "mark-on-step") {
      ok = w.size() == 1 && (w[0] == "0" || w[0] == "1");
      p.mark_on_step = ok && w[0] == "1";
    }
    // Keys of later versions are passed over.
  }
  // An empty text never clears first, and a text without a fingerprint line leaves the fingerprint
  // empty; neither is a place.
  if (!ok || first || p.fingerprint.empty()) return std::nullopt;
  return p;
}

PlaceStore::PlaceStore(QString folder, std::uint64_t budget_bytes)
    : folder_(std::move(folder)), budget_(budget_bytes) {}

QString PlaceStore::PathOf(const std::string& fingerprint, const char* extension) const {
  return folder_ + QString::fromStdString(fingerprint) + QLatin1String(extension);
}

std::string PlaceStore::FileOf(const std::string& fingerprint, const char* extension) const {
  return QFile::encodeName(PathOf(fingerprint, extension)).toStdString();
}

std::optional<StoredPlace> PlaceStore::Find(const std::string& fingerprint) const {
  if (!IsFingerprint(fingerprint)) return std::nullopt;
  FileBytes bytes;
  ReadFileOptions options;
  options.regular_before_opening = true;
  options.max_size = kMaxPlaceText;
  // The read is capped at kMaxPlaceText bytes.
  if (!ReadWholeFile(FileOf(fingerprint, ".place"), bytes, options).ok()) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
  std::optional<StoredPlace> place = ParsePlaceText(text);
  if (place && place->fingerprint != fingerprint) return std::nullopt;  // a file copied under another name
  return place;
}

bool PlaceStore::HasImage(const std::string& fingerprint) const {
  return IsFingerprint(fingerprint) && QFileInfo(PathOf(fingerprint, ".data")).isFile();
}

ViewStateRead PlaceStore::LoadImage(const std::string& fingerprint, ViewState& state) const {
  // A missing .data and one whose read throws FileError both report kDamaged.
  if (!HasImage(fingerprint)) return ViewStateRead::kDamaged;
  try {
    return ReadViewStateFile(FileOf(fingerprint, ".data"), state);
  } catch (const FileError&) {
    return ViewStateRead::kDamaged;  // the chart then opens from its own file
  }
}

void PlaceStore::Save(const StoredPlace& place, FileSync sync) const {
  // mkpath's result is ignored; if the folder cannot be made, the write that follows fails in its
  // turn.
  QDir().mkpath(folder_);
  const std::string path = FileOf(place.fingerprint, ".place");
  ThrowOnFailure(path, ReplaceFile(path, PlaceText(place), sync));
}

void PlaceStore::SaveImage(const std::string& fingerprint, const EncodedViewState& encoded) const {
  QDir().mkpath(folder_);
  WriteEncodedViewStateFile(FileOf(fingerprint, ".data"), encoded);
}

void PlaceStore::SaveImage(const std::string& fingerprint, const ViewState& state,
                           ImageEncoding encoding) const {
  QDir().mkpath(folder_);
  const std::string path = FileOf(fingerprint, ".data");
  WriteEncodedViewStateFile(path, EncodeViewStateFor(path, state, encoding));
}

bool PlaceStore::LinkImage(const std::string& fingerprint, const FileStretch& written) const {
  if (!IsFingerprint(fingerprint) || written.path.empty()) return false;
  QDir().mkpath(folder_);
  // Gives LinkFileAs the written file and its identity under this fingerprint's .data name;
  // returns false without trying when the fingerprint is malformed or nothing was written.
  return LinkFileAs(written.path, written.identity, FileOf(fingerprint, ".data"));
}

void PlaceStore::SaveThumbnail(const std::string& fingerprint, std::string_view png) const {
  QDir().mkpath(folder_);
  ReplaceFile(FileOf(fingerprint, ".png"), png, FileSync::kNone);
}

QString PlaceStore::ThumbnailPath(const std::string& fingerprint) const {
  return PathOf(fingerprint, ".png");
}

std::vector<StoredPlace> PlaceStore::Recent() const {
  std::vector<StoredPlace> places;
  const QStringList names = QDir(folder_).entryList({QStringLiteral("*.place")}, QDir::Files);
  for (const QString& name : names) {
    // chopped(6) strips ".place". Find leaves out names that are not fingerprints, files that
    // cannot be read, and contents whose fingerprint does not match.
    if (std::optional<StoredPlace> p = Find(name.chopped(6).toStdString())) places.push_back(std::move(*p));
  }
  // stable_sort keeps the listing order among equal values: followed 5, 9, 5 gives 9 first, then
  // the two 5s in listing order.
  std::stable_sort(places.begin(), places.end(),
                   [](const StoredPlace& a, const StoredPlace& b) { return a.followed > b.followed; });
  return places;
}

void PlaceStore::Forget(const std::string& fingerprint) const {
  if (!IsFingerprint(fingerprint)) return;
  // Each of the three files is removed if present; a missing one is no error.
  for (const char* extension : {".place", ".data", ".png"})
    QFile::remove(PathOf(fingerprint, extension));
}

void PlaceStore::KeepWithinBudget(const std::string& keep) const {
  // Every place's size: all of its files.
  const auto size_of = [this](const std::string& fingerprint) {
    std::uint64_t size = 0;
    for (const char* extension : {".place", ".data", ".png"})
      size += static_cast<std::uint64_t>(QFileInfo(PathOf(fingerprint, extension)).size());
    return size;
  };
  const std::vector<StoredPlace> places = Recent();
  std::uint64_t total = 0;
  // Files of places that Recent could not parse are neither counted nor removed.
  for (const StoredPlace& p : places)
    total += size_of(p.fingerprint);
  // Walks up from the least followed place, skipping `keep`, until the total fits. For example,
  // with a 100 MB budget and 130 MB held, places are forgotten from the bottom until at most 100
  // MB remain or the list runs out.
  for (auto it = places.rbegin(); it != places.rend() && total > budget_; ++it) {
    if (it->fingerprint == keep) continue;
    // min keeps the total from wrapping below zero if files grew after they were measured.
    total -= std::min(total, size_of(it->fingerprint));
    Forget(it->fingerprint);
  }
}

}  // namespace petlehod
