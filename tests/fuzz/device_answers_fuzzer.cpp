// Fuzzing of what the modem answers. The input decides the modem (one of the
// named scenarios, then its flash header and trailer words, chip registers,
// agent faults, timings and faulty cells), the host around it, requests that
// fail or a modem that goes away, flipped bits in reads, and the values that
// register reads deliver (ready and status words, mailbox answers, crash
// codes). Every run is judged by the reliability invariants; a broken one
// aborts with the case, the violations and the log.
//
// Input format: a byte stream read from the front; once it runs out every
// further value reads 0, the default. The seed corpus (corpus/) starts with
// one input per named scenario whose device opens (scenario-NAME: one byte,
// the scenario's index among those).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/flash_geometry.h"
#include "host/firmware_package.h"
#include "invariants.h"
#include "modem/device_map.h"
#include "scenarios.h"
#include "update_run.h"

namespace {

namespace dev = sim::device;
using reliability::Expectation;
using reliability::RunOutcome;
using reliability::RunSetup;
using reliability::UpdateRun;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | static_cast<std::uint32_t>(U16()) << 16; }
  bool Bit(std::uint8_t mask, int bit) const { return (mask >> bit & 1) != 0; }
  template <typename T, std::size_t N>
  T Pick(const T (&table)[N]) {
    return table[U8() % N];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};


// Values a device word is likely to matter with; index 0 is "keep".
const std::uint32_t kWords[] = {0,          1,          2,          3,          0xFFFFFFFF, 0xDEADBEAF,
                                0x09249249, 0x1F0DEAD0, 0xBEADFACE, 0xBECEF1A5, 0xCAFEBABE, 0xFACEBEAD,
                                0x10000,    0x20000,    0x40000,    0x1000,     0x1000000,  0x800000,
                                0xBC000000, 0xBCC00000, 0xBC800000, 0x00A11FE0, 0x80000000, 0x7FFFFFFF};
const std::uint32_t kSectorSizes[] = {0, 0x1000, 0x2000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x10008, 0x3000};
const std::uint32_t kChipSizes[] = {0x1000000, 0x1000000, 0x800000, 0x400000, 0x200000, 0x2000000};
const std::uint32_t kEraseSizes[] = {0x10000, 0x1000, 0x20000, 0x40000, 0x8000};
const std::uint32_t kErrors[] = {31, 1167, 121, 995, 1117, 87, 5};

// Registers whose reads the input may answer for the device.
const std::uint32_t kAnswered[] = {
    dev::AGENT_READY,
    dev::CRASH_CODE,
    dev::MAILBOX + dev::MB_DONE,
    dev::MAILBOX + dev::MB_STATUS,
    dev::SPI_STATUS,
    dev::MAILBOX + dev::MB_AGENT_MARK_1,
    dev::MAILBOX + dev::MB_AGENT_MARK_2,
    dev::BOOT_STRAP,
    dev::BOOT_CONTROL,
    dev::FLASH_WINDOW_CONTROL,
    dev::CHIP_CONTROL_820,
    dev::MAILBOX + dev::MB_FLASH_PARAM,
    dev::MAILBOX + dev::MB_TARGET,
    dev::FLASH_WINDOW + dev::TRAILER_MARK_OFFSET,
    dev::FLASH_WINDOW + dev::TRAILER_SECTOR_OFFSET,
    dev::FLASH_WINDOW + dev::TRAILER_CAPACITY_OFFSET,
};

// Addresses that faults aim at: registers, the mailbox, and the flash reads
// and writes of every stage.
const std::uint32_t kFaultAddresses[] = {
    dev::AGENT_READY,   dev::CRASH_CODE,  dev::MAILBOX + dev::MB_DONE,   dev::MAILBOX + dev::MB_STATUS,
    dev::SPI_STATUS,    dev::SPI_COMMAND, dev::MAILBOX + dev::MB_GO,     dev::MAILBOX + dev::MB_TARGET,
    dev::STAGING_RAM,   dev::BOOT_CONTROL, dev::MAILBOX + dev::MB_FLASH_PARAM, dev::AGENT_LOAD_AREA,
    dev::FLASH_WINDOW + 0xC40000, dev::FLASH_WINDOW + 0xC50000, 0xBCFF0000, dev::FLASH_WINDOW + 0xC48000,
};

