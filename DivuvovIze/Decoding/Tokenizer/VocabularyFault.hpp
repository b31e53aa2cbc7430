#pragma once

#include "DivuvovIze/Decoding/Tokenizer/WhisperTokenizer.hpp"

#include <optional>
#include <string>

namespace divuvovize {

// Why `tokenizer` cannot write the text a speech model gives, in words that follow "was
// refused: "; absent when it can. The model may give any id below the first special token
// (specialTokenBegin), so each must name a token: a vocabulary that is empty, cut short or gives
// its tokens one id makes an empty transcript of any speech. Special tokens the vocabulary lacks
// keep their default ids (published vocabularies rely on it) once the text below them is whole.
std::optional<std::string> vocabularyFault(const WhisperTokenizer &tokenizer);

} // namespace divuvovize
