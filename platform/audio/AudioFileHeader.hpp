#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace platform::audiofileheader {

// Containers whose header states how much audio follows.
enum class Container { wav, aiff, w64 };

// The frames the header of `in` (a whole file, read from its start) declares its data holds, or
// nothing when it declares no usable count (a stream's placeholder size, a missing chunk, a
// header that does not parse). For WAV and W64 the count is the data chunk's size over the
// block size, which holds only for uncompressed samples: `plainSamples` says whether they are.
// Reads at most a bounded number of chunk headers, never the data.
std::optional<std::int64_t> declaredFrames(std::istream &in, Container container,
                                           bool plainSamples);

// Whether an Ogg file of `size` bytes ends with a whole page that marks its stream's end; a file
// cut off part way ends without one. Reads only the file's last page's worth of bytes.
bool oggStreamEnds(std::istream &in, std::uint64_t size);

} // namespace platform::audiofileheader
