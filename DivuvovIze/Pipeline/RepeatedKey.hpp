#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace divuvovize {

// The first key that a JSON object `document` gives twice at its top level or in one of its
// top-level objects, in words ("it holds "model" twice", "its "model" holds "vocab" twice");
// absent when there is none or the text is no JSON. A reader keeps only the last of the two, so
// a document that looks whole may read as the empty one.
std::optional<std::string> repeatedKey(std::string_view document);

} // namespace divuvovize
