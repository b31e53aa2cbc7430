/*
 * Supplies the shared parts of every text decoder: sizing fresh decoder inputs from the
 * conformer's model dimensions, copying each step's key, value and alignment outputs into a
 * window's arrays, making zero-filled arrays and logging inputs at debug level.
 * prepareDecoderInputs builds the caches, masks and alignment matrix that updateKVCache and
 * updateAlignmentWeights later fill one step at a time. Both copy helpers check rank, element type
 * and bounds first and copy nothing on any mismatch. The anonymous helpers copy raw elements by
 * width, so no value is ever converted in the caches.
 */
#include "DivuvovIze/Decoding/Decoder/TextDecoding.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "DivuvovIze/Logging/EngineLog.hpp"
#include "DivuvovIze/Models/WhisperError.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/VectorKernels.hpp"

namespace divuvovize {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TextDecoding::~TextDecoding() = default;

// Ignores the buffers and runs predictLogits, so every call returns fresh arrays; this meets the
// reuse contract, though a warm step still allocates.
std::optional<TextDecoderMLMultiArrayOutputType>
TextDecoding::predictLogitsReusing(const TextDecoderInputType &input,
                                   std::unique_ptr<TextDecoderStepBuffers> & /*buffers*/) {
  return predictLogits(input);
}

std::shared_ptr<DecodingInputsType>
TextDecoding::prepareDecoderInputs(const std::vector<int> &prompt) {
  // Sizes are checked in this order, so only the first missing one is named in the error.
  const auto embedDim = kvCacheEmbedDim();
  if (!embedDim) {
    throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
  }
  const auto sequenceLength = kvCacheMaxSequenceLength();
  if (!sequenceLength) {
    throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
  }
  const auto encoderOutputDim = windowSize();
  if (!encoderOutputDim) {
    throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
  }
  const int e = *embedDim;
  const int s = *sequenceLength;
  const int w = *encoderOutputDim;
  // Only position 0 is marked for update, so the first step's key and value go to cache position
  // 0.
  MLMultiArray kvCacheUpdateMask({1, s}, MLMultiArrayDataType::int32);
  kvCacheUpdateMask.data<std::int32_t>()[0] = 1;
  // Every position starts at -10000 and only position 0 is then set to 0, so only the first cache
  // position is left unmasked.
  MLMultiArray decoderKeyPaddingMask({1, s}, MLMultiArrayDataType::float16, -10000.0f);
  decoderKeyPaddingMask.data<platform::Float16>()[0] = 0;
  // Argument order is prompt, input ids [1], cache length [1], key and value caches [1, E, 1, S],
  // alignment weights [S, W], then the two masks; with E = 384, S = 224 and W = 1500 the caches
  // are [1, 384, 1, 224] and the weights [224, 1500].
  return std::make_shared<DecodingInputs>(
      prompt, makeMLMultiArray({1}, MLMultiArrayDataType::int32),
      makeMLMultiArray({1}, MLMultiArrayDataType::int32),
      makeMLMultiArray({1, e, 1, s}, MLMultiArrayDataType::float16),
      makeMLMultiArray({1, e, 1, s}, MLMultiArrayDataType::float16),
      makeMLMultiArray({s, w}, MLMultiArrayDataType::float16), std::move(kvCacheUpdateMask),
      std::move(decoderKeyPaddingMask));
}

namespace {

// Copies n positions of every channel from a [1, E, 1, n] slice into a [1, E, 1, S] cache, one
// element at a time as its type, as every decoded token does for each of its cache slices.
template <class Element>
void copyCacheElements(Element *target, const Element *source, int channels, int positions,
                       const MLMultiArray::Shape &sliceStrides,
                       const MLMultiArray::Shape &cacheStrides, int index) {
  // Strides are counted in elements, not bytes; for index 5 and one position, channel j lands at
  // cache offset j * stride1 + 5 * stride3.
  for (std::ptrdiff_t j = 0; j < channels; ++j) {
    const Element *from = source + j * sliceStrides[1];
    Element *to =
        target + j * cacheStrides[1] + static_cast<std::ptrdiff_t>(index) * cacheStrides[3];
    for (std::ptrdiff_t k = 0; k < positions; ++k) {
      to[k * cacheStrides[3]] = from[k * sliceStrides[3]];
    }
  }
}

// Dispatches on element width and copies the bits as unsigned integers of that width; fitsCache
// has already required both arrays to share one type. A null data pointer copies nothing.
void copyCacheSlice(const MLMultiArray &cache, const MLMultiArray &slice,
                    const MLMultiArray::Shape &sliceStrides, int index) {
  void *target = cache.dataPointer();
  const void *source = slice.dataPointer();
  if (target == nullptr || source == nullptr) {
    return;
  }
  // Taking the smaller width drops the slice's extra channels when it is wider than the cache.
  const int channels = std::min(cache.shape()[1], slice.shape()[1]);
  const int positions = slice.shape()[3];
  const auto &cacheStrides = cache.strides();
  switch (platform::elementSize(cache.dataType())) {
  case 1:
    copyCacheElements(static_cast<std::uint8_t *>(target),
                      static_cast<const std::uint8_t *>(source), channels, positions, sliceStrides,
                      cacheStrides, index);
    break;
  case 2:
    copyCacheElements(static_cast<std::uint16_t *>(target),
                      static_cast<const std::uint16_t *>(source), channels, positions, sliceStrides,
                      cacheStrides, index);
    break;
  case 4:
    copyCacheElements(static_cast<std::uint32_t *>(target),
                      static_cast<const std::uint32_t *>(source), channels, positions, sliceStrides,
                      cacheStrides, index);
    break;
  // Any width other than 1, 2 or 4 bytes is copied as 8-byte elements.
  default:
    copyCacheElements(static_cast<std::uint64_t *>(target),
                      static_cast<const std::uint64_t *>(source), channels, positions, sliceStrides,
                      cacheStrides, index);
    break;
  }
}

// With S = 224, one position at index 223 fits (223 + 1 <= 224), while index 224 does not.
bool fitsCache(const MLMultiArray &cache, const MLMultiArray &slice, int index) {
  return cache.shape().size() == 4 && slice.shape().size() == 4 &&
         cache.dataType() == slice.dataType() && index >= 0 &&
         index + slice.shape()[3] <= cache.shape()[3];
}

// Half and single floats are read directly; any other type goes through the array's generic value
// accessor.
float elementAsFloat(const MLMultiArray &array, int offset) {
  switch (array.dataType()) {
  case MLMultiArrayDataType::float16:
    return static_cast<float>(array.data<platform::Float16>()[offset]);
  case MLMultiArrayDataType::float32:
    return array.data<float>()[offset];
  default:
    return static_cast<float>(array.value(offset));
  }
}

} // namespace

void TextDecoding::updateKVCache(const MLMultiArray &keyTensor, const MLMultiArray &keySlice,
                                 const MLMultiArray &valueTensor, const MLMultiArray &valueSlice,
                                 int insertAtIndex) {
  // The value slice is read with the key slice's strides: the model writes both alike.
  if (!fitsCache(keyTensor, keySlice, insertAtIndex) ||
      !fitsCache(valueTensor, valueSlice, insertAtIndex) ||
      valueSlice.shape() != keySlice.shape()) {
    // A failed check on either pair leaves both caches untouched, so keys and values never fall
    // out of step.
    return;
  }
  copyCacheSlice(keyTensor, keySlice, keySlice.strides(), insertAtIndex);
  copyCacheSlice(valueTensor, valueSlice, keySlice.strides(), insertAtIndex);
}

void TextDecoding::updateAlignmentWeights(const MLMultiArray &alignmentTensor,
                                          const MLMultiArray &alignmentSlice, int insertAtIndex) {
  // The row written is index + 1, so it must be below the row count: with 224 rows, index 222
  // writes row 223 and index 223 is rejected. The target must be float16; the slice's type picks
  // the copy path below.
  if (alignmentTensor.shape().size() != 2 || alignmentSlice.shape().size() != 2 ||
      insertAtIndex < 0 || insertAtIndex + 1 >= alignmentTensor.shape()[0] ||
      alignmentTensor.dataType() != MLMultiArrayDataType::float16) {
    return;
  }
  const int columns = std::min(alignmentTensor.shape()[1], alignmentSlice.shape()[1]);
  const auto &strides = alignmentTensor.strides();
  const auto &sliceStrides = alignmentSlice.strides();
  auto *target = alignmentTensor.data<platform::Float16>() + (insertAtIndex + 1) * strides[0];
  if (alignmentSlice.dataType() == MLMultiArrayDataType::float16) {
    const auto *source = alignmentSlice.data<platform::Float16>();
    for (int i = 0; i < columns; ++i) {
      target[i * strides[1]] = source[i * sliceStrides[1]];
    }
  } else if (alignmentSlice.dataType() == MLMultiArrayDataType::float32 && strides[1] == 1 &&
             sliceStrides[1] == 1) {
    // A whole row each token: narrowed on the vector units, not one software conversion each.
    platform::runner::narrowToHalf(alignmentSlice.data<float>(),
                                   reinterpret_cast<std::uint16_t *>(target),
                                   static_cast<std::size_t>(columns));
  } else {
    // Any other slice type or non-unit stride is converted one element at a time through float.
    for (int i = 0; i < columns; ++i) {
      target[i * strides[1]] =
          static_cast<platform::Float16>(elementAsFloat(alignmentSlice, i * sliceStrides[1]));
    }
  }
}

// Float16 arrays get an explicit half-precision zero as their fill; other types take the
// constructor's own fill.
MLMultiArray makeMLMultiArray(const MLMultiArray::Shape &shape, MLMultiArrayDataType dataType) {
  if (dataType == MLMultiArrayDataType::float16) {
    return MLMultiArray(shape, dataType, platform::Float16(0));
  }
  return MLMultiArray(shape, dataType);
}

void debugDecoderInputs(DecodingInputs &inputs, int tokenIndex) {
  if (!enginelog::debugEnabled()) {
    return;
  }
  // Offsets outside the array read as 0, so short arrays still print a full row.
  const auto at = [](const MLMultiArray &array, long offset) -> float {
    if (offset < 0 || offset >= array.count()) {
      return 0;
    }
    return elementAsFloat(array, static_cast<int>(offset));
  };
  enginelog::debug("--------------- DECODER INPUTS DEBUG ---------------");
  char line[160];
  std::snprintf(line, sizeof line, "Cache Length: %2.0f Input Token: %4.0f",
                static_cast<double>(at(inputs.cacheLength(), 0)),
                static_cast<double>(at(inputs.inputIds(), 0)));
  enginelog::debug(std::string(line));
  enginelog::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
  // With tokenIndex 10 this logs 14 rows; a negative index logs 4 and the count never exceeds 224.
  const int end = std::min(std::max(tokenIndex, 0) + 4, 224);
  for (int p = 0; p < end; ++p) {
    // The alignment column reads offset p * 1500, which is the first entry of row p only when rows
    // are 1500 wide.
    std::snprintf(line, sizeof line, "%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d",
                  static_cast<double>(at(inputs.keyCache(), p)),
                  static_cast<double>(at(inputs.valueCache(), p)),
                  static_cast<double>(at(inputs.alignmentWeights(), static_cast<long>(p) * 1500)),
                  static_cast<double>(at(inputs.kvCacheUpdateMask(), p)),
                  static_cast<double>(at(inputs.decoderKeyPaddingMask(), p)), p);
    enginelog::debug(std::string(line));
  }
}

} // namespace divuvovize
