// The settings file's text and values: looking up and setting a value in any text, and parsing integers
// and booleans as the settings helper reads them. The input gives a section, a key and a value (each ended
// by a backslash, as FuzzedDataProvider reads strings), then the file's text.
//
// Besides the sanitizers' checks, the properties the settings rely on:
// - a value set with well-formed names is found again as set, and setting it again changes nothing;
// - an integer that parses prints back to text that parses to the same number, blanks before it changing
//   nothing;
// - a boolean does not depend on blanks and control characters around it.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "persistence/profile_text.h"
#include "persistence/settings_helper.h"

using namespace petlehod;

namespace {

// Names the file's syntax can hold: printable ASCII without the characters that end or open a name, and
// no blanks at either end (those are not part of a name).
bool WellFormedName(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (const char c : name) {
    if (c < 0x20 || c > 0x7E || c == '=' || c == '[' || c == ']' || c == ';') return false;
  }
  return true;
}

bool WellFormedValue(const std::string& value) {
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return false;
  for (const char c : value) {
    if (c == '\n' || c == '\r' || c == '\t') return false;
  }
  return true;
}

void CheckProfileText(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& value) {
  FindProfileValue(text, section, key);
  if (!WellFormedName(section) || !WellFormedName(key) || !WellFormedValue(value)) return;
  const std::string changed = SetProfileValue(text, section, key, value);
  const std::optional<std::string> found = FindProfileValue(changed, section, key);
  if (!found || *found != value) __builtin_trap();
  if (SetProfileValue(changed, section, key, value) != changed) __builtin_trap();
}

void CheckInteger(const QString& text) {
  const std::optional<std::int32_t> parsed = ParseIntSetting(text);
  if (ParseIntSetting(QStringLiteral(" \t") + text) != parsed) __builtin_trap();
  if (!parsed) return;
  if (ParseIntSetting(QString::number(*parsed)) != parsed) __builtin_trap();
}

void CheckBoolean(const QString& text) {
  const std::optional<bool> parsed = ParseBoolSetting(text);
  if (ParseBoolSetting(QStringLiteral("\x01 ") + text + QStringLiteral(" \t")) != parsed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(64);
  const std::string key = input.ConsumeRandomLengthString(64);
  const std::string value = input.ConsumeRandomLengthString(256);
  const std::string text = input.ConsumeRemainingBytesAsString();

  CheckProfileText(text, section, key, value);
  // The program's own names, looked up in the text as the settings helper does.
  for (const char* name : {"maximized", "width", "left", "monitor"})
    FindProfileValue(text, "common", name);
  if (const std::optional<std::string> stored = FindProfileValue(text, section, key)) {
    CheckInteger(QString::fromUtf8(*stored));
    CheckBoolean(QString::fromUtf8(*stored));
  }
  CheckInteger(QString::fromUtf8(value));
  CheckBoolean(QString::fromUtf8(value));
  return 0;
}
