#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace murmurquill {

// Where a take went, and why the places tried before it refused it.
struct WrittenTake {
  std::filesystem::path path;        // empty: nowhere took it
  std::vector<std::string> refusals; // "<path>: <reason>", one per place tried in vain
};

// Writes a 16 kHz mono take as a WAV file, replacing `output` whole or not at all. A take that
// was recorded is not lost to an output that went bad during it (it became a folder, its folder
// went): it is written beside `output` under a free numbered name ("take-2.wav"), or else in
// `fallbackFolder`.
WrittenTake writeTake(const std::filesystem::path &output, const std::vector<float> &samples,
                      const std::filesystem::path &fallbackFolder);

} // namespace murmurquill
