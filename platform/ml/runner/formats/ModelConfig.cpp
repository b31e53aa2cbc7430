/*
 * Reads, checks and writes the model.json description of one network. ModelConfig::load hands the
 * path to ModelJsonReader. The reader parses the file within a size cap and the bounded JSON
 * limits, then reads the kind, then that kind's dimensions, each held to the kDimensionBounds
 * table. dimensionsProblem then checks the dimensions against each other, against per-feature
 * element counts and against an estimate of working memory. The reader builds the standard
 * features for the kind, which the listed inputs and outputs must match and are reordered to, and
 * for a decoder it reads the alignment heads. toJson writes the same document back, with keys in
 * the order keysOf gives them.
 */
#include "platform/ml/runner/formats/ModelConfig.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/formats/BoundedJson.hpp"
#include "platform/ml/runner/formats/SafeTensorsFile.hpp"
#include "platform/system/FileContents.hpp"
#include "platform/text/Excerpt.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace platform::runner {
namespace {

using Json = nlohmann::json;
// Written documents keep their keys in the order a reader expects them.
using OrderedJson = nlohmann::ordered_json;
using DataType = MLMultiArrayDataType;

// model.json is a few KB; even a decoder naming every head of the largest bounds stays far below.
constexpr std::uintmax_t kMaxDescriptionBytes = 4 * 1024 * 1024;
// Elements of any one declared feature (a float16 feature of this many is 512 MiB).
constexpr std::size_t kMaxFeatureElements = std::size_t{1} << 28;

// Ties a ModelDimensions field, by member pointer, to its inclusive range, so the bounds can be
// looked up by field rather than by JSON key; a kind that shares a field, such as d_model, shares
// its bounds.
struct DimensionBound {
  std::size_t ModelDimensions::*field;
  std::size_t lowest;
  std::size_t highest;
};

// Each of the fourteen fields keysOf can name appears here exactly once, so dimensionBound never
// falls back to 0 for a key that is actually read.
constexpr DimensionBound kDimensionBounds[] = {
    {&ModelDimensions::melCount, 1, 512},
    // A window covers at least a second: shorter ones would cut an input into a window every few
    // samples, each a whole run of the encoder and the decoder.
    {&ModelDimensions::windowSamples, kMinWindowSamples, 16000 * 600}, // up to ten minutes
    // The front end holds an n_fft x (n_fft + 2) matrix.
    {&ModelDimensions::fftLength, 1, 8192},
    {&ModelDimensions::hopLength, 1, 8192},
    {&ModelDimensions::width, 1, 8192},
    {&ModelDimensions::encoderLayers, 1, 256},
    {&ModelDimensions::encoderHeads, 1, 256},
    {&ModelDimensions::decoderLayers, 1, 256},
    {&ModelDimensions::decoderHeads, 1, 256},
    {&ModelDimensions::ffnWidth, 1, 65536},
    {&ModelDimensions::audioContext, 1, 65536},
    // The decoder's positions hold the prompt and what it samples after it.
    {&ModelDimensions::textContext, kMinDecoderPositions, 65536},
    {&ModelDimensions::cacheLength, kMinDecoderPositions, 65536},
    {&ModelDimensions::vocabularySize, 1, std::size_t{1} << 20},
};

// The same key-to-field pairs drive reading (readDimensions), writing (toJson) and blame for
// oversized memory (dimensionAtFault), so a key added here reaches all three.
struct DimensionKey {
  const char *key;
  std::size_t ModelDimensions::*field;
};

// The dimensions a kind requires, in the order they are checked and written; fields missing from a
// kind's list keep the ModelDimensions defaults, so a mel model's width stays 0. Each list is
// non-empty, which dimensionAtFault relies on when it takes front().
std::vector<DimensionKey> keysOf(ModelKind kind) {
  using D = ModelDimensions;
  switch (kind) {
  case ModelKind::mel:
    return {{"n_mels", &D::melCount},
            {"n_samples", &D::windowSamples},
            {"n_fft", &D::fftLength},
            {"hop_length", &D::hopLength}};
  case ModelKind::audioEncoder:
    return {{"n_mels", &D::melCount},
            {"d_model", &D::width},
            {"encoder_layers", &D::encoderLayers},
            {"encoder_attention_heads", &D::encoderHeads},
            {"ffn_dim", &D::ffnWidth},
            {"max_source_positions", &D::audioContext}};
  case ModelKind::textDecoder:
    return {{"d_model", &D::width},
            {"decoder_layers", &D::decoderLayers},
            {"decoder_attention_heads", &D::decoderHeads},
            {"ffn_dim", &D::ffnWidth},
            {"vocab_size", &D::vocabularySize},
            {"max_target_positions", &D::textContext},
            {"max_source_positions", &D::audioContext},
            {"kv_cache_length", &D::cacheLength}};
  }
  return {};
}

// Sets ok to false for any other spelling, including different case; the float32 returned then
// means nothing, and callers read ok before the type.
DataType parseType(const std::string &text, bool &ok) {
  ok = true;
  if (text == "float16") {
    return DataType::float16;
  }
  if (text == "float32") {
    return DataType::float32;
  }
  if (text == "int32") {
    return DataType::int32;
  }
  ok = false;
  return DataType::float32;
}

// A feature the standard config declares float may be stored as either float type; integer
// features must match exactly (see readFeatures).
bool isFloat(DataType type) { return type == DataType::float16 || type == DataType::float32; }

// Emits name, shape and data_type in that order, the three members readFeature requires of each
// entry.
OrderedJson featuresToJson(const std::vector<FeatureSpec> &features) {
  OrderedJson list = OrderedJson::array();
  for (const auto &feature : features) {
    list.push_back({{"name", feature.name},
                    {"shape", feature.shape},
                    {"data_type", description(feature.dataType)}});
  }
  return list;
}

} // namespace