struct Answer {
  std::uint32_t address;
  std::uint32_t first;  // 1-based read of that address
  std::uint32_t reads;  // how many reads from there get the value
  std::uint32_t value;
};

struct Case {
  std::string modemName;
  sim::ModemScenario modem;
  std::uint32_t openError = 0;
  std::uint8_t host = 0;  // bits: 0 no service, 1 stop refused, 2 start refused, 3 no manager, 4 no memory
  std::vector<std::string> faults;  // as told
  std::vector<std::function<void(sim::FaultPlan&)>> arrange;
  std::vector<Answer> answers;
  std::vector<std::uint32_t> flipped;  // the bytes the flips aim at
};

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

std::uint32_t Word(Input& in, std::uint32_t current) {
  const std::uint8_t choice = in.U8();
  if (choice == 0) return current;
  if (choice == 0xFF) return in.U32();
  return kWords[choice % (sizeof kWords / sizeof kWords[0])];
}

void DecodeModem(Input& in, Case& c) {
  // By index among the scenarios whose device opens: the seed corpus's
  // scenario-NAME inputs are that index (a test holds them to it).
  const std::vector<std::string>& modems = sim::OpeningScenarioNames();
  c.modemName = modems[in.U8() % modems.size()];
  c.modem = sim::ScenarioModem(c.modemName);
  sim::ModemScenario& m = c.modem;
  // Unless the input picks another chip, a 2 MiB one: the image area and the
  // header land where the device maps them modulo its size, and a run builds
  // and compares an eighth of the bytes of the usual 16 MiB. A new header
  // tells the base such a chip has (the flash ends at 0xBD000000, counted with
  // at least 4 MiB), unless the input changes it below.
  m.flashSize = 0x200000;
  const std::uint8_t parts = in.U8();
  if (in.Bit(parts, 0)) {  // the chip
    m.flashSize = in.Pick(kChipSizes);
    m.eraseSize = in.Pick(kEraseSizes);
    if (m.eraseSize > m.flashSize) m.eraseSize = m.flashSize;
    m.flashProtected = (in.U8() & 1) == 0;
  }
  if (m.headerFlashBase == 0xBC000000 && m.flashSize < 0x1000000)
    m.headerFlashBase = 0xBD000000 - (m.flashSize < 0x400000 ? 0x400000 : m.flashSize);
  if (in.Bit(parts, 1)) {  // the flash header
    const std::uint8_t which = in.U8();
    if (in.Bit(which, 0)) m.headerMagic = Word(in, m.headerMagic);
    if (in.Bit(which, 1)) m.headerVersion = Word(in, m.headerVersion);
    if (in.Bit(which, 2)) m.geometryTag = !m.geometryTag;
    if (in.Bit(which, 3)) m.headerSectorSize = in.U8() == 0xFF ? in.U32() : in.Pick(kSectorSizes);
    if (in.Bit(which, 4)) m.flashParam = Word(in, m.flashParam);
    if (in.Bit(which, 5)) m.headerFlashBase = Word(in, m.headerFlashBase);
    if (in.Bit(which, 6)) m.headerFlashSize = Word(in, m.headerFlashSize);
    if (in.Bit(which, 7)) m.writeHeader = false;
  }
  if (in.Bit(parts, 2)) {  // the trailer words
    const std::uint8_t which = in.U8();
    m.trailerMark = in.Bit(which, 0);
    if (in.Bit(which, 1)) m.trailerSectorSize = in.U8() == 0xFF ? in.U32() : in.Pick(kSectorSizes);
    m.writeCapacity = in.Bit(which, 2);
    if (m.writeCapacity) m.trailerCapacity = Word(in, 0x1000000);
  }
  if (in.Bit(parts, 3)) {  // chip registers at power-up
    m.bootStrap = in.U8() & 0x7F;
    m.chipControl820 = Word(in, m.chipControl820);
    m.flashWindowControl = Word(in, m.flashWindowControl);
  }
  if (in.Bit(parts, 4)) {  // the agent
    const std::uint8_t how = in.U8();
    m.agentPresent = in.Bit(how, 0);
    m.agentFault = static_cast<sim::ModemScenario::AgentFault>(how >> 1 & 3);
    m.faultAtCommand = 1 + in.U8() % 40;
    m.crashProgramsBytes = in.U16() * 8u;
    m.unplugAtCommand = in.Bit(how, 3) ? 1 + in.U8() % 40 : 0;
  }
  if (in.Bit(parts, 5)) {  // timings
    m.eraseBusyMs = in.U16() % 5000;
    m.programMsPer64K = 1 + in.U16() % 8000;
    m.agentStartMs = in.U16() % 30000;
  }
  if (in.Bit(parts, 6)) {  // faulty cells
    const std::uint8_t which = in.U8();
    m.weakCell = in.Bit(which, 0);
    // A weak cell reads the same wrong bit every time: in the preserved block
    // no reader can tell it from the content, so it is kept out of there,
    // also on the smallest chip (2 MiB), which takes offsets modulo its size.
    m.weakCellOffset = 0xC50000 + in.U32() % 0x1B0000;
    m.weakCellBit = in.U8() % 8;
    m.stuckAgentBit = in.Bit(which, 1);
    m.stuckAgentOffset = in.U32() % dev::AGENT_SIZE;
    m.stuckAgentBitIndex = in.U8() % 8;
    m.stuckAgentBitHigh = in.Bit(which, 2);
  }
  if (in.Bit(parts, 7)) {  // the host and the open
    c.host = in.U8();
    const std::uint8_t open = in.U8();
    c.openError = open < 200 ? 0 : std::vector<std::uint32_t>{2, 5, 50, 1450, 21}[open % 5];
  }
}

