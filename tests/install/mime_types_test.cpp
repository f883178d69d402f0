// The desktop entry's MimeType list against the formats table: a file manager offers the program for the
// types listed, and shared-mime-info (its globs2 file) says which type a file of each extension has. Every
// extension the program opens that has a type must be covered, and every type listed must be one of them,
// so that the list follows the table as formats or build options come and go.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "imaging/image_formats.h"

using namespace petlehod;

namespace {

const char kGlobs[] = "/usr/share/mime/globs2";

std::string Lower(std::string s) {
  for (char& c : s)
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, separator);)
    parts.push_back(part);
  return parts;
}

// The types of the desktop entry's MimeType key, in their order.
std::vector<std::string> ListedTypes() {
  std::ifstream in(PETLEHOD_DESKTOP_FILE);
  EXPECT_TRUE(in) << PETLEHOD_DESKTOP_FILE;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("MimeType=", 0) != 0) continue;
    std::vector<std::string> types;
    for (const std::string& type : Split(line.substr(9), ';'))
      if (!type.empty()) types.push_back(type);
    return types;
  }
  ADD_FAILURE() << "no MimeType key in " << PETLEHOD_DESKTOP_FILE;
  return {};
}

// shared-mime-info's types of a file name's extension (lower case): from globs2's "weight:type:*.ext"
// lines; patterns other than a plain extension are of no use here.
std::map<std::string, std::set<std::string>> TypesByExtension() {
  std::map<std::string, std::set<std::string>> types;
  std::ifstream in(kGlobs);
  EXPECT_TRUE(in) << kGlobs << " is missing: install shared-mime-info";
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Split(line, ':');
    if (fields.size() < 3) continue;
    const std::string& pattern = fields[2];
    if (pattern.rfind("*.", 0) != 0 || pattern.find_first_of("*?[", 2) != std::string::npos) continue;
    types[Lower(pattern.substr(2))].insert(fields[1]);
  }
  return types;
}

// The extensions of the formats the program reads (the listed-only ones load nothing).
std::vector<std::string> ReadExtensions() {
  std::vector<std::string> extensions;
  for (const ImageFormat& format : ImageFormats())
    if (format.read != nullptr)
      extensions.insert(extensions.end(), format.extensions.begin(), format.extensions.end());
  return extensions;
}

TEST(InstallMimeTypes, EveryExtensionWithATypeHasOneListed) {
  const std::vector<std::string> listed = ListedTypes();
  const std::set<std::string> listed_set(listed.begin(), listed.end());
  const auto globs = TypesByExtension();
  for (const std::string& ext : ReadExtensions()) {
    const auto it = globs.find(ext);
    if (it == globs.end()) continue;  // shared-mime-info has no type for it
    bool covered = false;
    std::string candidates;
    for (const std::string& type : it->second) {
      covered = covered || listed_set.count(type) != 0;
      candidates += " " + type;
    }
    EXPECT_TRUE(covered) << "*." << ext << " opens, but none of its types is listed:" << candidates;
  }
}

TEST(InstallMimeTypes, EveryListedTypeIsOneOfAnExtensionTheProgramOpens) {
  const auto globs = TypesByExtension();
  std::set<std::string> opened;
  for (const std::string& ext : ReadExtensions()) {
    const auto it = globs.find(ext);
    if (it != globs.end()) opened.insert(it->second.begin(), it->second.end());
  }
  std::set<std::string> seen;
  for (const std::string& type : ListedTypes()) {
    EXPECT_TRUE(opened.count(type) != 0) << type << " is listed, but no extension the program opens has it";
    EXPECT_TRUE(seen.insert(type).second) << type << " is listed twice";
  }
}

}  // namespace