// The same strings readKind accepts; "unknown" is reached only by a value outside the enum.
const char *kindName(ModelKind kind) {
  switch (kind) {
  case ModelKind::mel:
    return "mel";
  case ModelKind::audioEncoder:
    return "audio_encoder";
  case ModelKind::textDecoder:
    return "text_decoder";
  }
  return "unknown";
}

// Sizes every feature from the dimensions. With the defaults (480000 samples, hop 160, 80 mels)
// the mel output is [1, 80, 1, 3000]. The encoder reads twice as many frames as it has positions:
// 1500 positions take 3000 mel frames. alignmentHeads is left empty.
ModelConfig ModelConfig::standard(ModelKind kind, const ModelDimensions &d) {
  ModelConfig config;
  config.kind = kind;
  config.dimensions = d;
  const auto h = DataType::float16;
  switch (kind) {
  case ModelKind::mel:
    config.inputs = {{"audio", {d.windowSamples}, DataType::float32}};
    config.outputs = {{"melspectrogram_features", {1, d.melCount, 1, d.melFrames()}, h}};
    break;
  case ModelKind::audioEncoder:
    config.inputs = {{"melspectrogram_features", {1, d.melCount, 1, 2 * d.audioContext}, h}};
    config.outputs = {{"encoder_output_embeds", {1, d.width, 1, d.audioContext}, h}};
    break;
  case ModelKind::textDecoder: {
    // The key and value caches stack every layer along the second axis, for example 6 layers of
    // width 512 give 3072 rows.
    const std::size_t cacheWidth = d.decoderLayers * d.width;
    config.inputs = {{"input_ids", {1}, DataType::int32},
                     {"cache_length", {1}, DataType::int32},
                     {"key_cache", {1, cacheWidth, 1, d.cacheLength}, h},
                     {"value_cache", {1, cacheWidth, 1, d.cacheLength}, h},
                     {"kv_cache_update_mask", {1, d.cacheLength}, DataType::int32},
                     {"encoder_output_embeds", {1, d.width, 1, d.audioContext}, h},
                     {"decoder_key_padding_mask", {1, d.cacheLength}, h}};
    config.outputs = {{"logits", {1, 1, d.vocabularySize}, DataType::float32},
                      {"key_cache_updates", {1, cacheWidth, 1, 1}, h},
                      {"value_cache_updates", {1, cacheWidth, 1, 1}, h},
                      {"alignment_heads_weights", {1, d.audioContext}, DataType::float32}};
    break;
  }
  }
  return config;
}

