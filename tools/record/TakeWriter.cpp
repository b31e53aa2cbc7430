/*
 * Writes a take as a 16 kHz mono WAV file, trying places in order until one accepts it. The order
 * is the asked output, then the first free numbered name beside it, then a name carrying the
 * process ID in the fallback folder. Each attempt goes through an atomic writer. A failed attempt
 * adds a refusal line and the loop moves on to the next place.
 */
#include "tools/record/TakeWriter.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/system/AtomicFileWriter.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include <unistd.h>

namespace murmurquill {

namespace {

namespace fs = std::filesystem;

// Names beside the output tried before the fallback folder.
constexpr int kMaxNumberedNames = 99;

void writeOne(const fs::path &path, const std::vector<float> &samples) {
  // Written beside the file and renamed over it, so a failed write keeps an earlier file.
  platform::AtomicFileWriter take(path);
  {
    // The audio file is scoped so it is closed before the commit renames its temporary file.
    auto file = platform::AudioFile::createForWriting(take.temporaryPath(), {});
    auto buffer = platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 1),
                                            static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    file->write(*buffer);
    file->close();
  }
  take.commit();
}

// The first "<stem>-N.wav" beside `output` that names nothing yet.
std::optional<fs::path> freeNameBeside(const fs::path &output) {
  std::error_code error;
  // Numbering starts at 2, so for take.wav the tries run from take-2.wav to take-99.wav; when none
  // is free, there is no place beside the output.
  for (int number = 2; number <= kMaxNumberedNames; ++number) {
    const fs::path candidate =
        output.parent_path() /
        (output.stem().string() + "-" + std::to_string(number) + output.extension().string());
    // symlink_status does not follow links, so a dangling link still counts as a used name.
    if (fs::symlink_status(candidate, error).type() == fs::file_type::not_found) {
      return candidate;
    }
  }
  return std::nullopt;
}

} // namespace

WrittenTake writeTake(const fs::path &output, const std::vector<float> &samples,
                      const fs::path &fallbackFolder) {
  std::vector<fs::path> places = {output};
  if (const auto beside = freeNameBeside(output)) {
    places.push_back(*beside);
  }
  if (!fallbackFolder.empty()) {
    // For process 4242 this is take-4242.wav in the fallback folder.
    places.push_back(fallbackFolder / (output.stem().string() + "-" + std::to_string(::getpid()) +
                                       output.extension().string()));
  }
  WrittenTake written;
  for (const fs::path &place : places) {
    try {
      writeOne(place, samples);
      written.path = place;
      // The first place that accepts the take ends the search, and refusals keeps only the earlier
      // failures.
      return written;
    } catch (const std::system_error &error) {
      // Its text names the place again.
      written.refusals.push_back(place.string() + ": " + error.code().message());
    } catch (const std::exception &error) {
      written.refusals.push_back(place.string() + ": " + error.what());
    }
  }
  // Every place refused the take: path stays empty and refusals holds one line per place tried.
  return written;
}

} // namespace murmurquill
