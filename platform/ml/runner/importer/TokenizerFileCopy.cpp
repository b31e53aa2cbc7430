#include "platform/ml/runner/importer/TokenizerFileCopy.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/system/AtomicFileWriter.hpp"
#include "platform/system/FileContents.hpp"
#include "platform/system/FileDescriptor.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::runner::importer {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuseTokenizerFile(const fs::path &file, const std::string &why) {
  throw MLModelError(MLModelError::Code::invalidModel,
                     "the tokenizer file " + file.string() + " cannot be imported: " + why);
}

std::string systemReason(int code) { return std::generic_category().message(code); }

// The source opened for reading, once it is known to be a regular file within the bound. The
// open does not wait for a FIFO's writer, and the descriptor is judged by what it opened, so a
// file swapped after checkTokenizerFile is judged again.
FileDescriptor openTokenizerFile(const fs::path &file) {
  FileDescriptor input(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!input.isOpen()) {
    refuseTokenizerFile(file, "it cannot be opened (" + systemReason(errno) + ")");
  }
  struct stat status {};
  if (::fstat(input.get(), &status) != 0) {
    refuseTokenizerFile(file, "it cannot be read (" + systemReason(errno) + ")");
  }
  if (!S_ISREG(status.st_mode)) {
    refuseTokenizerFile(file, "it is something other than a file");
  }
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxWholeFileBytes) {
    checkTokenizerFile(file);
    refuseTokenizerFile(file, "it is too large");
  }
  ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) & ~O_NONBLOCK);
  return input;
}

} // namespace

void checkTokenizerFile(const fs::path &file) {
  if (const auto why = wholeFileRefusal(file, kMaxWholeFileBytes)) {
    refuseTokenizerFile(file, *why);
  }
}

void copyTokenizerFile(const fs::path &from, const fs::path &to) {
  const FileDescriptor input = openTokenizerFile(from);
  AtomicFileWriter output(to);
  std::string piece(std::size_t{1} << 16, '\0');
  std::uintmax_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(input.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      refuseTokenizerFile(from, "it cannot be read (" + systemReason(errno) + ")");
    }
    if (got == 0) {
      break;
    }
    copied += static_cast<std::uintmax_t>(got);
    if (copied > kMaxWholeFileBytes) {
      // It grew while it was copied: the loader would refuse what is there now.
      checkTokenizerFile(from);
      refuseTokenizerFile(from, "it is too large");
    }
    output.write(std::string_view(piece.data(), static_cast<std::size_t>(got)));
  }
  output.commit();
}

} // namespace platform::runner::importer
