// The fuzz targets' corpora (fuzz/corpus/<target>/) are files that tests make anyway: small, valid and
// varied. With PETLEHOD_FUZZ_CORPUS set to the corpus folder, the tests that make them also write them
// there; otherwise this does nothing:
//   PETLEHOD_FUZZ_CORPUS=$PWD/fuzz/corpus ctest --test-dir build -R '<tests>'
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../../fuzz/image_selector.h"

namespace petlehod {

inline void AddToFuzzCorpus(std::string_view target, std::string_view name,
                            std::span<const std::uint8_t> bytes) {
  const char* root = std::getenv("PETLEHOD_FUZZ_CORPUS");
  if (root == nullptr || *root == '\0') return;
  const std::filesystem::path folder = std::filesystem::path(root) / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void AddToFuzzCorpus(std::string_view target, std::string_view name, std::string_view text) {
  AddToFuzzCorpus(
      target, name,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An input of the settings target: section, key and value, each ended by a backslash and one more
// character (a backslash inside them doubled), then the file's text.
inline std::string ProfileFuzzInput(std::string_view section, std::string_view key, std::string_view value,
                                    std::string_view text) {
  std::string input;
  for (const std::string_view part : {section, key, value}) {
    for (const char c : part) {
      input += c;
      if (c == '\\') input += c;
    }
    input += "\\|";
  }
  input += text;
  return input;
}

// Adds a file to the image dispatcher's corpus: the selector of the format its name's extension names,
// then its bytes. The corpus file is named after the given name.
inline void AddToImageFuzzCorpus(const std::string& file_name, std::span<const std::uint8_t> bytes) {
  const std::uint8_t selector = fuzz_image::SelectorFor(file_name);
  if (selector == 0xFF) return;
  std::vector<std::uint8_t> input{selector};
  input.insert(input.end(), bytes.begin(), bytes.end());
  AddToFuzzCorpus("image", file_name, input);
}

}  // namespace petlehod