namespace {

// Reads one model.json: one reader per section, each failing with the file's name.
class ModelJsonReader {
public:
  // where_ is both the path read and the prefix of every error message.
  explicit ModelJsonReader(const std::filesystem::path &path) : where_(path.string()) {}

  // The order of steps matters. readKind records kindText_ for later messages. The dimensions must
  // pass dimensionsProblem before standard sizes features from them. Alignment heads are read
  // after the outputs, because whether alignment_heads_weights was listed decides if an empty head
  // list is an error.
  ModelConfig read() {
    const Json document = parse();
    const ModelKind kind = readKind(document);
    const ModelDimensions dimensions = readDimensions(document, kind);
    if (const std::string problem = dimensionsProblem(kind, dimensions); !problem.empty()) {
      fail(problem);
    }
    ModelConfig config = ModelConfig::standard(kind, dimensions);
    // The result keeps the file's element type for each feature, which may differ between float16
    // and float32 from what standard chose, but follows standard's order.
    config.inputs = readFeatures(document, "inputs", config.inputs, /*isOutput=*/false);
    config.outputs = readFeatures(document, "outputs", config.outputs, /*isOutput=*/true);
    if (kind == ModelKind::textDecoder) {
      config.alignmentHeads = readAlignmentHeads(document, config, dimensions);
    }
    return config;
  }

private:
  // Every content error becomes invalidModel; only an unreadable file, in parse, is reported as
  // io.
  [[noreturn]] void fail(const std::string &what) const {
    throw MLModelError(MLModelError::Code::invalidModel, where_ + ": " + what);
  }

  // The size cap is checked only after open and read succeeded, so a missing file reports io
  // rather than size.
  Json parse() const {
    const FileContents contents = FileContents::read(where_, kMaxDescriptionBytes);
    if (!contents.opened || contents.failed) {
      throw MLModelError(MLModelError::Code::io, where_ + ": cannot read the model description");
    }
    if (contents.tooLarge) {
      fail("larger than " + std::to_string(kMaxDescriptionBytes) + " bytes");
    }
    Json document;
    try {
      document = parseBoundedJson(contents.bytes);
    } catch (const Json::exception &error) {
      fail("malformed JSON: " + boundedMessage(error.what()));
    } catch (const std::length_error &error) {
      fail("malformed JSON: " + boundedMessage(error.what()));
    }
    // Every later lookup is by key, so a top-level array or scalar is refused here.
    if (!document.is_object()) {
      fail("not a JSON object");
    }
    return document;
  }

  // Not const because it records kindText_. Matching is exact and case-sensitive; an unknown value
  // is quoted through excerpt so a long or control-laden string cannot flood the message.
  ModelKind readKind(const Json &document) {
    if (!document.contains("kind") || !document["kind"].is_string()) {
      fail("missing \"kind\"");
    }
    kindText_ = document["kind"].get<std::string>();
    if (kindText_ == "mel") {
      return ModelKind::mel;
    }
    if (kindText_ == "audio_encoder") {
      return ModelKind::audioEncoder;
    }
    if (kindText_ == "text_decoder") {
      return ModelKind::textDecoder;
    }
    fail("unknown kind \"" + platform::excerpt(kindText_) +
         "\" (mel, audio_encoder or text_decoder expected)");
  }

  // Keys outside the kind's list are ignored. Each listed key must be present, a non-negative JSON
  // integer (so -1 and 80.0 are refused), non-zero, then at most its upper bound, then at least
  // its lower bound. For example n_samples 8000 passes the first three checks but fails the lower
  // bound 16000.
  ModelDimensions readDimensions(const Json &document, ModelKind kind) const {
    if (!document.contains("dimensions") || !document["dimensions"].is_object()) {
      fail("missing \"dimensions\"");
    }
    const Json &dimensionsJson = document["dimensions"];
    ModelDimensions dimensions;
    for (const auto &[key, field] : keysOf(kind)) {
      const std::size_t bound = dimensionBound(field);
      if (!dimensionsJson.contains(key)) {
        fail(std::string("missing dimension \"") + key + "\"");
      }
      const Json &value = dimensionsJson[key];
      // Zero is caught here, before the bound checks, so it gets the "positive integer" message
      // even where the lower bound is 1.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0) {
        fail(std::string("dimension \"") + key + "\" must be a positive integer, not " +
             describeJson(value));
      }
      if (value.get<std::uint64_t>() > bound) {
        fail(std::string("dimension \"") + key + "\" is " +
             std::to_string(value.get<std::uint64_t>()) + ", above the bound " +
             std::to_string(bound));
      }
      if (value.get<std::uint64_t>() < dimensionLowerBound(field)) {
        fail(std::string("dimension \"") + key + "\" is " +
             std::to_string(value.get<std::uint64_t>()) + ", below the bound " +
             std::to_string(dimensionLowerBound(field)));
      }
      // The value is at most a size_t bound, so the narrowing cast keeps it whole.
      dimensions.*field = static_cast<std::size_t>(value.get<std::uint64_t>());
    }
    return dimensions;
  }