// Read errors that repeat alike on every read of a byte cannot be told from
// its content by any reader; the preserved block, written back as read, would
// take them on. So bit flips are transient: each flips one read, at most one
// rule flips a given byte, and at most one rule flips a random read.
bool FlipsAgain(Case& c, std::uint32_t address) {
  for (std::uint32_t seen : c.flipped)
    if (seen == address) return true;
  c.flipped.push_back(address);
  return false;
}

void DecodeFaults(Input& in, Case& c) {
  const int count = in.U8() % 9;
  bool randomFlip = false;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t type = in.U8() % 6;
    const std::uint32_t error = in.Pick(kErrors);
    switch (type) {
      case 0: {
        const std::uint64_t index = in.U32() % 120000;
        c.faults.push_back("fail request " + std::to_string(index) + " with " + std::to_string(error));
        c.arrange.push_back([=](sim::FaultPlan& f) { f.FailRequest(index, error); });
        break;
      }
      case 1: {
        const std::uint64_t index = in.U32() % 120000;
        c.faults.push_back("unplug at request " + std::to_string(index));
        c.arrange.push_back([=](sim::FaultPlan& f) { f.UnplugAt(index); });
        break;
      }
      case 2: {
        const auto kind = static_cast<sim::RequestKind>(in.U8() % 6);
        const std::uint32_t times = in.U8() % 4;
        c.faults.push_back(std::string("fail ") + sim::RequestKindName(kind) + " requests " +
                           (times == 0 ? "always" : std::to_string(times) + " times") + " with " + std::to_string(error));
        c.arrange.push_back([=](sim::FaultPlan& f) { f.FailKind(kind, error, times); });
        break;
      }
      case 3: {
        const std::uint32_t address = in.Pick(kFaultAddresses);
        const std::uint32_t times = in.U8() % 4;
        c.faults.push_back("fail requests at " + Hex(address) + " " +
                           (times == 0 ? "always" : std::to_string(times) + " times") + " with " + std::to_string(error));
        c.arrange.push_back([=](sim::FaultPlan& f) { f.FailAddress(address, error, times); });
        break;
      }
      case 4: {
        const std::uint32_t address = in.Pick(kFaultAddresses) + (in.U16() & ~3u);
        const unsigned bit = in.U8() % 8;
        if (FlipsAgain(c, address)) break;
        c.faults.push_back("flip bit " + std::to_string(bit) + " of the next read at " + Hex(address));
        c.arrange.push_back([=](sim::FaultPlan& f) { f.FlipReadBit(address, bit, 1); });
        break;
      }
      default: {
        const std::uint64_t seed = in.U32();
        const std::uint64_t first = in.U32() % 120000;
        const std::uint64_t last = first + in.U16();
        if (randomFlip) break;
        randomFlip = true;
        c.faults.push_back("flip a random read bit in requests " + std::to_string(first) + ".." + std::to_string(last) +
                           " (seed " + std::to_string(seed) + ")");
        c.arrange.push_back([=](sim::FaultPlan& f) { f.FlipRandomReadBit(seed, first, last); });
        break;
      }
    }
  }
}

