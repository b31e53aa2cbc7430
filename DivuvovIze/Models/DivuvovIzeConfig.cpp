/*
 * Builds the configuration by moving each owned argument into its field; computeOptions and the
 * flags and level are copied.
 */
#include "DivuvovIze/Models/DivuvovIzeConfig.hpp"

namespace divuvovize {

DivuvovIzeConfig::DivuvovIzeConfig() = default;

// Arguments has no importWaiting, so this constructor leaves that callback empty; a caller sets it
// on the object afterwards.
DivuvovIzeConfig::DivuvovIzeConfig(Arguments a)
    : model(std::move(a.model)), downloadBase(std::move(a.downloadBase)),
      modelRepo(std::move(a.modelRepo)), modelToken(std::move(a.modelToken)),
      modelEndpoint(std::move(a.modelEndpoint)), modelFolder(std::move(a.modelFolder)),
      tokenizerFolder(std::move(a.tokenizerFolder)), computeOptions(a.computeOptions),
      audioInputConfig(std::move(a.audioInputConfig)), audioProcessor(std::move(a.audioProcessor)),
      featureExtractor(std::move(a.featureExtractor)), audioEncoder(std::move(a.audioEncoder)),
      textDecoder(std::move(a.textDecoder)), logitsFilters(std::move(a.logitsFilters)),
      segmentSeeker(std::move(a.segmentSeeker)),
      voiceActivityDetector(std::move(a.voiceActivityDetector)), verbose(a.verbose),
      logLevel(a.logLevel), prewarm(a.prewarm), load(a.load), download(a.download),
      useBackgroundDownloadSession(a.useBackgroundDownloadSession) {}

} // namespace divuvovize