  // Only the structure is checked here; a shape may hold any unsigned values, including 0, until
  // readFeatures compares it with the expected one.
  FeatureSpec readFeature(const Json &entry, const char *key) const {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("shape") || !entry["shape"].is_array() || !entry.contains("data_type") ||
        !entry["data_type"].is_string()) {
      fail(std::string("an entry of \"") + key + "\" needs name, shape and data_type");
    }
    FeatureSpec feature;
    feature.name = entry["name"].get<std::string>();
    for (const Json &d : entry["shape"]) {
      if (!d.is_number_unsigned()) {
        fail("feature " + feature.name + " has a malformed shape: a dimension is " +
             describeJson(d));
      }
      feature.shape.push_back(static_cast<std::size_t>(d.get<std::uint64_t>()));
    }
    bool ok = false;
    feature.dataType = parseType(entry["data_type"].get<std::string>(), ok);
    if (!ok) {
      fail("feature " + feature.name + " has unknown data_type " +
           describeJson(entry["data_type"]));
    }
    return feature;
  }

  // The features listed under `key`, checked against the kind's `expected` ones and returned in
  // their order whatever the file's order, so the networks can index them.
  std::vector<FeatureSpec> readFeatures(const Json &document, const char *key,
                                        const std::vector<FeatureSpec> &expected,
                                        bool isOutput) const {
    if (!document.contains(key) || !document[key].is_array()) {
      fail(std::string("missing \"") + key + "\" list");
    }
    const char *role = isOutput ? "output" : "input";
    std::vector<FeatureSpec> listed;
    for (const Json &entry : document[key]) {
      FeatureSpec feature = readFeature(entry, key);
      // Features are matched by name alone, then their shapes must be equal element for element.
      const auto match = std::find_if(expected.begin(), expected.end(),
                                      [&](const FeatureSpec &e) { return e.name == feature.name; });
      if (match == expected.end()) {
        fail(std::string("unexpected ") + role + " feature " + feature.name + " for kind " +
             kindText_);
      }
      if (match->shape != feature.shape) {
        fail("feature " + feature.name + " has shape " + formatShape(feature.shape) +
             ", expected " + formatShape(match->shape));
      }
      // A float expectation accepts float16 or float32; an int32 expectation accepts only int32.
      const bool typeOk = isFloat(match->dataType) ? isFloat(feature.dataType)
                                                   : feature.dataType == match->dataType;
      if (!typeOk) {
        fail("feature " + feature.name + " has data_type " + description(feature.dataType) +
             ", expected " + description(match->dataType));
      }
      // The duplicate test comes after the shape and type checks, so a repeat with a wrong shape
      // reports the shape. Since every accepted name is expected and repeats fail, listed never
      // outgrows expected.
      if (std::any_of(listed.begin(), listed.end(),
                      [&](const FeatureSpec &f) { return f.name == feature.name; })) {
        fail("feature " + feature.name + " is listed twice");
      }
      listed.push_back(std::move(feature));
    }
    // Walks the expected list so the result has standard's order whatever order the file used.
    std::vector<FeatureSpec> ordered;
    for (const auto &e : expected) {
      const auto found = std::find_if(listed.begin(), listed.end(),
                                      [&](const FeatureSpec &f) { return f.name == e.name; });
      if (found != listed.end()) {
        ordered.push_back(*found);
      } else if (!(isOutput && e.name == "alignment_heads_weights")) {
        fail(std::string("missing ") + role + " feature " + e.name);
      }
    }
    return ordered;
  }

  // The key is optional. Each element must be a two-element array of non-negative integers with
  // layer below decoder_layers and head below decoder_heads: with 6 layers and 8 heads, [5, 7]
  // passes and [6, 0] fails. The size test comes first, so pair[0] and pair[1] are read only from
  // a pair.
  std::vector<std::pair<std::size_t, std::size_t>>
  readAlignmentHeads(const Json &document, const ModelConfig &config,
                     const ModelDimensions &d) const {
    std::vector<std::pair<std::size_t, std::size_t>> result;
    if (document.contains("alignment_heads")) {
      const Json &heads = document["alignment_heads"];
      if (!heads.is_array()) {
        fail("\"alignment_heads\" must be a list of [layer, head] pairs, not " +
             describeJson(heads));
      }
      for (std::size_t i = 0; i < heads.size(); ++i) {
        const Json &pair = heads[i];
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
            !pair[1].is_number_unsigned() || pair[0].get<std::uint64_t>() >= d.decoderLayers ||
            pair[1].get<std::uint64_t>() >= d.decoderHeads) {
          fail("alignment head " + std::to_string(i) + " (" + describeJson(pair) +
               ") is not a [layer, head] pair within " + std::to_string(d.decoderLayers) +
               " layers and " + std::to_string(d.decoderHeads) + " heads");
        }
        result.emplace_back(static_cast<std::size_t>(pair[0].get<std::uint64_t>()),
                            static_cast<std::size_t>(pair[1].get<std::uint64_t>()));
      }
    }
    // Repeats are removed before the emptiness test; removing them can never empty a non-empty
    // list.
    dropRepeatedHeads(result);
    // Weights averaged over no head would be all zeros, which word timing would take as real.
    const bool reportsWeights =
        std::any_of(config.outputs.begin(), config.outputs.end(),
                    [](const FeatureSpec &f) { return f.name == "alignment_heads_weights"; });
    // Without the weights output, an empty or absent head list is accepted.
    if (reportsWeights && result.empty()) {
      fail("the output alignment_heads_weights is listed but \"alignment_heads\" names no head");
    }
    return result;
  }

  std::string where_;
  // Set by readKind before any feature is read; it appears in unexpected-feature messages.
  std::string kindText_;
};

} // namespace