void DecodeAnswers(Input& in, Case& c) {
  const int count = in.U8() % 13;
  for (int i = 0; i < count; ++i) {
    Answer a;
    a.address = in.Pick(kAnswered);
    a.first = 1 + in.U16() % 2000;
    a.reads = 1 + in.U8() % 16;
    a.value = Word(in, 0);
    c.answers.push_back(a);
  }
}

std::string Describe(const Case& c) {
  std::ostringstream text;
  const sim::ModemScenario& m = c.modem;
  text << "modem " << c.modemName << ": chip " << Hex(m.flashSize) << " erase " << Hex(m.eraseSize)
       << (m.flashProtected ? " protected" : "") << "; header " << (m.writeHeader ? "" : "absent ") << "magic "
       << Hex(m.headerMagic) << " version " << Hex(m.headerVersion) << (m.geometryTag ? " tag" : " no-tag")
       << " sector " << Hex(m.headerSectorSize) << " param " << Hex(m.flashParam) << " base " << Hex(m.headerFlashBase)
       << " size " << Hex(m.headerFlashSize) << "; trailer " << (m.trailerMark ? "mark " : "") << "sector "
       << Hex(m.trailerSectorSize) << (m.writeCapacity ? " capacity " + Hex(m.trailerCapacity) : "") << "; strap "
       << Hex(m.bootStrap) << " 820 " << Hex(m.chipControl820) << " window " << Hex(m.flashWindowControl)
       << "; agent " << (m.agentPresent ? "present " : "") << "fault " << static_cast<int>(m.agentFault) << " at "
       << m.faultAtCommand << " crash-bytes " << m.crashProgramsBytes << " unplug-at " << m.unplugAtCommand
       << "; erase " << m.eraseBusyMs << " ms, program " << m.programMsPer64K << " ms/64K, start " << m.agentStartMs
       << " ms";
  if (m.weakCell) text << "; weak cell " << Hex(m.weakCellOffset) << " bit " << m.weakCellBit;
  if (m.stuckAgentBit) text << "; stuck agent bit " << Hex(m.stuckAgentOffset) << "/" << m.stuckAgentBitIndex;
  text << "; host " << Hex(c.host) << " open error " << c.openError << "\n";
  for (const std::string& f : c.faults) text << "  fault: " << f << "\n";
  for (const Answer& a : c.answers)
    text << "  answer: reads " << a.first << ".." << a.first + a.reads - 1 << " of " << Hex(a.address) << " deliver "
         << Hex(a.value) << "\n";
  return text.str();
}

const std::vector<std::uint8_t>& Image() {
  static const std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> bytes(IMAGE_MIN_LENGTH);
    std::uint32_t x = 0x12345678;
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    return bytes;
  }();
  return image;
}

