#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::runner::importer {

// Names the marker file every import holds, recognising a folder the importer may replace.
inline constexpr const char *kStampName = ".checkpoint-import";

// The tokenizer files an import copies when the checkpoint has them.
inline constexpr const char *kTokenizerFiles[] = {
    "tokenizer.json",          "tokenizer_config.json", "vocab.json",     "merges.txt",
    "special_tokens_map.json", "added_tokens.json",     "normalizer.json"};

// The files every import writes, relative to its folder.
inline constexpr const char *kModelFiles[] = {
    "MelSpectrogram.mlmodelc/model.json", "MelSpectrogram.mlmodelc/weights.safetensors",
    "AudioEncoder.mlmodelc/model.json",   "AudioEncoder.mlmodelc/weights.safetensors",
    "TextDecoder.mlmodelc/model.json",    "TextDecoder.mlmodelc/weights.safetensors"};

// What an earlier import's marker says: the source files it was made from (as sourceStamp
// writes them) and the files it wrote, relative to its folder.
struct Marker {
  std::string sourceStamp;
  std::vector<std::string> wrote;
  bool current = false; // written by this version, naming its files
};

// What stands at a folder's marker name.
enum class MarkerState {
  absent,     // nothing: the folder is no import
  finished,   // the marker of an import that is whole
  unfinished, // the marker of a replacement under way or cut short
  damaged,    // anything else: no file, or not one an import wrote as it stands
};

// The state of the marker in `folder` (followed when a link, as a model folder may be).
MarkerState markerState(const std::filesystem::path &folder);

// One line per source file that decides the import: name, size and modification time.
std::string sourceStamp(const std::filesystem::path &source);

// The marker of an import in `folder`, or nothing when the folder holds none that an import
// wrote (no file, a link, an empty or foreign file). Markers of earlier versions held only the
// source stamp; they name the tokenizer files copied, and the model files are the fixed six.
std::optional<Marker> readMarker(const std::filesystem::path &folder);

// The marker that makes `folder` an import this importer may later replace: what wrote it, the
// source it was made from and the files it wrote. The files it names are flushed to the disk
// first, so a marker that survives a power cut speaks of whole files.
void writeStamp(const std::filesystem::path &folder, const std::filesystem::path &source,
                const std::vector<std::string> &wrote);

// The marker of `wrote` made from the source `stamp` (as sourceStamp writes it). An empty stamp
// marks an import being replaced: one the importer may replace, but the import of no checkpoint.
// Written whole or not at all and flushed to the disk with its folder entry. Throws
// std::system_error.
void writeMarker(const std::filesystem::path &folder, const std::string &stamp,
                 const std::vector<std::string> &wrote);

// Flushes the folder `folder`'s entries (names added, replaced or removed) to the disk. Throws
// std::system_error.
void syncFolder(const std::filesystem::path &folder);

// Flushes the folders inside `folder` that hold the files `names` (relative to it) to the disk.
void syncFoldersOf(const std::filesystem::path &folder, const std::vector<std::string> &names);

} // namespace platform::runner::importer
