#include "tools/record/TakeSession.hpp"

#include "platform/system/OutputFlush.hpp"
#include "tools/record/TakeInterrupts.hpp"
#include "tools/record/TakeProgress.hpp"
#include "tools/record/TakeRecorder.hpp"
#include "tools/record/TakeWriter.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace murmurquill {

const char *const kStoppedBeforeAnyAudio =
    "Stopped by Control-C before any audio arrived; nothing was written.\n";

namespace {

// Writes the take where it can and says where; 1 when it is not where it was asked or `out` did
// not take the line naming it, else 0.
int keepTake(const std::filesystem::path &output, const std::filesystem::path &fallback,
             const std::vector<float> &samples, std::ostream &out, std::ostream &err) {
  const WrittenTake written = writeTake(output, samples, fallback);
  for (const std::string &refusal : written.refusals) {
    err << "record: cannot write the take to " << refusal << "\n";
  }
  if (written.path.empty()) {
    err << "record: the take is lost: no place tried took it\n";
    return 1;
  }
  const double kept = static_cast<double>(samples.size()) / 16000.0;
  out << "Wrote " << samples.size() << " samples (" << kept << " s) to " << written.path.string()
      << "\n";
  // Flushed before anything goes to standard error, which flushes standard output first.
  const bool reported = platform::flushOutput(out, "record", "the name of the take's file", err);
  if (written.path != output) {
    err << "record: the take is in " << written.path.string() << " instead of " << output.string()
        << "\n";
  }
  return reported && written.path == output ? 0 : 1;
}

} // namespace

int recordTake(TakeInterrupts &interrupts, const TakeRequest &request, TakeProgress &progress,
               std::ostream &out, std::ostream &err) {
  const auto wanted = static_cast<std::size_t>(request.seconds * 16000);
  const auto shared = std::make_shared<TakeRecorder>(request.input, wanted);
  TakeRecorder &recorder = *shared;
  interrupts.takeStarted(shared);
  // The progress outlives the recorder's callbacks: it is the caller's, and a device that does
  // not stop ends the program through `abandon` before the caller goes.
  recorder.start(request.device,
                 [&progress](const std::vector<float> &buffer) { progress.buffer(buffer); });
  const auto ending =
      recorder.waitForEnd(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(request.seconds)) +
                          request.deliveryGrace);
  const bool stopped = recorder.stop(request.stopBound);
  progress.finish();
  const auto samples = recorder.samples();
  int status = 0;
  if (ending == TakeEnding::interrupted && samples.empty()) {
    // Nothing was recorded: an empty file would only replace one that was there.
    out << kStoppedBeforeAnyAudio;
    status = platform::flushOutput(out, "record", "the end of the take", err) ? 0 : 1;
  } else {
    status = keepTake(request.output, request.fallbackFolder, samples, out, err);
  }
  interrupts.takeWritten();
  const double kept = static_cast<double>(samples.size()) / 16000.0;
  if (ending == TakeEnding::interrupted && !samples.empty()) {
    out << "Stopped by Control-C after " << kept << " s of " << request.seconds << " s.\n";
  } else if (ending == TakeEnding::stalled) {
    err << "record: the device stopped delivering audio after " << kept << " s of "
        << request.seconds << " s; the partial take is kept\n";
    status = 1;
  }
  out.flush();
  if (!stopped) {
    err << "record: the device did not stop within "
        << std::chrono::duration_cast<std::chrono::seconds>(request.stopBound).count()
        << " s; leaving it\n";
    err.flush();
    if (request.abandon) {
      request.abandon();
    }
  }
  return status;
}

} // namespace murmurquill
