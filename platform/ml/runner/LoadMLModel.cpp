/*
 * Starts the CPU runner at most once and hands each model folder to the model class its
 * description names. startMLRunner and mlRunnerSetup share the static setup in startRunner, so the
 * first call fixes the thread count and kernel choice and later calls return that result whatever
 * their arguments. loadMLModel calls mlRunnerSetup first, so a model never loads before the runner
 * has started.
 */
#include "platform/ml/LoadMLModel.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/AudioEncoderModel.hpp"
#include "platform/ml/runner/MelSpectrogramModel.hpp"
#include "platform/ml/runner/TextDecoderModel.hpp"
#include "platform/ml/runner/kernels/Blas.hpp"
#include "platform/ml/runner/kernels/Parallel.hpp"
#include "platform/ml/runner/kernels/ThreadReservations.hpp"

#include <mutex>

namespace platform {

namespace {

const MLRunnerSetup &startRunner(std::size_t threads, runner::BlasKernels kernels) {
  static std::mutex mutex;
  static std::unique_ptr<MLRunnerSetup> setup;
  std::lock_guard lock(mutex);
  // If loadBlas throws, setup stays empty and the next call starts over.
  if (!setup) {
    // Before the first of the runner's threads, and the library's, start.
    runner::reserveThreadsWithinTheAddressSpace();
    // The pool is sized first so the BLAS library gets the same count.
    runner::setParallelThreadCount(threads);
    // The count is read back instead of using `threads`, because 0 asks for one thread per
    // hardware thread.
    const std::size_t count = runner::parallelThreadCount();
    const runner::BlasSetup &blas = runner::loadBlas(count, kernels);
    setup = std::make_unique<MLRunnerSetup>(
        MLRunnerSetup{count, blas.threads, blas.core, blas.coreChosenByRunner});
  }
  return *setup;
}

} // namespace

const MLRunnerSetup &startMLRunner(std::size_t threads) {
  return startRunner(threads, runner::BlasKernels::bestForThisCpu);
}

const MLRunnerSetup &mlRunnerSetup() { return startRunner(0, runner::BlasKernels::libraryChoice); }

std::shared_ptr<MLModel> loadMLModel(const std::filesystem::path &folder,
                                     const MLModelConfiguration & /*configuration*/) {
  mlRunnerSetup();
  std::error_code error;
  // With the error_code overload, a path that cannot be examined counts as no folder instead of
  // throwing filesystem_error.
  if (!std::filesystem::is_directory(folder, error)) {
    throw MLModelError(MLModelError::Code::io, folder.string() + ": no such model folder");
  }
  runner::ModelConfig config = runner::ModelConfig::load(folder / "model.json");
  switch (config.kind) {
  case runner::ModelKind::mel:
    return std::make_shared<runner::MelSpectrogramModel>(folder, std::move(config));
  case runner::ModelKind::audioEncoder:
    return std::make_shared<runner::AudioEncoderModel>(folder, std::move(config));
  case runner::ModelKind::textDecoder:
    return std::make_shared<runner::TextDecoderModel>(folder, std::move(config));
  }
  // Reached only for a kind outside the listed enumerators, since every case returns.
  throw MLModelError(MLModelError::Code::invalidModel, folder.string() + ": unknown model kind");
}

} // namespace platform
