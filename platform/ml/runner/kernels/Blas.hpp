#pragma once

#include "platform/ml/runner/kernels/CpuFeatures.hpp"
#include "platform/ml/runner/kernels/InstructionSet.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace platform::runner {

// Thin, row-major wrappers over the BLAS library so no header outside this file depends on it.
// All matrices are float32, row-major, with explicit leading dimensions (elements per row).
// These may use the BLAS library's own threads: call them from outside parallelFor.

// What loadBlas settled.
struct BlasSetup {
  std::string core;         // the kernel family the library runs ("Haswell", "SkylakeX", ...)
  std::string detectedCore; // what the library chose on its own first load
  bool coreChosenByRunner = false; // the runner reloaded it with a better core for this CPU
  std::size_t threads = 0;         // the library's thread count
};

// Which kernels loadBlas lets the library run.
enum class BlasKernels {
  // As the library detects them; the environment is left alone, so any thread may load it.
  libraryChoice,
  // Reloaded with better ones for this CPU where the rules below say so. Sets an environment
  // variable for the reload: only at start-up, before other threads read the environment.
  bestForThisCpu,
};

// The vectors the library's kernels may be raised to: those of `set`, the instruction set the
// runner's kernels take (InstructionSet.hpp), as far as the CPU has them. AVX-512 asks for F, CD,
// BW, DQ and VL, AVX2 for AVX2 and FMA.
struct BlasVectors {
  bool avx512 = false;
  bool avx2Fma = false;
};
BlasVectors blasVectorsFor(InstructionSet set, const CpuFeatures &cpu);

// Loads the BLAS library (OpenBLAS, libopenblas.so.0) at run time and sizes its thread pool to
// the user's OPENBLAS_NUM_THREADS when it is set (userBlasThreads), else to `threads`. With
// BlasKernels::bestForThisCpu, when OPENBLAS_CORETYPE is unset and the library reports a core
// without AVX-512 kernels (an AVX or older family) while blasVectorsFor(instructionSet(),
// cpuFeatures()) allows AVX-512, or a core older than AVX while it allows AVX2 and FMA, the library
// is unloaded and loaded again with SkylakeX or Haswell kernels (the variable is set for that load
// only): an instruction set forced before the library loads bounds what the runner raises it to, as
// it bounds every other kernel (the library's own choice stands). Under an address-space limit the
// library gets blasThreadsWithin's count of those, and with bestForThisCpu starts no more threads
// as it loads (OPENBLAS_NUM_THREADS is lowered for the load and then put back). A thread count or
// core the user or system set is never raised or replaced, and a core the library reports that
// these rules do not name is kept. Runs once per process: later calls return the first result,
// whatever they ask. Throws MLModelError when the library or one of its entry points cannot be
// found.
const BlasSetup &loadBlas(std::size_t threads, BlasKernels kernels = BlasKernels::bestForThisCpu);

// The thread count OPENBLAS_NUM_THREADS (`value`, null when unset) asks for: a whole number
// above 0, as the library reads it; nothing when it asks for none.
std::optional<std::size_t> userBlasThreads(const char *value);

// The library's thread count for `threads` wanted under an address-space limit of
// `addressSpaceBytes` (0: none): each of its threads reserves hundreds of MiB before it computes,
// and one that cannot have them hangs, so they take at most a quarter of a limit; at least 1.
std::size_t blasThreadsWithin(std::size_t threads, std::size_t addressSpaceBytes);

// The core choice alone, for testing. `userCoreType` is OPENBLAS_CORETYPE (null when unset);
// returns the core to reload with, or an empty string to keep the library's choice.
std::string betterBlasCore(const char *userCoreType, const std::string &reportedCore,
                           bool hasAvx512, bool hasAvx2Fma);

// C[m x n] = alpha * op(A) * op(B) + beta * C, op(X) = X or its transpose. Loads the library
// with the library's own kernels and parallelThreadCount() threads if nothing loaded it yet.
void gemm(bool transposeA, bool transposeB, std::size_t m, std::size_t n, std::size_t k,
          float alpha, const float *a, std::size_t lda, const float *b, std::size_t ldb, float beta,
          float *c, std::size_t ldc);

} // namespace platform::runner
