// The update from its first progress post to its last clean-up: the order of
// the stages, and which stages and clean-ups follow each failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/agent_download.h"
#include "engine/update_procedure.h"
#include "host/firmware_package.h"
#include "model_fixture.h"
#include "platform/trace_platform.h"
#include "scenarios.h"
#include "simulator.h"

namespace {

using Lines = std::vector<std::string>;

constexpr char kService[] = "Lumo Access Service (Modems)";

const std::string kUpdating = "Обновление модема...\r\n";
const std::string kChecking = "Проверка обновления...\r\n";
const std::string kUpdated = "Модем успешно обновлен.\r\n";
const std::string kReplug =
    "Внимание! Чтобы программа Lumo Access снова обнаружила модем и обеспечила подключение к "
    "Интернету, отключите модем от компьютера и затем подключите снова. Для использования с "
    "интернет-центрами Velto Solvanta подключите модем к USB-порту готового к работе "
    "интернет-центра.\r\n";

// One sequence of what the run does, from three sources: the seam calls (the
// trace layer), the log lines and the progress posts, which go on to the
// fixture's recording dialog. A device request is entered by its number and
// described from the driver's record afterwards.
class TimelineDialog : public MainDialogSink {
 public:
  explicit TimelineDialog(RecordingDialog& recorder) : recorder_(recorder) {}
  void AppendLogText(const char* text) override {
    recorder_.AppendLogText(text);
    events.push_back("log " + std::string(text));
  }
  void PostProgress(int kind, std::int32_t value) override {
    recorder_.PostProgress(kind, value);
    events.push_back("progress " + std::to_string(kind) + " " + std::to_string(value));
  }
  std::vector<std::string> events;
  std::size_t ioctls = 0;

 private:
  RecordingDialog& recorder_;
};

void Collect(const char* line, void* context) {
  auto* dialog = static_cast<TimelineDialog*>(context);
  const std::string text = line;
  if (text.rfind("ioctl ", 0) == 0) {
    dialog->events.push_back("ioctl #" + std::to_string(dialog->ioctls++));
  } else if (text.rfind("sleep ", 0) != 0) {
    dialog->events.push_back(text);
  }
}

class UpdateProcedureTest : public ModelTest {
 protected:
  UpdateProcedureTest() : timeline(dialog) { g_pMainDialog = &timeline; }
  ~UpdateProcedureTest() override {
    TracePlatformRemove();
    g_pMainDialog = &dialog;
  }

  // A standard host carrying an image of the shipped length, and the named modem.
  void SetUpScenario(const std::string& name) {
    image = TestImage(0x1EB800);
    sim::SetUpStandardHost(*world, image);
    ASSERT_TRUE(sim::ApplyScenario(name, *world));
  }

  int Run() {
    TracePlatformInstall(Collect, &timeline);
    const int result = RunUpdate();
    TracePlatformRemove();
    return result;
  }

  std::string Announcement() const {
    char line[128];
    std::snprintf(line, sizeof line, "Используем прошивку: версия: 5.2.2061052106, контрольная сумма: 0x%08x\r\n",
                  FirmwareImage.crc);
    return line;
  }

