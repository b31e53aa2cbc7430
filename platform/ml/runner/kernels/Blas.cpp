#include "platform/ml/runner/kernels/Blas.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/runner/kernels/CpuFeatures.hpp"
#include "platform/ml/runner/kernels/InstructionSet.hpp"
#include "platform/ml/runner/kernels/Parallel.hpp"
#include "platform/system/AddressSpace.hpp"
#include "platform/text/Ascii.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace platform::runner {
namespace {

constexpr const char *kLibrary = "libopenblas.so.0";
// More than the library and what it loads with it map (about 40 MiB as Debian builds it).
constexpr std::size_t kLibraryBytes = std::size_t{64} << 20;
constexpr const char *kCoreTypeVariable = "OPENBLAS_CORETYPE";
constexpr const char *kThreadsVariable = "OPENBLAS_NUM_THREADS";

// CBLAS's enumerations, as the C interface defines their values.
constexpr int kRowMajor = 101;
constexpr int kNoTrans = 111;
constexpr int kTrans = 112;

using Sgemm = void (*)(int order, int transA, int transB, int m, int n, int k, float alpha,
                       const float *a, int lda, const float *b, int ldb, float beta, float *c,
                       int ldc);
using SetThreads = void (*)(int threads);
using GetThreads = int (*)();
using CoreName = char *(*)();

struct Library {
  void *handle = nullptr;
  Sgemm sgemm = nullptr;
  SetThreads setThreads = nullptr;
  GetThreads getThreads = nullptr;
  CoreName coreName = nullptr;
};

template <class F> F entry(void *handle, const char *name) {
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    throw MLModelError(MLModelError::Code::generic,
                       std::string(kLibrary) + ": no entry point " + name);
  }
  return reinterpret_cast<F>(symbol);
}

Library open() {
  Library library;
  library.handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    const char *reason = dlerror();
    // The loader says only that it could not map the library; with no room left for it (some
    // tens of MiB), memory is what failed.
    if (!addressSpaceHasRoom(kLibraryBytes)) {
      throw std::bad_alloc();
    }
    throw MLModelError(MLModelError::Code::generic,
                       std::string("cannot load ") + kLibrary + ": " + (reason ? reason : "?"));
  }
  library.sgemm = entry<Sgemm>(library.handle, "cblas_sgemm");
  library.setThreads = entry<SetThreads>(library.handle, "openblas_set_num_threads");
  library.getThreads = entry<GetThreads>(library.handle, "openblas_get_num_threads");
  library.coreName = entry<CoreName>(library.handle, "openblas_get_corename");
  return library;
}

// True once nothing holds the library any more (another module may have linked it).
bool unloaded() {
  void *handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
    return false;
  }
  return true;
}

Library library;
BlasSetup setup;
std::once_flag loaded;

const Library &loadedLibrary() {
  loadBlas(parallelThreadCount(), BlasKernels::libraryChoice);
  return library;
}

// Puts OPENBLAS_NUM_THREADS back as it was when it goes out of scope.
class ThreadsVariableReset {
public:
  ThreadsVariableReset() {
    if (const char *value = std::getenv(kThreadsVariable)) {
      before_ = value;
    }
  }
  ThreadsVariableReset(const ThreadsVariableReset &) = delete;
  ThreadsVariableReset &operator=(const ThreadsVariableReset &) = delete;
  ~ThreadsVariableReset() {
    if (before_) {
      setenv(kThreadsVariable, before_->c_str(), 1);
    } else {
      unsetenv(kThreadsVariable);
    }
  }

private:
  std::optional<std::string> before_;
};

} // namespace

std::optional<std::size_t> userBlasThreads(const char *value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  const std::string_view text = value;
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count == 0) {
    return std::nullopt;
  }
  return count;
}

std::size_t blasThreadsWithin(std::size_t threads, std::size_t addressSpaceBytes) {
  // Each thread of the library reserves its work buffer (128 MiB as Debian builds it) and a stack
  // before it computes anything, and a malloc arena of its own where malloc gives one (64 MiB):
  // counted as 256 MiB. They may take a quarter of a limit; the rest is the model's.
  constexpr std::size_t kPerThread = std::size_t{256} << 20;
  threads = std::max<std::size_t>(1, threads);
  if (addressSpaceBytes == 0) {
    return threads;
  }
  return std::clamp<std::size_t>(addressSpaceBytes / 4 / kPerThread, 1, threads);
}

