#include "app/DesktopApp.hpp"
#include "app/ScenarioRunner.hpp"
#include "platform/ml/LoadMLModel.hpp"
#include "platform/system/BrokenPipe.hpp"
#include "platform/system/OutputFlush.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr const char *kUsage =
    "Usage: murmurquill [--model-folder DIR]\n"
    "       murmurquill --scenario FILE [--model-folder DIR]\n"
    "       murmurquill --version\n"
    "\n"
    "Without --scenario, runs the app on the X11 desktop session (DISPLAY): hold the\n"
    "push-to-talk key, speak, release, and the text is typed where the cursor is.\n"
    "--scenario FILE runs the dictation controller without a desktop, on virtual time, with\n"
    "the speech engine, and prints its log lines and then each text typed at the cursor.\n"
    "--model-folder DIR uses that model folder instead of downloading the model.\n"
    "\n"
    "Scenario lines ('#' starts a comment; SECONDS of virtual time from launch, 0 to 86400,\n"
    "never decreasing):\n"
    "  field \"TEXT\"               the focused text field holds TEXT, caret at the end\n"
    "  at SECONDS keydown         the push-to-talk key (Right Alt, or as chosen) goes down\n"
    "  at SECONDS keyup           ... and up\n"
    "  at SECONDS audio PATH      a WAV file reaches the microphone (PATH relative to FILE)\n"
    "  at SECONDS load-finishes   the model load runs only now (without it: at launch)\n"
    "  at SECONDS refine          the refine chord (Ctrl+Super+R) is pressed\n"
    "  at SECONDS permission NAME granted|denied\n"
    "                             the user changes a permission and comes back to the app;\n"
    "                             NAME: microphone, accessibility or input-monitoring\n"
    "  at SECONDS key NAME        the push-to-talk key becomes NAME: rightOption,\n"
    "                             rightCommand or leftOption\n"
    "\n"
    "Output lines besides the log:\n"
    "  HUD: MODE                  the HUD's mode changed: hidden, recording, transcribing,\n"
    "                             notReady, micDenied, micMissing, injectionDenied or\n"
    "                             ready (KEY)\n"
    "  Refined: TEXT              the refine panel's answer\n"
    "  Typed: TEXT                after the run, each text typed at the cursor, in order\n"
    "  Field: TEXT                after the run, the field's final text (when a field is set)\n";

int usageError(const std::string &message) {
  std::fprintf(stderr, "murmurquill: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// What a scenario prints: its log lines as they come, then the texts typed. Each line is flushed,
// so a full disk or a closed pipe is said with its reason at the first line it refuses; the
// rest is dropped (a failed stream takes nothing more) and the run ends with status 1.
// Thread-safe, as a log sink must be.
class ScenarioOutput {
public:
  void line(const std::string &text) {
    std::lock_guard lock(mutex_);
    if (failed_) {
      return;
    }
    std::cout << text << "\n";
    failed_ = !platform::flushOutput(std::cout, "murmurquill", "the scenario's output", std::cerr);
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

private:
  std::mutex mutex_;
  bool failed_ = false;
};

int runScenario(const std::string &scenario, const std::optional<std::string> &modelFolder) {
  const auto output = std::make_shared<ScenarioOutput>();
  try {
    murmurquill::ScenarioRunner::Options options;
    options.scenario = scenario;
    if (modelFolder) {
      options.modelFolder = *modelFolder;
    }
    options.log = [output](const std::string &line) { output->line(line); };
    const auto result = murmurquill::ScenarioRunner::run(options);
    for (const std::string &text : result.typed) {
      output->line("Typed: " + text);
    }
    if (result.field) {
      output->line("Field: " + *result.field);
    }
  } catch (const std::exception &error) {
    std::cout.flush();
    std::cerr << "murmurquill: " << error.what() << "\n";
    return 1;
  }
  return output->failed() ? 1 : 0;
}

// Prints `text` (the help or the version) and says whether standard output took it.
int printed(const char *text, const char *what) {
  std::cout << text;
  return platform::flushOutput(std::cout, "murmurquill", what, std::cerr) ? 0 : 1;
}

int runDesktop(int argc, char **argv, const std::optional<std::string> &modelFolder) {
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
      std::fprintf(stderr, "murmurquill: this is a Wayland session without an X server "
                           "(WAYLAND_DISPLAY is set, DISPLAY is not), which is not supported: "
                           "the push-to-talk key, typing at the cursor and the windows need X11 "
                           "(XWayland)\n");
    } else {
      std::fprintf(stderr, "murmurquill: needs a desktop session (DISPLAY is not set); run "
                           "headless with: murmurquill --scenario FILE [--model-folder DIR]\n");
    }
    return 1;
  }
  try {
    murmurquill::DesktopApp::Options options;
    if (modelFolder) {
      options.modelFolder = *modelFolder;
    }
    options.arguments.assign(argv, argv + argc);
    options.version = MQ_VERSION;
    murmurquill::DesktopApp::run(options);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "murmurquill: %s\n", error.what());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that stops early (`| head`) makes writes fail, said or ended quietly, not a kill.
  platform::ignoreBrokenPipes();
  // The model runner picks its matrix kernels while this is the only thread. A BLAS library
  // that cannot be loaded fails again where the first model loads, which reports it.
  try {
    platform::startMLRunner();
  } catch (const std::exception &) {
  }
  std::optional<std::string> scenario;
  std::optional<std::string> modelFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--version") {
      return printed("Murmurquill " MQ_VERSION "\n", "the version");
    }
    if (flag == "--help" || flag == "-h") {
      return printed(kUsage, "the help");
    }
    if ((flag == "--scenario" || flag == "--model-folder") && i + 1 < argc) {
      (flag == "--scenario" ? scenario : modelFolder) = argv[++i];
      continue;
    }
    return usageError("unknown or incomplete option '" + flag + "'");
  }
  if (!scenario) {
    return runDesktop(argc, argv, modelFolder);
  }
  return runScenario(*scenario, modelFolder);
}