// A pair is kept only when the set insertion reports it new, so [[3, 1], [4, 2], [3, 1]] becomes
// [[3, 1], [4, 2]], at O(n log n).
void dropRepeatedHeads(std::vector<std::pair<std::size_t, std::size_t>> &heads) {
  std::set<std::pair<std::size_t, std::size_t>> seen;
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  for (const auto &pair : heads) {
    if (seen.insert(pair).second) {
      kept.push_back(pair);
    }
  }
  heads = std::move(kept);
}

// Linear scan of the table; a field absent from it would get 0, which readDimensions would treat
// as refusing every value.
std::size_t dimensionBound(std::size_t ModelDimensions::*field) {
  for (const auto &bound : kDimensionBounds) {
    if (bound.field == field) {
      return bound.highest;
    }
  }
  return 0;
}

// Fields absent from the table fall back to 1, matching the "positive integer" rule.
std::size_t dimensionLowerBound(std::size_t ModelDimensions::*field) {
  for (const auto &bound : kDimensionBounds) {
    if (bound.field == field) {
      return bound.lowest;
    }
  }
  return 1;
}

namespace {

// Assumes each dimension already lies within its bounds, so every head count is at least 1 and the
// modulo never divides by zero. With the mel defaults, hop 160 ≤ 480000 samples and 400 / 2 = 200
// < 480000, so they pass. For d_model 512, 8 heads divide it while 6 heads do not.
std::string consistencyProblem(ModelKind kind, const ModelDimensions &d) {
  switch (kind) {
  case ModelKind::mel:
    if (d.hopLength > d.windowSamples || d.fftLength < 2 || d.fftLength / 2 >= d.windowSamples) {
      return "n_fft " + std::to_string(d.fftLength) + " and hop_length " +
             std::to_string(d.hopLength) + " do not fit n_samples " +
             std::to_string(d.windowSamples);
    }
    break;
  case ModelKind::audioEncoder:
    if (d.width % d.encoderHeads != 0) {
      return "d_model " + std::to_string(d.width) + " is not a multiple of " +
             "encoder_attention_heads " + std::to_string(d.encoderHeads);
    }
    break;
  case ModelKind::textDecoder:
    if (d.width % d.decoderHeads != 0) {
      return "d_model " + std::to_string(d.width) + " is not a multiple of " +
             "decoder_attention_heads " + std::to_string(d.decoderHeads);
    }
    // A cache slot past the learned positions could never be filled.
    if (d.cacheLength > d.textContext) {
      return "dimension \"kv_cache_length\" is " + std::to_string(d.cacheLength) +
             ", above the bound " + std::to_string(d.textContext) + " (\"max_target_positions\")";
    }
    break;
  }
  return {};
}

// With 32 layers of width 1280 and 448 cache positions, the key cache holds 18,350,080 elements,
// well under 2^28.
std::string featureSizeProblem(const ModelConfig &config) {
  for (const auto *features : {&config.inputs, &config.outputs}) {
    for (const auto &feature : *features) {
      std::size_t count = 1;
      for (auto d : feature.shape) {
        count *= d; // each factor is bounded above, so this cannot overflow
      }
      if (count > kMaxFeatureElements) {
        return "feature " + feature.name + " of shape " + formatShape(feature.shape) + " holds " +
               std::to_string(count) + " elements, above the bound " +
               std::to_string(kMaxFeatureElements);
      }
    }
  }
  return {};
}

// The floats one prediction of the model allocates besides its weights: its features, its
// scratch (the encoder's attention scores are queries x keys) and, for the decoder, the
// cross-attention memory of one window. Reckoned in floating point from the dimensions alone,
// so a product of bounded dimensions cannot overflow, and a little above what the networks
// ask for, so that the bound holds for them.
double workingFloats(ModelKind kind, const ModelDimensions &d) {
  // The mel frame count here is not floored, unlike melFrames(), so the estimate rounds up. The
  // encoder's peak is the larger of its stem and one layer; the decoder's memory term is keys plus
  // values of cross-attention for every layer.
  const double t = static_cast<double>(d.audioContext);
  const double w = static_cast<double>(d.width);
  const double m = static_cast<double>(d.melCount);
  const double f = static_cast<double>(d.ffnWidth);
  switch (kind) {
  case ModelKind::mel: {
    const double frames = static_cast<double>(d.windowSamples) / static_cast<double>(d.hopLength);
    const double fft = static_cast<double>(d.fftLength);
    return static_cast<double>(d.windowSamples) + fft * (fft + 2) + frames * (fft + 2) +
           4 * m * frames;
  }
  case ModelKind::audioEncoder: {
    const double stem = 2 * t * w + std::max(6 * t * m, 3 * t * w);
    const double layer = 5 * t * w + std::max(t * t, 2 * t * w) + t + t * f;
    return 2 * t * m + t * w + std::max(stem, layer) + t * w;
  }
  case ModelKind::textDecoder: {
    const double layers = static_cast<double>(d.decoderLayers);
    const double heads = static_cast<double>(d.decoderHeads);
    const double cache = static_cast<double>(d.cacheLength);
    const double memory = layers * 2 * w * t;
    return memory + t * w + 2 * heads * t + heads * cache + 8 * w + f +
           static_cast<double>(d.vocabularySize) + 4 * layers * w * cache;
  }
  }
  return 0;
}

// The dimensions of the largest published models of this family: the sizes working memory is
// judged against when it is too large.
ModelDimensions largestPublishedDimensions() {
  // Fields not set here keep the ModelDimensions defaults (480000 samples, n_fft 400, hop 160,
  // 1500 audio positions), which therefore also serve as the published sizes.
  ModelDimensions d;
  d.melCount = 128;
  d.width = 1280;
  d.encoderLayers = 32;
  d.encoderHeads = 20;
  d.decoderLayers = 32;
  d.decoderHeads = 20;
  d.ffnWidth = 5120;
  d.textContext = 448;
  d.cacheLength = 448;
  d.vocabularySize = 51866;
  return d;
}

// The dimension of `kind` that most inflates its working memory: the one whose cut to its
// published size brings the memory down the most (the first such in key order on a tie).
DimensionKey dimensionAtFault(ModelKind kind, const ModelDimensions &d) {
  const ModelDimensions published = largestPublishedDimensions();
  const std::vector<DimensionKey> keys = keysOf(kind);
  // Starts from the first key so there is always an answer, even when no single cut lowers the
  // estimate.
  DimensionKey fault = keys.front();
  // A key replaces the current one only if its cut lowers the estimate strictly, so ties keep the
  // earlier key.
  double least = workingFloats(kind, d);
  for (const DimensionKey &key : keys) {
    ModelDimensions cut = d;
    // A cut only ever lowers a field; one already at or below its published size leaves the
    // estimate unchanged.
    cut.*key.field = std::min(d.*key.field, published.*key.field);
    // A shorter hop means more frames: the published hop is a lower size, not an upper one.
    if (key.field == &ModelDimensions::hopLength) {
      // Raising hop to the published 160 is the cut here: a hop of 40 gives four times as many
      // frames.
      cut.hopLength = std::max(d.hopLength, published.hopLength);
    }
    if (const double floats = workingFloats(kind, cut); floats < least) {
      least = floats;
      fault = key;
    }
  }
  return fault;
}

std::string workingMemoryProblem(ModelKind kind, const ModelDimensions &d) {
  // Four bytes per float whatever the stored element type. For the largest published encoder (1500
  // positions, width 1280, 128 mels, ffn 5120) the estimate is 25,345,500 floats, 101,382,000
  // bytes.
  const double bytes = 4 * workingFloats(kind, d);
  if (bytes <= static_cast<double>(kMaxWorkingBytes)) {
    return {};
  }
  const auto mib = [](double count) {
    // Rounds up, so 101,382,000 bytes prints as 97 MiB and the bound as 2048.
    return std::to_string(static_cast<unsigned long long>(std::ceil(count / (1 << 20))));
  };
  const DimensionKey fault = dimensionAtFault(kind, d);
  return std::string("the ") + kindName(kind) + " would need " + mib(bytes) +
         " MiB of working memory for one prediction (most of it from " + fault.key + " " +
         std::to_string(d.*fault.field) + "), above the bound " +
         mib(static_cast<double>(kMaxWorkingBytes)) + " MiB";
}

} // namespace

