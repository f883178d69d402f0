// The program's settings: an INI file next to the executable, named after it, holding the window's
// placement and the band's corners. The helper reads or writes one value per call (each call opens and
// releases the file); reading never fails and gives the caller's default for anything missing or malformed.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace petlehod {

class PlacedForm;

// The settings file of an executable: its path with the extension replaced by ".ini". Only a dot after the
// last path separator starts an extension, so "/opt/my.tools/viewer" gives "/opt/my.tools/viewer.ini".
QString SettingsFileNameOf(const QString& executable_path);

// An integer as the settings file holds it: leading blanks, at most one "+" or "-", then decimal digits,
// or hexadecimal digits after "$", "x" or "0x" (either case), nothing after them, within the signed 32-bit
// range. None for anything else.
std::optional<std::int32_t> ParseIntSetting(QStringView text);

// A boolean: with the characters of codes 0 to 32 stripped from both ends and A to Z lowered, "true",
// "yes", "on", "y" or "1" is true, "false", "no", "off", "n" or "0" is false; none for anything else.
std::optional<bool> ParseBoolSetting(QStringView text);

// The settings helper. Operations taking a file name use the program's own settings file when it is empty;
// the placement operations always do.
class SettingsHelper {
 public:
  explicit SettingsHelper(QString settings_file_name) : settings_file_name_(std::move(settings_file_name)) {}

  // Full path of the program's settings file.
  const QString& SettingsFileName() const { return settings_file_name_; }

  int ReadIntSetting(const QString& file_name, const QString& section, const QString& key,
                     int default_value) const;
  // Writes the value as a decimal number. Throws FileError("Unable to write to <path>").
  void WriteIntSetting(const QString& file_name, const QString& section, const QString& key, int value) const;
  bool ReadBoolSetting(const QString& file_name, const QString& section, const QString& key,
                       bool default_value) const;
  // Writes "Yes" or "No". Throws FileError("Unable to write to <path>").
  void WriteBoolSetting(const QString& file_name, const QString& section, const QString& key,
                        bool value) const;

  // Writes the window's placement under the section, each key preceded by the prefix: "maximized",
  // then, unless maximized, the client "width" and "height" and the outer "left" and "top", then "monitor".
  // A minimized window writes its normal placement. Throws FileError; the values written before stay.
  void SaveFormPlacement(PlacedForm& form, const QString& section, const QString& prefix) const;
  // Places the window as the settings say (see RestoredPlacement), then maximizes it if they say so.
  void RestoreFormPlacement(PlacedForm& form, const QString& section, const QString& prefix) const;

 private:
  QString FileOrDefault(const QString& file_name) const {
    return file_name.isEmpty() ? settings_file_name_ : file_name;
  }
  // The integer stored under (section, key) of the program's settings file, if it parses.
  std::optional<int> ReadStoredInt(const QString& section, const QString& key) const;

  QString settings_file_name_;
};

}  // namespace petlehod
