#include "persistence/profile_text.h"

#include <cstddef>

namespace petlehod {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Offsets of the blank-free part of text[begin, end).
void Trim(std::string_view text, std::size_t& begin, std::size_t& end) {
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
}

// One line of the text and what it holds. Offsets index the whole text.
struct Line {
  enum class Kind { kOther, kSection, kValue };
  Kind kind = Kind::kOther;
  std::size_t next = 0;         // start of the next line (the text's size on the last line)
  std::string_view name;        // the section's or the key's name
  std::size_t equals = 0;       // kValue: offset of the "="
  std::size_t value_begin = 0;  // kValue: the value without blanks around it
  std::size_t value_end = 0;
};

Line ParseLine(std::string_view text, std::size_t begin) {
  Line line;
  const std::size_t newline = text.find('\n', begin);
  line.next = newline == std::string_view::npos ? text.size() : newline + 1;
  // The content ends before "\r\n" or "\n".
  std::size_t end = newline == std::string_view::npos ? text.size() : newline;
  if (end > begin && text[end - 1] == '\r') --end;

  std::size_t first = begin, last = end;
  Trim(text, first, last);
  if (first == last || text[first] == ';') return line;
  if (text[first] == '[') {
    const std::size_t close = text.find(']', first + 1);
    if (close < last) {
      std::size_t name_begin = first + 1, name_end = close;
      Trim(text, name_begin, name_end);
      line.kind = Line::Kind::kSection;
      line.name = text.substr(name_begin, name_end - name_begin);
    }
    return line;
  }
  const std::size_t equals = text.find('=', first);
  if (equals >= last) return line;
  std::size_t key_end = equals;
  Trim(text, first, key_end);
  line.kind = Line::Kind::kValue;
  line.name = text.substr(first, key_end - first);
  line.equals = equals;
  line.value_begin = equals + 1;
  line.value_end = last;
  Trim(text, line.value_begin, line.value_end);
  return line;
}

std::size_t ContentStart(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// Where the section lies and, inside it, the key.
struct Place {
  bool section_found = false;
  std::size_t after_last_key = 0;  // start of the line after the section's last key (or after its header)
  bool key_found = false;
  Line key;
};

Place Locate(std::string_view text, std::string_view section, std::string_view key) {
  Place place;
  bool inside = false;
  for (std::size_t pos = ContentStart(text); pos < text.size();) {
    const Line line = ParseLine(text, pos);
    pos = line.next;
    if (line.kind == Line::Kind::kSection) {
      if (inside) break;  // the end of the first matching section
      inside = SameName(line.name, section);
      if (inside) {
        place.section_found = true;
        place.after_last_key = line.next;
      }
    } else if (inside && line.kind == Line::Kind::kValue) {
      place.after_last_key = line.next;
      if (SameName(line.name, key)) {
        place.key_found = true;
        place.key = line;
        break;
      }
    }
  }
  return place;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  const Place place = Locate(text, section, key);
  if (!place.key_found) return std::nullopt;
  return std::string(text.substr(place.key.value_begin, place.key.value_end - place.key.value_begin));
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  const Place place = Locate(text, section, key);
  std::string result;
  result.reserve(text.size() + section.size() + key.size() + value.size() + 8);
  if (place.key_found) {
    std::size_t begin = place.key.value_begin, end = place.key.value_end;
    if (begin == end) begin = end = place.key.equals + 1;  // an empty value: right after the "="
    result.append(text.substr(0, begin));
    result.append(value);
    result.append(text.substr(end));
    return result;
  }

  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const auto add_line = [&](std::string_view a, std::string_view b, std::string_view c) {
    result.append(a);
    result.append(b);
    result.append(c);
    result.append(eol);
  };
  if (place.section_found) {
    const std::size_t at = place.after_last_key;
    result.append(text.substr(0, at));
    // The section's last line may be the last of the text, without a line ending.
    if (at == text.size() && at > ContentStart(text) && text.back() != '\n') result.append(eol);
    add_line(key, "=", value);
    result.append(text.substr(at));
    return result;
  }
  result.append(text);
  if (text.size() > ContentStart(text) && text.back() != '\n') result.append(eol);
  add_line("[", section, "]");
  add_line(key, "=", value);
  return result;
}

}  // namespace petlehod
