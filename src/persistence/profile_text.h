// The text of a profile (INI) file, as bytes: lines "[section]" open a section, lines "key=value" hold
// values. These functions look up or change one value; every other byte of the text stays as it is.
//
// Rules shared by both: lines end with "\n" (a "\r" before it belongs to the line ending); a UTF-8 byte
// order mark at the start is skipped; blanks (spaces and tabs) around names and values are not part of them;
// section and key names are compared without regard to the case of the letters A to Z; a line "[name]"
// opens a section, a "[" without its "]" opens none; lines starting with ";" are comments; a line without
// "=" holds no value. When a section or a key occurs twice, the first one counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace petlehod {

// The value of (section, key) without the blanks around it; none when the section or the key is missing.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// The text with (section, key) set to the value. An existing value is replaced where it stands; a missing
// key is added after the last key of its section (right after the section's line when it has none); a
// missing section is added, with the key, at the end of the text. New lines end like the text's lines do
// ("\r\n" when the text uses it, else "\n"). Section, key and value must not hold line breaks.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

}  // namespace petlehod
