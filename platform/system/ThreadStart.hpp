#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// The stack a thread started now gets when it asks for no size; 0 when it cannot be told.
std::size_t defaultThreadStackBytes();

// Why a thread could not be started: throws `error` again, or, when the
// system refused it for want of address space for the new thread's stack (std::thread says only
// "Resource temporarily unavailable", as it does for a limit on the number of threads),
// throws std::bad_alloc, as an allocation that finds no memory does. `stackBytes` is the stack a
// new thread would get; 0 for the process's default.
[[noreturn]] void rethrowThreadStartFailure(const std::system_error &error,
                                            std::size_t stackBytes = 0);

// A std::thread running `body`; std::bad_alloc when memory for it could not be had (see
// rethrowThreadStartFailure).
template <class F> std::thread startThread(F &&body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error &error) {
    rethrowThreadStartFailure(error);
  }
}

} // namespace platform