  // The events, with a device request described as "request <...>".
  const std::vector<std::string>& Events() const {
    if (described_.size() != timeline.events.size()) {
      described_.clear();
      for (const std::string& e : timeline.events) {
        described_.push_back(e.rfind("ioctl #", 0) != 0
                                 ? e
                                 : "request " + Describe(world->driver.Requests()[std::stoul(e.substr(7))]));
      }
    }
    return described_;
  }
  // The position of the first or last event that begins with prefix, or -1.
  long FirstEvent(const std::string& prefix) const {
    const auto& events = Events();
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1;
  }
  long LastEvent(const std::string& prefix) const {
    const auto& events = Events();
    for (std::size_t i = events.size(); i-- > 0;)
      if (events[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1;
  }

  Lines LogAfterAnnouncement() const { return {dialog.lines.begin() + 1, dialog.lines.end()}; }
  const sim::HostModel::Service& Service() const { return world->host.services.at(kService); }
  bool RequestTo(std::uint32_t address) const {
    for (const auto& r : world->driver.Requests())
      if (r.address == address) return true;
    return false;
  }

  TimelineDialog timeline;

 private:
  mutable std::vector<std::string> described_;
};

TEST_F(UpdateProcedureTest, ASuccessfulRunGoesThroughTheStagesInOrder) {
  SetUpScenario("success");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(timeline.events.front(), "progress 0 1") << "reset before the package is looked at";
  const std::vector<long> order = {
      FirstEvent("progress 0 1"),
      FirstEvent("image -> ok"),
      FirstEvent("file-readable"),
      FirstEvent("allocate 524288 -> ok"),
      FirstEvent("service-stop"),
      FirstEvent("log Используем прошивку"),
      FirstEvent("open "),
      FirstEvent("request BEGIN"),
      FirstEvent("request RB bcff0000"),   // the flash header
      FirstEvent("request W af000820"),    // the chip preparation
      FirstEvent("request R bff0004c"),    // the agent's presence test
      FirstEvent("request WB bfc00000"),   // the download
      FirstEvent("log " + kUpdating),
      FirstEvent("request WB bf000000"),   // the first sector staged
      FirstEvent("log " + kChecking),
      FirstEvent("request RB 1cc50000"),   // the verifier's first read
      FirstEvent("log " + kUpdated),
      FirstEvent("request END"),
      FirstEvent("close"),
      FirstEvent("release"),
      FirstEvent("service-start"),
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_GE(order[i], 0) << "step " << i << " missing";
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << "step " << i << " out of order";
    }
  }
  EXPECT_EQ(LastEvent("request "), FirstEvent("request END")) << "nothing reaches the modem after the end";
  EXPECT_EQ(dialog.lines, (Lines{Announcement(), kUpdating, kChecking, kUpdated, kReplug}));
  EXPECT_EQ(world->driver.Ends(), 1);
  EXPECT_EQ(world->driver.Closes(), 1);
  EXPECT_EQ(Service().startRequests, 1);
  EXPECT_EQ(world->host.LiveAllocations(), 0);
}

// Every request of a default update is one its stages prescribe, with the
// model's timings (the agent ready 300 ms after its start, an erase busy for
// 400 ms, a 64 KiB sector programmed within the first second); a request
// beyond them (a read-back of a word the agent owns) shows here.
TEST_F(UpdateProcedureTest, ADefaultUpdateSendsExactlyTheRequestsOfItsStages) {
  SetUpScenario("success");
  EXPECT_EQ(Run(), 0);
  constexpr std::uint64_t kSectors = 31;
  constexpr std::uint64_t kPiecesPerSector = 17;      // staging pieces of 4000 bytes
  constexpr std::uint64_t kReadsPerSector = 4096;     // 16-byte reads of the verifier
  const std::map<sim::RequestKind, std::uint64_t> expected = {
      {sim::RequestKind::BeginAccess, 1},
      {sim::RequestKind::EndAccess, 1},
      // Window control; chip control twice; the agent's marks, crash code,
      // strap and boot control twice; per sector the ready word, four erase
      // status reads, the done word twice with a crash test (two reads)
      // between, the status word; the first sector's ready poll, four passes
      // of the ready word and a crash test; the verifier's window control.
      {sim::RequestKind::ReadWord, 1 + 2 + 7 + kSectors * 10 + 4 * 3 + kSectors},
      // The header in six pieces, the agent in 19, the image area.
      {sim::RequestKind::ReadBlock, 6 + 19 + kSectors * kReadsPerSector},
      // Window control and the flash parameter; three chip controls and the
      // unprotect pair; boot control twice and the marks; per sector four
      // clearing writes, write enable and erase, four read-status commands,
      // the six words of the command, the wait tag and the done word; the
      // verifier's window control.
      {sim::RequestKind::WriteWord, 2 + 5 + 4 + kSectors * 18 + kSectors},
      {sim::RequestKind::WriteBlock, 19 + kSectors * kPiecesPerSector},
  };
  std::map<sim::RequestKind, std::uint64_t> sent;
  for (const auto& r : world->driver.Requests()) ++sent[r.kind];
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(world->driver.Requests().size(), 128512u);
  EXPECT_TRUE(Succeeded());
}

struct OpenCase {
  const char* name;
  const char* scenario;
  std::uint32_t error;  // set on the driver; 0: the scenario's own
  int result;
  std::string line;
};

class FailedOpen : public UpdateProcedureTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(FailedOpen, IsToldByItsCodeAndReleasesThePackage) {
  const OpenCase& c = GetParam();
  SetUpScenario(c.scenario);
  if (c.error != 0) world->driver.SetOpenError(c.error);
  EXPECT_EQ(Run(), c.result);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{c.line}));
  EXPECT_TRUE(world->driver.Requests().empty());
  EXPECT_EQ(world->driver.Closes() + world->driver.BadCloses(), 0) << "no close after a failed open";
  EXPECT_EQ(Service().stopRequests, 1);
  EXPECT_EQ(Service().startRequests, 1);
  EXPECT_EQ(world->host.LiveAllocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FailedOpen,
    ::testing::Values(
        OpenCase{"NoModem", "no-modem", 0, 2,
                 "\r\nОШИБКА: не удалось обнаружить устройство. Вставьте модем Lumo Tarvel в компьютер.\r\n"},
        OpenCase{"Busy", "modem-busy", 0, 5,
                 "\r\nОШИБКА: устройство используется другим приложением. Закройте все приложения, "
                 "использующие модем, затем повторите попытку\r\n"},
        OpenCase{"OldDriver", "old-driver", 0, 50, "\r\nОШИБКА: неподдерживаемая версия драйвера.\r\n"},
        OpenCase{"Other", "success", 1450, 1450, "\r\nОШИБКА: неизвестная ошибка. (код 1450)\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(UpdateProcedureTest, AFailedPreparationReturns50WithoutOpeningOrReleasing) {
  SetUpScenario("success");
  world->host.RemoveFile(world->host.DriverFilePath());
  EXPECT_EQ(Run(), 50);
  EXPECT_EQ(world->driver.Opens(), 0);
  EXPECT_EQ(FirstEvent("open "), -1);
  EXPECT_EQ(FirstEvent("release"), -1);
  EXPECT_EQ(Service().startRequests, 0);
  EXPECT_EQ(dialog.progress, (std::vector<ProgressPost>{{PROGRESS_RESET, 1}}));
}

TEST_F(UpdateProcedureTest, AFailedBeginEndsNothingAndClosesTheDevice) {
  SetUpScenario("success");
  world->driver.Faults().FailKind(sim::RequestKind::BeginAccess, 31);
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(world->driver.Requests().size(), 1u) << "no geometry read, no end request";
  EXPECT_EQ(Describe(world->driver.Requests()[0]), "BEGIN !31 @0");
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{"\r\nОШИБКА: 2237488 IOCTL: 31\r\n"}));
  EXPECT_EQ(world->driver.Closes(), 1);
  EXPECT_EQ(Service().startRequests, 1);
  EXPECT_EQ(world->host.LiveAllocations(), 0);
}

TEST_F(UpdateProcedureTest, AWrongMagicLeavesTheChipUnpreparedAndEndsAccess) {
  SetUpScenario("wrong-magic");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(),
            (Lines{"\r\nОШИБКА: несоответствие структуры образа микропрограммы: 0xbecef0a5\r\n"}));
  EXPECT_FALSE(RequestTo(0xAF000820)) << "PrepareChip ran";
  EXPECT_TRUE(world->modem->FlashProtected());
  EXPECT_EQ(LastEvent("request "), FirstEvent("request END"));
  EXPECT_EQ(world->driver.Closes(), 1);
  EXPECT_EQ(Service().startRequests, 1);
}

