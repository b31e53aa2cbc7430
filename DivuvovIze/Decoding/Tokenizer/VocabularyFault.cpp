/*
 * Checks that every text id below the tokenizer's first special token maps to a token, counting
 * the gaps and keeping the lowest missing id for the message.
 */
#include "DivuvovIze/Decoding/Tokenizer/VocabularyFault.hpp"

namespace divuvovize {

std::optional<std::string> vocabularyFault(const WhisperTokenizer &tokenizer) {
  const int textIds = tokenizer.specialTokens().specialTokenBegin;
  int missing = 0;
  int firstMissing = -1;
  for (int id = 0; id < textIds; ++id) {
    if (!tokenizer.convertIdToToken(id)) {
      // The count is compared before it rises, so only the first gap records its id: ids 3 and 7
      // missing give firstMissing 3.
      if (missing++ == 0) {
        firstMissing = id;
      }
    }
  }
  // A bound of zero or less skips the loop and is reported as an empty vocabulary.
  if (textIds <= 0 || missing == textIds) {
    return "its vocabulary holds no text tokens (ids below <|endoftext|>), so it would write "
           "nothing of what the model hears";
  }
  if (missing == 0) {
    return std::nullopt;
  }
  return "its vocabulary has no token for " + std::to_string(missing) + " of the " +
         std::to_string(textIds) + " text ids the model may write (ids 0 to " +
         std::to_string(textIds - 1) + ", below <|endoftext|>), the first id " +
         std::to_string(firstMissing);
}

} // namespace divuvovize
