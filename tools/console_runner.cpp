// Updates the simulated modem with the real engine, in a terminal: the log as
// it comes (in UTF-8), a progress bar that follows the progress posts, and the
// verdict. Virtual time by default, so a whole update takes seconds. Faults
// given on the command line are injected by the simulated driver, counted as
// the fault sweep counts them, and told after the run with the request they
// struck; --list-requests and --stages tell the indices to aim at.
//
// The program's questions (a box in the Windows program) are printed with
// the answer --answer gives them: "Нет" without it, as a dialog that cannot
// ask answers.
//
//   lumo_console [--scenario NAME] [--image stand-in|short]
//                [--fail-at N [--error CODE]]... [--unplug-at N]
//                [--answer yes|no] [--trace FILE] [--realtime]
//                [--list | --list-requests | --stages]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console_options.h"
#include "cp1251_utf8.h"
#include "engine/flash_geometry.h"
#include "engine/image_writer.h"
#include "engine/update_procedure.h"
#include "modem/modem.h"
#include "platform/sim/sim_platform.h"
#include "platform/trace_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "ui/notification_sinks.h"
#include "update_stages.h"

// Runs one whole update against a simulated modem and then judges it from what the run left
// behind: the log kept by the dialog, the driver's list of requests and the flash contents. main
// prepares the host, lays the scenario and then the faults over it, attaches it to the platform,
// and only then starts the engine with the dialog in g_pMainDialog. Afterwards the requests are
// mapped to stages, and the listings and the fault report read both lists by the same index. The
// exit code is 0 when the log has the success line, 1 when it has not, and 2 when the run could
// not start.
extern const unsigned char EmbeddedFirmwareImage[];
extern const std::uint32_t EmbeddedFirmwareImageLength;

namespace {

// main looks for these bytes in the log as the engine sent it, before the conversion to UTF-8, so
// a match needs this literal and the engine's line to be the same byte for byte.
constexpr char kSuccessLine[] = "Модем успешно обновлен.";
constexpr int kBarWidth = 40;

// The box's button, in UTF-8 (the literal is in code page 1251, as the build makes every literal).
std::string AnswerShown(bool yes) { return Cp1251ToUtf8(yes ? "Да" : "Нет"); }

// Shows the log and the progress bar; the bar is redrawn in place on a
// terminal and printed every tenth of the way otherwise.
class ConsoleDialog : public MainDialogSink {
 public:
  ConsoleDialog(bool terminal, bool quiet, bool answerYes)
      : terminal_(terminal), quiet_(quiet), answerYes_(answerYes) {}

  void AppendLogText(const char* text) override {
    // Kept before the quiet check, because the verdict is read from the log in listing runs too.
    log_ += text;
    if (quiet_) return;
    ClearBar();
    std::string shown = Cp1251ToUtf8(text);
    std::string out;
    // Carriage returns are dropped, since a terminal would jump to the start of the line on them.
    for (char c : shown)
      if (c != '\r') out += c;
    std::fputs(out.c_str(), stdout);
    // The text must end its line here, or the bar drawn next would continue it or, on a terminal,
    // overwrite it.
    if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
    DrawBar();
  }