// Refused before the chip is prepared: nothing unprotected, nothing erased.
TEST_F(UpdateProcedureTest, ARefusedGeometryLeavesTheFlashProtected) {
  sim::ModemScenario scenario;
  scenario.headerSectorSize = 0x80000;
  SetUpModem(scenario, TestImage(0x1EB800));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{"\r\nОШИБКА: этот модем не поддерживается (размер сектора его памяти 0x80000). Прошивка модема не изменена.\r\n"}));
  EXPECT_FALSE(RequestTo(0xAF000820));
  EXPECT_TRUE(world->modem->FlashProtected());
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(world->driver.Ends(), 1);
  EXPECT_EQ(dialog.progress, (std::vector<ProgressPost>{{PROGRESS_RESET, 1}})) << "the bar as the run began";
}

TEST_F(UpdateProcedureTest, AFailedDownloadSkipsWritingAndVerifying) {
  SetUpScenario("agent-corrupted");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogCount(kUpdating), 0);
  EXPECT_EQ(LogCount(kChecking), 0);
  EXPECT_FALSE(RequestTo(0xBF000000));
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(LastEvent("request "), FirstEvent("request END"));
  EXPECT_EQ(world->driver.Closes(), 1);
  EXPECT_EQ(Service().startRequests, 1);
}

