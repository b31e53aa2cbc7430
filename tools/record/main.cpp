// record: records the default (or a chosen) input device to a 16 kHz mono WAV file for a
// number of seconds, showing the level as it goes; --list-devices lists the input devices.
//
//   record --list-devices
//   record [--device ID] [--seconds N] OUTPUT.wav
//
// Control-C stops early and keeps what was recorded; the take is written before the program ends,
// however often Control-C is pressed meanwhile. Before any audio arrived it writes nothing.

#include "DivuvovIze/Audio/AudioProcessor.hpp"
#include "platform/audio/AudioInputEngine.hpp"
#include "platform/system/BrokenPipe.hpp"
#include "platform/text/Ascii.hpp"
#include "tools/arguments/ArgumentParser.hpp"
#include "tools/record/TakeInterrupts.hpp"
#include "tools/record/TakeProgress.hpp"
#include "tools/record/TakeSession.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using murmurquill::ArgumentParser;

std::string deviceList(const std::vector<divuvovize::AudioDevice> &devices) {
  if (devices.empty()) {
    return "No input devices.\n";
  }
  std::string list;
  for (const auto &device : devices) {
    list +=
        std::to_string(device.id) + "\t" + (device.name.empty() ? "(unnamed)" : device.name) + "\n";
  }
  return list;
}

struct Arguments {
  bool listDevices = false;
  std::optional<std::string> device;
  double seconds = 5;
  std::vector<std::string> outputs;
};

ArgumentParser makeParser(Arguments &arguments) {
  ArgumentParser parser("record",
                        {"record --list-devices", "record [--device ID] [--seconds N] OUTPUT.wav"},
                        "Records an input device to a 16 kHz mono WAV file, printing the level\n"
                        "as it goes.");
  parser.positional("OUTPUT.wav",
                    "the WAV file to write, named .wav (replaced once the take is written;\n"
                    "its folder is checked before recording)");
  parser.flag("--list-devices", "list the input devices (ID and name) and exit",
              [&arguments] { arguments.listDevices = true; });
  parser.option("--device", "ID",
                "the input device to record from, by the ID --list-devices shows\n"
                "(default: the system's default input)",
                [&arguments](const std::string &value) -> std::optional<std::string> {
                  arguments.device = value;
                  return std::nullopt;
                });
  parser.option("--seconds", "N",
                "how long to record, in seconds, above 0 and up to a day (default 5)",
                [&arguments](const std::string &value) -> std::optional<std::string> {
                  char *end = nullptr;
                  const double seconds = std::strtod(value.c_str(), &end);
                  if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 24 * 3600) {
                    return "not a number of seconds above 0 and up to 86400";
                  }
                  arguments.seconds = seconds;
                  return std::nullopt;
                });
  parser.note("\"Recording\u2026\" on standard error says when the first audio arrives; the level\n"
              "bar is drawn only when standard output is a terminal.");
  parser.note("Control-C stops early and keeps what was recorded; the take is written before the\n"
              "program ends, however often Control-C is pressed meanwhile. Control-C before any\n"
              "audio arrived writes nothing (a file already there is left as it was).");
  parser.note("A take the output file no longer takes (it became a folder during the take) is\n"
              "written beside it under a numbered name, or else in the temporary folder; the\n"
              "messages say where.");
  parser.note("Exit status: 0 recorded (also when stopped early by Control-C, even before any\n"
              "audio arrived); 1 the device could not record, or stopped delivering or stopping\n"
              "(what arrived is kept), the take could not be written where asked, or standard\n"
              "output could not be written; 2 wrong command line, an unknown device or an\n"
              "output file that cannot be written.");
  return parser;
}

// The device the user named, when it is one of `devices`; else the error is printed.
std::optional<divuvovize::DeviceID>
chosenDevice(const std::string &text, const std::vector<divuvovize::AudioDevice> &devices) {
  const auto id = murmurquill::parseWholeNumber(text, 0, std::numeric_limits<std::uint32_t>::max());
  if (id && std::any_of(devices.begin(), devices.end(),
                        [&](const auto &device) { return device.id == *id; })) {
    return static_cast<divuvovize::DeviceID>(*id);
  }
  std::cerr << "record: --device " << text << ": not the ID of an input device; input devices:\n"
            << deviceList(devices);
  return std::nullopt;
}