  void PostProgress(int kind, std::int32_t value) override {
    // A reset carries the new range in value, a set carries an absolute position, and a step
    // ignores value and adds one.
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

  // The question as a box would show it, each line indented, and its answer.
  bool AskYesNo(const char* text) override {
    ++questions_;
    if (!quiet_) {
      ClearBar();
      std::string shown;
      bool lineStart = true;
      for (char c : Cp1251ToUtf8(text)) {
        if (c == '\r') continue;
        if (lineStart && c != '\n') shown += "  ";
        shown += c;
        lineStart = c == '\n';
      }
      std::printf(">> question %d, answered \"%s\" (--answer %s):\n%s\n", questions_, AnswerShown(answerYes_).c_str(),
                  answerYes_ ? "yes" : "no", shown.c_str());
      DrawBar();
    }
    return answerYes_;
  }

  void Finish() { ClearBar(); }
  const std::string& Log() const { return log_; }
  int Questions() const { return questions_; }
  std::int32_t Position() const { return position_; }
  std::int32_t Range() const { return range_; }

 private:
  void DrawBar() {
    // Until a reset gives a positive range there is nothing to draw, and the divisions below rely
    // on this check.
    if (range_ <= 0 || quiet_) return;
    // Steps may run past the range; the bar stops at full while Position() still tells the real
    // count.
    const std::int32_t shown = position_ > range_ ? range_ : position_;
    // Multiplied in 64 bits so that a large range cannot overflow. With range 200 and position 50
    // this is 50 * 40 / 200 = 10 marks, followed by 30 dashes.
    const int filled = static_cast<int>(static_cast<long long>(shown) * kBarWidth / range_);
    if (!terminal_) {
      const int tenth = static_cast<int>(static_cast<long long>(shown) * 10 / range_);
      // With range 200, positions 20 to 39 all give tenth 1, so only the first of them prints a
      // line. The full position always gives tenth 10, and the next check keeps a full bar from
      // being printed twice in a row.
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
    // The terminal's bar has no newline, so without a flush it could stay in the buffer.
    std::fflush(stdout);
  }

  void ClearBar() {
    // Goes back to the line's start, overwrites 40 + 16 = 56 columns and returns again, so the
    // next text begins at the left edge.
    if (terminal_ && barShown_) std::fprintf(stdout, "\r%*s\r", kBarWidth + 16, "");
    barShown_ = false;
  }

  bool terminal_;
  bool quiet_;
  bool answerYes_;
  int questions_ = 0;
  bool barShown_ = false;
  // No tenth equals -1, so the first bar is printed even at position 0.
  int lastTenth_ = -1;
  std::int32_t range_ = 0;
  std::int32_t position_ = 0;
  std::string log_;
};

void PrintScenarios() {
  for (const std::string& name : sim::ScenarioNames())
    std::printf("  %-16s %s\n", name.c_str(), sim::ScenarioDescription(name).c_str());
}

// Whether the flash holds the image header and the image at 0xC50000.
bool FlashHoldsImage(const sim::Simulator& world, const std::vector<std::uint8_t>& image) {
  if (!world.modem) return false;
  const std::vector<std::uint8_t>& flash = world.modem->Flash();
  const auto length = static_cast<std::uint32_t>(image.size());
  // The address is folded into the flash array: a 16 MiB flash leaves 0xC50000 as it is, an 8 MiB
  // one turns it into 0x450000.
  const std::size_t start = 0xC50000 % flash.size();
  // Header and image must fit without wrapping round the end; this also keeps both comparisons
  // inside the array.
  if (start + 8 + length > flash.size()) return false;
  // Four fixed bytes, then the length with its lowest byte first: 0x1EB800 is stored as 00 B8 1E
  // 00.
  const std::uint8_t header[8] = {0xED, 0xAC, 0xDF, 0xBA, static_cast<std::uint8_t>(length),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 24)};
  return std::memcmp(flash.data() + start, header, 8) == 0 &&
         std::memcmp(flash.data() + start + 8, image.data(), length) == 0;
}

std::string Duration(std::uint64_t ms) {
  char text[64];
  // Each part is cut, not rounded: 83456 ms gives 1 min 23.4 s.
  std::snprintf(text, sizeof text, "%llu min %llu.%01llu s", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms / 100 % 10));
  return text;
}

std::vector<std::uint8_t> ChosenImage(ConsoleImage image) {
  if (image == ConsoleImage::Short) return sim::ShortImage();
  // The array is declared without a size, so its end comes from the separate length.
  return std::vector<std::uint8_t>(EmbeddedFirmwareImage, EmbeddedFirmwareImage + EmbeddedFirmwareImageLength);
}

const char* ImageText(ConsoleImage image) {
  return image == ConsoleImage::Short ? "the fault sweep's short image" : "the stand-in image";
}

void PrintPlannedFaults(const ConsoleOptions& options) {
  for (const FailedRequest& failure : options.failures)
    std::printf("Fault: request %llu fails with error %u\n", static_cast<unsigned long long>(failure.index),
                failure.error);
  if (options.unplug)
    std::printf("Fault: the modem is unplugged at request %llu: it and every request after it fail with %u\n",
                static_cast<unsigned long long>(options.unplugAt), sim::ERROR_DEVICE_NOT_CONNECTED_CODE);
}

// Which stage each request of the run belongs to, as the fault sweep maps its
// clean runs. A faulted run went as the clean one up to its fault, so the
// request a fault struck has the stage the sweep gives it.
sim::StageMap MapRun(const sim::Simulator& world) {
  // The geometry is read after the run, as the engine left it.
  const bool largeSectors = CurrentFlashGeometry().SectorSize > PRESERVED_BLOCK_SIZE;
  return sim::MapStages(world.driver.Requests(), largeSectors);
}

// A request as the fault sweep's --show tells it; a failed word read has no
// value to tell.
std::string Told(const sim::Request& request, sim::UpdateStage stage) {
  std::string text = sim::DescribeRequest(request, stage);
  if (request.error != 0 && request.kind == sim::RequestKind::ReadWord) {
    const std::size_t at = text.find(" value ");
    // Skips the 7 characters of " value " and puts dashes over the 8 after it, which keeps the
    // columns aligned. A description without that word stays unchanged.
    if (at != std::string::npos) text.replace(at + 7, 8, "--------");
  }
  return text;
}

std::string SectorText(const sim::StageMap& map, std::size_t index) {
  // Sector 0 in the map means that the request belongs to no particular sector, so nothing is
  // added.
  return map.sectors[index] != 0 ? " sector " + std::to_string(map.sectors[index]) : "";
}

void PrintRequests(const sim::Simulator& world, const sim::StageMap& map) {
  const std::vector<sim::Request>& requests = world.driver.Requests();
  std::printf("Requests of the run, counted from 0 as the driver receives them: %zu\n", requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::printf("%8zu %s%s", i, Told(requests[i], map.stages[i]).c_str(), SectorText(map, i).c_str());
    if (requests[i].error != 0) std::printf(" -> fail %u", requests[i].error);
    std::printf("\n");
  }
}

// One line per stretch of requests in one stage (and one sector).
void PrintStages(const sim::Simulator& world, const sim::StageMap& map) {
  const std::size_t count = world.driver.Requests().size();
  std::printf("Stages of the run, by request index counted from 0 as the driver receives them (%zu requests):\n",
              count);
  std::printf("  %8s..%-8s %8s  %s\n", "first", "last", "requests", "stage");
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first;
    while (last + 1 < count && map.stages[last + 1] == map.stages[first] && map.sectors[last + 1] == map.sectors[first])
      ++last;
    std::printf("  %8zu..%-8zu %8zu  %s%s\n", first, last, last - first + 1, sim::UpdateStageName(map.stages[first]),
                SectorText(map, first).c_str());
    first = last + 1;
  }
}