// Returns the first problem found: consistency first, then feature size, then working memory. The
// feature check builds the standard config only from dimensions already found consistent.
std::string dimensionsProblem(ModelKind kind, const ModelDimensions &dimensions) {
  if (std::string problem = consistencyProblem(kind, dimensions); !problem.empty()) {
    return problem;
  }
  if (std::string problem = featureSizeProblem(ModelConfig::standard(kind, dimensions));
      !problem.empty()) {
    return problem;
  }
  return workingMemoryProblem(kind, dimensions);
}

// All validation happens in the reader; any failure throws MLModelError and no partial config
// escapes.
ModelConfig ModelConfig::load(const std::filesystem::path &modelJson) {
  return ModelJsonReader(modelJson).read();
}

// Only the kind's own dimension keys are written. alignment_heads is written for every decoder,
// even as an empty list. dump(2) indents by two spaces, and a trailing newline ends the file.
std::string ModelConfig::toJson() const {
  OrderedJson document;
  document["kind"] = kindName(kind);
  OrderedJson dims = OrderedJson::object();
  for (const auto &[key, field] : keysOf(kind)) {
    dims[key] = dimensions.*field;
  }
  document["dimensions"] = dims;
  document["inputs"] = featuresToJson(inputs);
  document["outputs"] = featuresToJson(outputs);
  if (kind == ModelKind::textDecoder) {
    OrderedJson heads = OrderedJson::array();
    for (const auto &[layer, head] : alignmentHeads) {
      // A two-element brace list whose first element is not a string becomes a JSON array, so each
      // head is written as [layer, head].
      heads.push_back({layer, head});
    }
    document["alignment_heads"] = heads;
  }
  return document.dump(2) + "\n";
}

} // namespace platform::runner