// Why the take cannot be written to `output`, in words; nothing when it can. Checked before
// recording, so a bad path does not cost the take.
std::optional<std::string> outputProblem(const std::string &output) {
  namespace fs = std::filesystem;
  if (output.empty()) {
    return "an empty path is not a file name";
  }
  std::error_code error;
  if (fs::is_directory(output, error)) {
    return "is a directory";
  }
  const std::string extension = platform::asciiLowercase(fs::path(output).extension().string());
  if (extension != ".wav") {
    return "record writes WAV files only; give the file the extension .wav";
  }
  const fs::path parent = fs::path(output).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  const fs::file_type type = fs::status(folder, error).type();
  if (type == fs::file_type::not_found) {
    return "no such folder: " + folder;
  }
  if (type != fs::file_type::directory) {
    return error ? "cannot inspect " + folder + ": " + error.message() : "not a folder: " + folder;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot write in " + folder + ": " + std::strerror(errno);
  }
  if (::access(output.c_str(), F_OK) == 0 && ::access(output.c_str(), W_OK) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

// Control-C, caught on a thread of its own while every other thread blocks it (they are all
// started after it), and answered as `TakeInterrupts` says.
class InterruptWatch {
public:
  InterruptWatch() {
    sigset_t set = signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] { watch(); });
  }
  ~InterruptWatch() {
    finished_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
  }
  InterruptWatch(const InterruptWatch &) = delete;
  InterruptWatch &operator=(const InterruptWatch &) = delete;

  murmurquill::TakeInterrupts &interrupts() { return interrupts_; }

private:
  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }
  void watch() {
    const sigset_t set = signals();
    for (int signal = 0; sigwait(&set, &signal) == 0 && !finished_;) {
      const auto response = interrupts_.interrupt();
      if (response == murmurquill::TakeInterrupts::Response::quit) {
        std::_Exit(128 + signal);
      }
      if (response == murmurquill::TakeInterrupts::Response::endEarly) {
        // Nothing is written yet, nor buffered on standard output.
        const std::string line = murmurquill::kStoppedBeforeAnyAudio;
        [[maybe_unused]] const auto ignored = ::write(STDOUT_FILENO, line.data(), line.size());
        std::_Exit(0);
      }
      if (response == murmurquill::TakeInterrupts::Response::keepTake) {
        static constexpr char kKeeping[] =
            "\nrecord: keeping the take: it is written before the program ends\n";
        [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, kKeeping, sizeof kKeeping - 1);
      }
    }
  }

  std::atomic<bool> finished_{false};
  murmurquill::TakeInterrupts interrupts_;
  std::thread thread_;
};

// A sound server that does not answer, or an audio system that cannot start, is said as such
// rather than taken for a machine without devices.
bool audioSystemAnswers() {
  try {
    (void)platform::AudioInputSystem::shared()->devices();
  } catch (const std::exception &error) {
    std::cerr << "record: " << error.what() << "\n";
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that stops early (`| head`) makes writes fail, said or ended quietly, not a kill.
  platform::ignoreBrokenPipes();
  InterruptWatch interrupts;
  Arguments arguments;
  const ArgumentParser parser = makeParser(arguments);
  const auto outcome = parser.parse(argc, argv, arguments.outputs, std::cout, std::cerr);
  if (outcome != ArgumentParser::Outcome::run) {
    return murmurquill::exitStatus(outcome);
  }
  if (arguments.listDevices) {
    if (!audioSystemAnswers()) {
      return 1;
    }
    std::cout << deviceList(divuvovize::AudioProcessor::getAudioDevices());
    return 0;
  }
  if (arguments.outputs.size() != 1) {
    parser.refuse(arguments.outputs.empty() ? "no output file given" : "more than one output file",
                  std::cerr);
    return 2;
  }
  const std::string output = arguments.outputs.front();
  if (const auto problem = outputProblem(output)) {
    std::cerr << "record: " << output << ": " << *problem << "\n";
    return 2;
  }
  // From here on Control-C is a stop before any audio, and the device can take a while.
  interrupts.interrupts().takeAwaited();
  murmurquill::TakeProgress progress(std::cerr,
                                     ::isatty(STDOUT_FILENO) != 0 ? &std::cout : nullptr);
  progress.waiting();
  try {
    // Asked first: a sound server that does not answer lists no devices, which is not the
    // user's mistake.
    if (!audioSystemAnswers()) {
      return 1;
    }
    const auto devices = divuvovize::AudioProcessor::getAudioDevices();
    std::optional<divuvovize::DeviceID> device;
    if (arguments.device) {
      device = chosenDevice(*arguments.device, devices);
      if (!device) {
        return 2;
      }
    }
    if (!device && devices.empty()) {
      std::cerr << "record: no input device to record from\n";
      return 1;
    }
    murmurquill::TakeRequest request;
    request.output = output;
    request.seconds = arguments.seconds;
    request.device = device;
    std::error_code error;
    request.fallbackFolder = std::filesystem::temp_directory_path(error);
    // The stop still waits on the sound server, and everything that would end the process
    // normally waits for it too.
    request.abandon = [] { std::_Exit(1); };
    return murmurquill::recordTake(interrupts.interrupts(), request, progress, std::cout,
                                   std::cerr);
  } catch (const std::bad_alloc &) {
    std::cerr << "record: not enough memory to record\n";
    return 1;
  } catch (const std::exception &error) {
    std::cerr << "record: " << error.what() << "\n";
    return 1;
  }
}