TEST_F(UpdateProcedureTest, AWriterThatRefusesSkipsTheVerifier) {
  sim::ModemScenario scenario;
  scenario.eraseSize = 0x20000;
  SetUpModem(scenario, TestImage(0x1EB800));
  world->driver.Faults().FailAddress(0x1CC40000, 31, 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogCount("не удалось прочитать служебные данные модема"), 1);
  EXPECT_EQ(LogCount(kChecking), 0);
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(world->driver.Ends(), 1);
  // Nothing was written: the bar stays as the run began, as after every
  // refusal before the writing, not at 0 of the sectors' range.
  EXPECT_EQ(dialog.progress, (std::vector<ProgressPost>{{PROGRESS_RESET, 1}}));
}

// A run that erased or programmed the flash and did not update the modem ends
// with the advice to replug it and run again, after every clean-up; a run
// that updated it, or never touched the flash, does not.
// Every scenario of the table, each with whether its run must end with the
// advice: a new scenario without an answer here fails.
const std::map<std::string, bool> kAdvised = {
    {"success", false},         {"agent-present", false}, {"small-sectors", false}, {"large-sectors", false},
    {"no-modem", false},        {"modem-busy", false},    {"old-driver", false},    {"wrong-magic", false},
    {"agent-corrupted", false}, {"crash", true},          {"agent-hang", true},     {"unplug", true},
    {"flash-bitflip", true},    {"interrupted-no-copy", false},
};

class RetryAdvice : public UpdateProcedureTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RetryAdvice, EndsTheRunsThatLeftTheFlashUnfinished) {
  const auto expectation = kAdvised.find(GetParam());
  ASSERT_NE(expectation, kAdvised.end()) << "no expectation for the scenario " << GetParam();
  const struct {
    std::string scenario;
    bool advised;
  } c{GetParam(), expectation->second};
  SetUpScenario(c.scenario);
  Run();
  const std::string advice =
      "Внимание! Обновление модема не завершено. Отключите модем от компьютера, затем подключите снова и "
      "запустите программу обновления модема еще раз на этом компьютере.\r\n";
  EXPECT_EQ(LogCount(advice), c.advised ? 1 : 0) << dialog.log;
  if (!c.advised) return;
  EXPECT_EQ(dialog.lines.back(), advice);
  EXPECT_FALSE(Succeeded());
  const long start = FirstEvent("service-start");
  ASSERT_GE(start, 0);
  EXPECT_GT(LastEvent("log " + advice), start) << "after the clean-ups";
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RetryAdvice,
    ::testing::ValuesIn(sim::ScenarioNames()),
    [](const auto& param) {
      std::string name = param.param;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The agent's release failed after its marks were written: the flash is
// untouched, but the processor may stay held until the modem loses power. The
// marks are cleared (a next run would otherwise skip the download and wait
// for an agent that never answers), and the run ends with the advice.
TEST_F(UpdateProcedureTest, AFailedReleaseOfTheAgentEndsWithTheAdviceToReplug) {
  SetUpScenario("success");
  ASSERT_EQ(Run(), 0);
  ASSERT_TRUE(Succeeded());
  // The release's strap read: the second read of the strap in a clean run.
  std::size_t release = 0, straps = 0;
  const auto& clean = world->driver.Requests();
  for (std::size_t i = 0; i < clean.size() && straps < 2; ++i)
    if (clean[i].address == BOOT_STRAP && ++straps == 2) release = i;
  ASSERT_EQ(straps, 2u);

  ASSERT_TRUE(sim::ApplyScenario("success", *world));
  dialog.lines.clear();
  dialog.log.clear();
  timeline.events.clear();
  world->driver.Faults().FailRequest(world->driver.RequestCount() + release);
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  const std::string advice =
      "Внимание! Обновление модема не завершено. Отключите модем от компьютера, затем подключите снова и "
      "запустите программу обновления модема еще раз на этом компьютере.\r\n";
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{"\r\nОШИБКА: IOCTL FAILURE READ f000c00\r\n", advice}));
  EXPECT_GT(LastEvent("log " + advice), FirstEvent("service-start")) << "after the clean-ups";
  for (std::uint32_t mark : {MB_AGENT_MARK_1, MB_AGENT_MARK_2}) {
    std::uint32_t word = AGENT_MARK;
    ASSERT_TRUE(world->space.ReadWord(mark, word));
    EXPECT_NE(word, AGENT_MARK) << std::hex << mark;
  }
}

}  // namespace
