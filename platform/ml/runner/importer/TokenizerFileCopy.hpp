#pragma once

#include <filesystem>

namespace platform::runner::importer {

// Throws MLModelError naming the checkpoint's tokenizer file `file` and what is wrong with it
// when the tokenizer loader would refuse it: not a regular file once links are followed (a
// FIFO, a folder, a device, a link that leads nowhere) or larger than the loader reads. Such a
// file is a fault of the checkpoint, not of the destination, and is not copied.
void checkTokenizerFile(const std::filesystem::path &file);

// Copies the tokenizer file `from` to `to`, which gets the bytes whole or not at all. A source
// that turns out not to be a regular file, grows past the loader's bound or cannot be read is
// refused as checkTokenizerFile does; a destination that cannot take the bytes (a full disk)
// throws std::system_error with the system's own reason. Opening never waits on a FIFO.
void copyTokenizerFile(const std::filesystem::path &from, const std::filesystem::path &to);

} // namespace platform::runner::importer
