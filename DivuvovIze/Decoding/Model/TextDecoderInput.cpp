/*
 * Presents the seven decoder input arrays as a feature provider, so the model can fetch each one
 * by its input name. kFeatureNames and fields are parallel lists. featureValue finds a name's
 * index in kFeatureNames and wraps the array at that index of fields, so the two must keep the
 * same order.
 */
#include "DivuvovIze/Decoding/Model/TextDecoderInput.hpp"

namespace divuvovize {

TextDecoderInput::TextDecoderInput(platform::MLMultiArray input_ids,
                                   platform::MLMultiArray cache_length,
                                   platform::MLMultiArray key_cache,
                                   platform::MLMultiArray value_cache,
                                   platform::MLMultiArray kv_cache_update_mask,
                                   platform::MLMultiArray encoder_output_embeds,
                                   platform::MLMultiArray decoder_key_padding_mask)
    : input_ids(std::move(input_ids)), cache_length(std::move(cache_length)),
      key_cache(std::move(key_cache)), value_cache(std::move(value_cache)),
      kv_cache_update_mask(std::move(kv_cache_update_mask)),
      encoder_output_embeds(std::move(encoder_output_embeds)),
      decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

// Converts each shaped array to a multi-array and delegates to the other constructor.
TextDecoderInput::TextDecoderInput(const platform::MLShapedArray<std::int32_t> &input_ids,
                                   const platform::MLShapedArray<std::int32_t> &cache_length,
                                   const platform::MLShapedArray<float> &key_cache,
                                   const platform::MLShapedArray<float> &value_cache,
                                   const platform::MLShapedArray<float> &kv_cache_update_mask,
                                   const platform::MLShapedArray<float> &encoder_output_embeds,
                                   const platform::MLShapedArray<float> &decoder_key_padding_mask)
    : TextDecoderInput(
          input_ids.toMLMultiArray(), cache_length.toMLMultiArray(), key_cache.toMLMultiArray(),
          value_cache.toMLMultiArray(), kv_cache_update_mask.toMLMultiArray(),
          encoder_output_embeds.toMLMultiArray(), decoder_key_padding_mask.toMLMultiArray()) {}

// Built fresh on each call; as an ordered set it lists the names alphabetically, not in field
// order.
std::set<std::string> TextDecoderInput::featureNames() const {
  return {kFeatureNames.begin(), kFeatureNames.end()};
}

std::array<const platform::MLMultiArray *, 7> TextDecoderInput::fields() const {
  return {&input_ids,
          &cache_length,
          &key_cache,
          &value_cache,
          &kv_cache_update_mask,
          &encoder_output_embeds,
          &decoder_key_padding_mask};
}

std::optional<platform::MLFeatureValue>
TextDecoderInput::featureValue(const std::string &name) const {
  const auto arrays = fields();
  // A linear search over the seven names; e.g. "value_cache" matches index 3 and returns the
  // value_cache field.
  for (std::size_t i = 0; i < kFeatureNames.size(); ++i) {
    if (name == kFeatureNames[i]) {
      return platform::MLFeatureValue(*arrays[i]);
    }
  }
  // No match yields an empty optional rather than an error.
  return std::nullopt;
}

} // namespace divuvovize
