#pragma once

#include "platform/ml/MLModelError.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The imported models could not be written into the destination (a folder that cannot be
// written, a full disk): the checkpoint itself may be fine.
class CheckpointWriteError : public MLModelError {
public:
  CheckpointWriteError(std::filesystem::path destination, std::string reason)
      : MLModelError(Code::io,
                     destination.string() + ": cannot write the imported models (" + reason + ")"),
        destination_(std::move(destination)), reason_(std::move(reason)) {}

  const std::filesystem::path &destination() const { return destination_; }
  // The system's words, e.g. "Permission denied".
  const std::string &reason() const { return reason_; }

private:
  std::filesystem::path destination_;
  std::string reason_;
};

// Published checkpoints of the encoder-decoder speech models come as one folder: "config.json"
// (dimensions), "model.safetensors" (every tensor, named as the runner reads them),
// "generation_config.json" (the alignment heads), "preprocessor_config.json" (the front end) and
// the tokenizer files. The runner loads three model folders instead; these calls turn the one
// into the other, the way a model is compiled before it is loaded elsewhere.

// True when `folder` holds "config.json" and "model.safetensors".
bool isCheckpointFolder(const std::filesystem::path &folder);

// How an import waits while another import into the same destination runs: one at a time, so a
// destination never holds the files of two.
struct ImportWait {
  std::chrono::milliseconds bound = std::chrono::minutes(10);
  std::function<void()> waiting; // called once, when the import starts to wait
};

// Writes MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc (with the mel
// filterbank the front end needs) and copies of the tokenizer files into `destination`, creating
// it. Float16 and float32 tensors keep their element type. Throws MLModelError naming the file,
// and for a tensor that is missing or disagrees with the configuration, the tensor and both
// shapes; nothing is left half-written in `destination` on failure. Blocking; checks the current
// task's cancellation (CancellationScope) between tensors and throws CancellationError, leaving
// nothing behind, once it is cancelled. A destination that cannot be written throws
// CheckpointWriteError. Waits as `wait` says while another import into `destination` runs, and
// throws MLModelError saying so when that import is still under way after the bound.
void importCheckpoint(const std::filesystem::path &source, const std::filesystem::path &destination,
                      const ImportWait &wait = {});

// The tokenizer files `source` holds, which an import copies ("tokenizer.json" and its
// companions); empty when the checkpoint came without them.
std::vector<std::string> checkpointTokenizerFiles(const std::filesystem::path &source);

// What `folder`'s import marker says of the models in it.
enum class ImportState {
  notAnImport, // no marker: models written some other way
  whole,       // an import that finished
  // A re-import whose replacement was cut short (the importer killed while it swapped the
  // files): its models may come from two checkpoints, so it must not be loaded until the
  // checkpoint is imported again.
  unfinished,
  // A marker that is no file an import finished (empty, cut, a folder, a link...): the import
  // may be as unfinished, and the importer will not replace a folder it cannot read as its own.
  damagedMarker,
};
ImportState importState(const std::filesystem::path &folder);

// The marker file's name in an import's folder.
std::filesystem::path importMarkerFile(const std::filesystem::path &folder);

// importCheckpoint into `destination` unless that folder already holds an import of the same
// source files (same names, sizes and modification times), also when another import that
// `destination` waited for made it. Returns `destination`.
std::filesystem::path importCheckpointIfNeeded(const std::filesystem::path &source,
                                               const std::filesystem::path &destination,
                                               const ImportWait &wait = {});

} // namespace platform