void PrintStruckRequests(const ConsoleOptions& options, const sim::Simulator& world, const sim::StageMap& map) {
  const std::vector<sim::Request>& requests = world.driver.Requests();
  for (const FailedRequest& failure : options.failures) {
    // A run can end before it reaches the index, so this is checked before either list is read.
    if (failure.index >= requests.size()) {
      std::printf("fault: request %llu was never sent (the run made %zu requests)\n",
                  static_cast<unsigned long long>(failure.index), requests.size());
      continue;
    }
    const auto at = static_cast<std::size_t>(failure.index);
    // The error shown is the one recorded with the request, not the one asked for in the options.
    std::printf("fault: request %zu failed with error %u: %s%s\n", at, requests[at].error,
                Told(requests[at], map.stages[at]).c_str(), SectorText(map, at).c_str());
  }
  if (!options.unplug) return;
  if (options.unplugAt >= requests.size()) {
    std::printf("fault: the modem was never unplugged: the run made %zu requests, fewer than %llu\n", requests.size(),
                static_cast<unsigned long long>(options.unplugAt));
    return;
  }
  const auto at = static_cast<std::size_t>(options.unplugAt);
  // With 100 requests and an unplug at 90, the count after it is 100 - 90 - 1 = 9; the check above
  // keeps this from going below zero.
  std::printf("fault: unplugged at request %zu: %s%s; it and the %zu requests after it failed with %u\n", at,
              Told(requests[at], map.stages[at]).c_str(), SectorText(map, at).c_str(), requests.size() - at - 1,
              requests[at].error);
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleOptions options;
  std::string problem;
  if (!ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc), options, problem)) {
    std::fprintf(stderr, "lumo_console: %s\n%s", problem.c_str(), CONSOLE_USAGE);
    return 2;
  }
  if (options.listScenarios) {
    PrintScenarios();
    return 0;
  }

  const std::vector<std::uint8_t> image = ChosenImage(options.image);
  sim::Simulator world;
  world.realTime = options.realTime;
  sim::SetUpStandardHost(world, image);
  if (!sim::ApplyScenario(options.scenario, world)) {
    std::fprintf(stderr, "unknown scenario \"%s\"; the scenarios are:\n", options.scenario.c_str());
    PrintScenarios();
    return 2;
  }
  ArrangeFaults(options, world.driver.Faults());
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

  const bool listing = options.listRequests || options.listStages;
  std::printf("Simulated modem, scenario \"%s\": %s\n", options.scenario.c_str(),
              sim::ScenarioDescription(options.scenario).c_str());
  std::printf("Image: %s, %zu bytes\n", ImageText(options.image), image.size());
  PrintPlannedFaults(options);
  std::printf("\n");
  ConsoleDialog dialog(isatty(fileno(stdout)) != 0, listing, options.answerYes);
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
  const sim::StageMap map = MapRun(world);
  if (options.listRequests) PrintRequests(world, map);
  if (options.listStages) PrintStages(world, map);
  const bool success = dialog.Log().find(kSuccessLine) != std::string::npos;
  std::printf("\n---\nresult %d; the log %s; the simulated flash %s the image\n", result,
              success ? "reports success" : "reports no success",
              FlashHoldsImage(world, image) ? "holds" : "does not hold");
  std::printf("progress %d/%d; %s of %s time; %llu driver requests; %.2f s of CPU\n",
              dialog.Position(), dialog.Range(), Duration(world.clock.NowMs()).c_str(),
              options.realTime ? "real" : "virtual",
              static_cast<unsigned long long>(world.driver.RequestCount()), cpuSeconds);
  if (dialog.Questions() != 0)
    std::printf("questions %d, each answered \"%s\"\n", dialog.Questions(), AnswerShown(options.answerYes).c_str());
  PrintStruckRequests(options, world, map);
  if (!options.tracePath.empty()) std::printf("trace written to %s\n", options.tracePath.c_str());
  SimPlatformAttach(nullptr);
  return success ? 0 : 1;
}
