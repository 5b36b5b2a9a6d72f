// Updates the simulated modem with the real engine, in a terminal: the log as
// it comes (in UTF-8), a progress bar that follows the progress posts, and the
// verdict. Virtual time by default, so a whole update takes seconds.
//
//   lumo_console [--scenario NAME] [--trace FILE] [--realtime] [--list]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cp1251_utf8.h"
#include "engine/update_procedure.h"
#include "modem/modem.h"
#include "platform/sim/sim_platform.h"
#include "platform/trace_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "ui/notification_sinks.h"

extern const unsigned char EmbeddedFirmwareImage[];
extern const std::uint32_t EmbeddedFirmwareImageLength;

namespace {

constexpr char kSuccessLine[] = "Модем успешно обновлен.";
constexpr int kBarWidth = 40;

// Shows the log and the progress bar; the bar is redrawn in place on a
// terminal and printed every tenth of the way otherwise.
class ConsoleDialog : public MainDialogSink {
 public:
  explicit ConsoleDialog(bool terminal) : terminal_(terminal) {}

  void AppendLogText(const char* text) override {
    log_ += text;
    ClearBar();
    std::string shown = Cp1251ToUtf8(text);
    std::string out;
    for (char c : shown)
      if (c != '\r') out += c;
    std::fputs(out.c_str(), stdout);
    if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
    DrawBar();
  }

  void PostProgress(int kind, std::int32_t value) override {
    if (kind == PROGRESS_RESET) {
      range_ = value;
      position_ = 0;
    } else if (kind == PROGRESS_SET) {
      position_ = value;
    } else if (kind == PROGRESS_STEP) {
      ++position_;
    }
    DrawBar();
  }

  void Finish() { ClearBar(); }
  const std::string& Log() const { return log_; }
  std::int32_t Position() const { return position_; }
  std::int32_t Range() const { return range_; }

 private:
  void DrawBar() {
    if (range_ <= 0) return;
    const std::int32_t shown = position_ > range_ ? range_ : position_;
    const int filled = static_cast<int>(static_cast<long long>(shown) * kBarWidth / range_);
    if (!terminal_) {
      const int tenth = static_cast<int>(static_cast<long long>(shown) * 10 / range_);
      if (tenth == lastTenth_ && shown != range_) return;
      if (shown == range_ && lastTenth_ == 10) return;
      lastTenth_ = tenth;
    }
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                      std::to_string(shown) + "/" + std::to_string(range_);
    if (terminal_) {
      std::fprintf(stdout, "\r%s", bar.c_str());
      barShown_ = true;
    } else {
      std::fprintf(stdout, "%s\n", bar.c_str());
    }
    std::fflush(stdout);
  }

  void ClearBar() {
    if (terminal_ && barShown_) std::fprintf(stdout, "\r%*s\r", kBarWidth + 16, "");
    barShown_ = false;
  }

  bool terminal_;
  bool barShown_ = false;
  int lastTenth_ = -1;
  std::int32_t range_ = 0;
  std::int32_t position_ = 0;
  std::string log_;
};

struct Options {
  std::string scenario = "success";
  std::string tracePath;
  bool realTime = false;
  bool list = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) {
      options.scenario = argv[++i];
    } else if (arg == "--trace" && i + 1 < argc) {
      options.tracePath = argv[++i];
    } else if (arg == "--realtime") {
      options.realTime = true;
    } else if (arg == "--list") {
      options.list = true;
    } else {
      return false;
    }
  }
  return true;
}

void PrintScenarios() {
  for (const std::string& name : sim::ScenarioNames())
    std::printf("  %-16s %s\n", name.c_str(), sim::ScenarioDescription(name).c_str());
}

// Whether the flash holds the image header and the image at 0xC50000.
bool FlashHoldsImage(const sim::Simulator& world) {
  if (!world.modem) return false;
  const std::vector<std::uint8_t>& flash = world.modem->Flash();
  const std::uint32_t length = EmbeddedFirmwareImageLength;
  const std::size_t start = 0xC50000 % flash.size();
  if (start + 8 + length > flash.size()) return false;
  const std::uint8_t header[8] = {0xED, 0xAC, 0xDF, 0xBA, static_cast<std::uint8_t>(length),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 24)};
  return std::memcmp(flash.data() + start, header, 8) == 0 &&
         std::memcmp(flash.data() + start + 8, EmbeddedFirmwareImage, length) == 0;
}

std::string Duration(std::uint64_t ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu min %llu.%01llu s", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms / 100 % 10));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--scenario NAME] [--trace FILE] [--realtime] [--list]\n", argv[0]);
    return 2;
  }
  if (options.list) {
    PrintScenarios();
    return 0;
  }

  sim::Simulator world;
  world.realTime = options.realTime;
  sim::SetUpStandardHost(world, std::vector<std::uint8_t>(EmbeddedFirmwareImage,
                                                          EmbeddedFirmwareImage + EmbeddedFirmwareImageLength));
  if (!sim::ApplyScenario(options.scenario, world)) {
    std::fprintf(stderr, "unknown scenario \"%s\"; the scenarios are:\n", options.scenario.c_str());
    PrintScenarios();
    return 2;
  }
  SimPlatformAttach(&world);

  std::FILE* trace = nullptr;
  if (!options.tracePath.empty()) {
    trace = std::fopen(options.tracePath.c_str(), "w");
    if (trace == nullptr) {
      std::perror(options.tracePath.c_str());
      return 2;
    }
    TracePlatformInstall(TraceToFile, trace);
  }

  std::printf("Simulated modem, scenario \"%s\": %s\n\n", options.scenario.c_str(),
              sim::ScenarioDescription(options.scenario).c_str());
  ConsoleDialog dialog(isatty(fileno(stdout)) != 0);
  g_pMainDialog = &dialog;
  const std::clock_t cpuStart = std::clock();
  const int result = RunUpdate();
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  g_pMainDialog = nullptr;
  dialog.Finish();

  if (trace != nullptr) {
    TracePlatformRemove();
    std::fclose(trace);
  }
  const bool success = dialog.Log().find(kSuccessLine) != std::string::npos;
  std::printf("\n---\nresult %d; the log %s; the simulated flash %s the image\n", result,
              success ? "reports success" : "reports no success",
              FlashHoldsImage(world) ? "holds" : "does not hold");
  std::printf("progress %d/%d; %s of %s time; %llu driver requests; %.2f s of CPU\n",
              dialog.Position(), dialog.Range(), Duration(world.clock.NowMs()).c_str(),
              options.realTime ? "real" : "virtual",
              static_cast<unsigned long long>(world.driver.RequestCount()), cpuSeconds);
  if (!options.tracePath.empty()) std::printf("trace written to %s\n", options.tracePath.c_str());
  SimPlatformAttach(nullptr);
  return success ? 0 : 1;
}