void ArrangeHost(sim::Simulator& world, std::uint8_t host) {
  auto& services = world.host.services;
  const std::string name = "Lumo Access Service (Modems)";
  if (host & 1) services.erase(name);
  if ((host & 2) && services.count(name)) services[name].refuseStop = true;
  if ((host & 4) && services.count(name)) services[name].startError = 1058;
  if (host & 8) world.host.managerReachable = false;
  if (host & 16) world.host.failAllocationNumber = 1;
}

// What an update of this modem costs without faults, by its own timings, for
// the sectors the writer means to write; a dead modem may add ten minutes.
std::uint64_t NormalMs(const sim::ModemScenario& m, const reliability::ImageLayout& layout) {
  const std::uint64_t program = (std::uint64_t{m.programMsPer64K} * layout.sectorSize + 0xFFFF) / 0x10000;
  const std::uint64_t perSector = 300 + (m.eraseBusyMs + 99) / 100 * 100 + (program + 999) / 1000 * 1000 + 1200;
  return 20'000 + m.agentStartMs + std::uint64_t{layout.sectors} * perSector;
}

void Tell(const char* title, const Case& c, const RunOutcome& outcome, const std::vector<std::string>& violations) {
  std::fprintf(stderr, "==== %s\n%s", title, Describe(c).c_str());
  for (const std::string& v : violations) std::fprintf(stderr, "VIOLATION: %s\n", v.c_str());
  std::fprintf(stderr, "result %d after %llu ms of virtual time, %llu requests\n---- log\n%s\n----\n", outcome.result,
               static_cast<unsigned long long>(outcome.elapsedMs), static_cast<unsigned long long>(outcome.seam.requests),
               outcome.log.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Case c;
  DecodeModem(in, c);
  DecodeFaults(in, c);
  DecodeAnswers(in, c);

  auto image = std::make_shared<const std::vector<std::uint8_t>>(Image());
  std::map<std::uint32_t, std::uint32_t> readsSeen;
  RunSetup setup;
  setup.modem = c.modem;
  setup.image = image;
  setup.arrange = [&](sim::Simulator& world) {
    ArrangeHost(world, c.host);
    world.driver.SetOpenError(c.openError);
    for (const auto& apply : c.arrange) apply(world.driver.Faults());
  };
  if (!c.answers.empty()) {
    setup.wordAnswer = [&](std::uint32_t address, std::uint32_t& value) {
      const std::uint32_t n = ++readsSeen[address];
      for (const Answer& a : c.answers)
        if (a.address == address && n >= a.first && n < a.first + a.reads) value = a.value;
    };
  }
  setup.runawayMs = 6ull * 3600 * 1000;
  setup.runawayRequests = 8'000'000;
  UpdateRun run(setup);
  const std::vector<std::uint8_t> initialFlash = run.World().modem->Flash();
  const RunOutcome& outcome = run.Execute();

  // The writer is meant to write the sectors of the geometry it settled on
  // (the chip's erase unit rounds them out); with a sector size it cannot
  // use, nothing may change at all.
  const FlashGeometry geometry = CurrentFlashGeometry();
  Expectation expectation;
  if (IsUsableSectorSize(geometry.SectorSize))
    expectation.layout = reliability::MeantLayout(geometry.SectorSize, IMAGE_MIN_LENGTH);
  expectation.result = (c.host & 16) != 0 ? 50 : static_cast<int>(c.openError);
  expectation.maxElapsedMs = NormalMs(c.modem, expectation.layout) + 10 * 60 * 1000;
  // The fuzzer cannot place its faults against the erase of the preserved
  // block's sector; a loss there must at least be reported as a failure.
  expectation.preservedLossExcused = true;
  const std::vector<std::string> violations = reliability::CheckInvariants(run, initialFlash, expectation);
  // FUZZ_SHOW=1 tells every run, sound or not (to look at one input).
  if (std::getenv("FUZZ_SHOW") != nullptr) Tell("run", c, outcome, violations);
  if (!violations.empty()) {
    Tell("reliability invariant broken", c, outcome, violations);
    std::abort();
  }
  return 0;
}