BlasVectors blasVectorsFor(InstructionSet set, const CpuFeatures &cpu) {
  BlasVectors vectors;
  vectors.avx512 = set == InstructionSet::avx512 && cpu.avx512f && cpu.avx512cd && cpu.avx512bw &&
                   cpu.avx512dq && cpu.avx512vl;
  vectors.avx2Fma = set != InstructionSet::baseline && cpu.avx2 && cpu.fma;
  return vectors;
}

std::string betterBlasCore(const char *userCoreType, const std::string &reportedCore,
                           bool hasAvx512, bool hasAvx2Fma) {
  if (userCoreType != nullptr) {
    return {};
  }
  // The library's x86 kernel families by the widest vectors their kernels use. Any other name
  // (one these lists do not know) is the library's informed choice and is kept.
  static constexpr std::array<std::string_view, 16> kPreAvx = {
      "katmai",       "coppermine", "northwood",  "prescott", "banias", "atom",
      "core2",        "penryn",     "dunnington", "nehalem",  "athlon", "opteron",
      "opteron_sse3", "barcelona",  "nano",       "bobcat"};
  // AVX or AVX2 without AVX-512: the library's choice on CPUs it knows by family rather than by
  // features (Zen 4 and 5 have AVX-512 but are run as Zen, that is Haswell's kernels).
  static constexpr std::array<std::string_view, 7> kAvxWithout512 = {
      "sandybridge", "haswell", "bulldozer", "piledriver", "steamroller", "excavator", "zen"};
  const std::string core = asciiLowercase(reportedCore);
  const auto known = [&core](const auto &names) {
    return std::find(names.begin(), names.end(), core) != names.end();
  };
  const bool preAvx = known(kPreAvx);
  if (!preAvx && !known(kAvxWithout512)) {
    return {};
  }
  if (hasAvx512) {
    return "SkylakeX";
  }
  if (hasAvx2Fma && preAvx) {
    return "Haswell";
  }
  return {};
}

const BlasSetup &loadBlas(std::size_t threads, BlasKernels kernels) {
  std::call_once(loaded, [threads, kernels] {
    // The user's count, or the runner's, never raised; under an address-space limit, lowered.
    const std::size_t wanted = userBlasThreads(std::getenv(kThreadsVariable)).value_or(threads);
    const std::size_t count = blasThreadsWithin(wanted, addressSpaceLimit());
    // The library starts its threads as it loads, before it can be told how many: under an
    // address-space limit that many may not fit, and a thread whose buffer cannot be had
    // retries for ever, so no product nor the process's exit (which joins them) would end. The
    // user's value is lowered for the load only, and put back after.
    std::optional<ThreadsVariableReset> reset;
    if (kernels == BlasKernels::bestForThisCpu && count < wanted) {
      reset.emplace();
      setenv(kThreadsVariable, std::to_string(count).c_str(), 1);
    }
    Library first = open();
    setup.detectedCore = first.coreName();
    setup.core = setup.detectedCore;
    const BlasVectors vectors = blasVectorsFor(instructionSet(), cpuFeatures());
    const std::string better =
        kernels == BlasKernels::libraryChoice
            ? std::string()
            : betterBlasCore(std::getenv(kCoreTypeVariable), setup.detectedCore, vectors.avx512,
                             vectors.avx2Fma);
    library = first;
    if (!better.empty()) {
      dlclose(first.handle);
      if (unloaded()) {
        setenv(kCoreTypeVariable, better.c_str(), 1);
        try {
          library = open();
        } catch (...) {
          unsetenv(kCoreTypeVariable);
          throw;
        }
        unsetenv(kCoreTypeVariable);
        setup.core = library.coreName();
        setup.coreChosenByRunner = true;
      } else {
        // Something else keeps the library loaded: its kernels stay as they are.
        library = open();
      }
    }
    library.setThreads(static_cast<int>(count));
    setup.threads = static_cast<std::size_t>(library.getThreads());
  });
  return setup;
}

void gemm(bool transposeA, bool transposeB, std::size_t m, std::size_t n, std::size_t k,
          float alpha, const float *a, std::size_t lda, const float *b, std::size_t ldb, float beta,
          float *c, std::size_t ldc) {
  if (m == 0 || n == 0) {
    return;
  }
  loadedLibrary().sgemm(kRowMajor, transposeA ? kTrans : kNoTrans, transposeB ? kTrans : kNoTrans,
                        static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), alpha, a,
                        static_cast<int>(lda), b, static_cast<int>(ldb), beta, c,
                        static_cast<int>(ldc));
}

} // namespace platform::runner
