/*
 * Loads the model from a path with the chosen compute units, unloads it, and reports loaded or
 * unloaded from whether a model is held.
 */
#include "DivuvovIze/Decoding/Model/WhisperMLModel.hpp"

#include "DivuvovIze/Logging/EngineLog.hpp"
#include "platform/ml/LoadMLModel.hpp"

#include <mutex>
#include <string>

namespace divuvovize {

void WhisperMLModel::loadModel(const std::filesystem::path &url,
                               platform::MLComputeUnits computeUnits, bool prewarmMode) {
  // Static, so the runner setup is logged on the first load in the process, whichever instance
  // makes it.
  static std::once_flag reported;
  const platform::MLRunnerSetup &runner = platform::mlRunnerSetup();
  std::call_once(reported, [&] {
    enginelog::debug(
        "Model runner: " + std::to_string(runner.threads) + " threads, matrix kernels " +
        runner.matrixCore + " on " + std::to_string(runner.matrixThreads) + " threads" +
        (runner.matrixCoreChosenByRunner ? " (chosen for this CPU)" : " (the library's choice)"));
  });
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto loaded = platform::loadMLModel(url, configuration);
  // In prewarm mode the model is still loaded but then dropped, so modelState reports unloaded
  // afterwards.
  setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel() { setModel(nullptr); }

ModelState WhisperMLModel::modelState() const {
  return model() ? ModelState::loaded : ModelState::unloaded;
}

} // namespace divuvovize
