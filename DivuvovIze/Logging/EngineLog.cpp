/*
 * Forwards each engine log call to the shared leveled logger, copying the view into a string
 * because that logger takes strings.
 */
#include "DivuvovIze/Logging/EngineLog.hpp"

#include <string>

#include "DeduveCore/Support/Logging.hpp"

namespace divuvovize::enginelog {

void debug(std::string_view message) { deduve::Logging::debug(std::string(message)); }
void info(std::string_view message) { deduve::Logging::info(std::string(message)); }
void error(std::string_view message) { deduve::Logging::error(std::string(message)); }
// Asks about the debug level only, unlike enabled(), which asks whether any level is on.
bool debugEnabled() { return deduve::Logging::isLoggingEnabled(deduve::Logging::LogLevel::debug); }
bool enabled() { return deduve::Logging::isLoggingEnabled(); }
void memoryUsage(std::string_view message) {
  deduve::Logging::logCurrentMemoryUsage(std::string(message));
}

} // namespace divuvovize::enginelog
