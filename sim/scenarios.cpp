/*
 * Holds the simulated modems as one constant table, in which a row pairs a name and its text with
 * the error the device's open gives and a function that edits a default ModemScenario. Lookups go
 * through Find, while the two name lists copy the table's order the first time they are asked for.
 * ApplyScenario turns a row into a live modem in the world and tells the driver how its open ends.
 * It leaves the host alone, which SetUpStandardHost prepares separately.
 */
#include "scenarios.h"

#include <memory>
#include <utility>

#include "fault_plan.h"
#include "modem/device_map.h"
#include "simulator.h"

namespace sim {

namespace {

// shape gets a ModemScenario that holds the defaults and sets just what differs, so a changed
// default reaches the rows that don't set that field. It is a plain function pointer: the table's
// lambdas can't capture anything.
struct NamedScenario {
  const char* name;
  const char* description;
  std::uint32_t openError;
  void (*shape)(ModemScenario&);
};

// New scenarios go at the end: the fuzzer picks its modem by index among the
// scenarios that open, and the inputs of its committed seed corpus name them
// so (a test checks the corpus's scenario-NAME seeds against this order).
const NamedScenario kScenarios[] = {
    {"success", "a modem with 64 KiB sectors and a new flash header with the geometry tag", 0,
     [](ModemScenario&) {}},
    {"agent-present",
     "an earlier run left the flashing agent running, ready and marked: no download", 0,
     [](ModemScenario& s) { s.agentPresent = true; }},
    {"small-sectors", "a flash that erases 4 KiB sectors, told by the header", 0,
     [](ModemScenario& s) { s.eraseSize = 0x1000; }},
    {"large-sectors",
     "a flash that erases 128 KiB sectors and an old header without the tag: the sector size "
     "is in the trailer under its mark, the capacity word is 0x1000000, and the header's own "
     "sector size, base and size words are wrong",
     0,
     [](ModemScenario& s) {
       // The header claims 0x10000 where the chip erases 0x20000; the trailer's value is the one
       // that agrees with eraseSize, so the two must be changed together.
       s.eraseSize = 0x20000;
       s.eraseBusyMs = 1000;
       s.headerVersion = 0x10001;
       s.geometryTag = false;
       s.headerSectorSize = 0x10000;
       s.headerFlashBase = 0xBCE00000;
       s.headerFlashSize = 0x200000;
       s.trailerMark = true;
       s.trailerSectorSize = 0x20000;
       s.writeCapacity = true;
       s.trailerCapacity = 0x1000000;
     }},
    {"no-modem", "no modem plugged in: the device does not open (2)", 2, [](ModemScenario&) {}},
    {"modem-busy", "another program holds the modem: the device does not open (5)", 5,
     [](ModemScenario&) {}},
    {"old-driver", "the installed driver is too old: the device does not open (50)", 50,
     [](ModemScenario&) {}},
    {"wrong-magic", "the flash header's magic word is one bit off", 0,
     [](ModemScenario& s) { s.headerMagic = 0xBECEF0A5; }},
    {"agent-corrupted",
     "a cell of the agent's load area has a bit stuck at 1: the agent reads back wrong", 0,
     [](ModemScenario& s) {
       // A bit stuck at 1 shows only where the written byte has it clear. Text in 7-bit characters
       // has bit 7 clear: a 0x41 reads back as 0xC1.
       s.stuckAgentBit = true;
       s.stuckAgentOffset = 0x11;  // inside the agent's marker text, so every agent shows it
       s.stuckAgentBitIndex = 7;
       s.stuckAgentBitHigh = true;
     }},
    {"crash",
     "the agent crashes during the fifth program command, after half of the sector", 0,
     [](ModemScenario& s) {
       s.agentFault = ModemScenario::AgentFault::Crash;
       s.faultAtCommand = 5;
       // Half of the default 0x10000 sector, which this scenario keeps.
       s.crashProgramsBytes = 0x8000;
     }},
    {"agent-hang", "the agent never finishes its third program command", 0,
     [](ModemScenario& s) {
       s.agentFault = ModemScenario::AgentFault::Hang;
       s.faultAtCommand = 3;
     }},
    {"unplug", "the modem is pulled out right after the tenth program command is posted", 0,
     [](ModemScenario& s) { s.unplugAtCommand = 10; }},
    {"flash-bitflip", "a weak flash cell in the image area reads one bit inverted", 0,
     [](ModemScenario& s) {
       // The cell is 0xC2345 bytes past the image area's start at 0xC50000, so an image of
       // SHORT_IMAGE_LENGTH (0x100000) still reaches it.
       s.weakCell = true;
       s.weakCellOffset = 0xD12345;
       s.weakCellBit = 5;
     }},
    {"interrupted-no-copy",
     "the large-sector modem after an update cut short on another computer: its first sector "
     "(the modem's own data below the image, the image header and the old image's start) reads "
     "erased, and this computer has no copy of that data",
     0,
     [](ModemScenario& s) {
       // Replaces the whole scenario, so it must come before the fields set below. The erased
       // length equals that modem's eraseSize, one full sector.
       s = ScenarioModem("large-sectors");
       s.erasedOffset = device::PRESERVED_BLOCK_OFFSET;
       s.erasedLength = 0x20000;
     }},
};

// The match is exact, case included, and the first of two equal names would win. The pointer stays
// valid, as the table is static.
const NamedScenario* Find(const std::string& name) {
  for (const NamedScenario& scenario : kScenarios)
    if (name == scenario.name) return &scenario;
  return nullptr;
}

}  // namespace

void SetUpStandardHost(Simulator& world, std::vector<std::uint8_t> image) {
  world.host.AddFile(world.host.DriverFilePath());
  world.host.services["Lumo Access Service (Modems)"] = HostModel::Service{};
  world.host.image = std::move(image);
}

// The length must stay a multiple of 8, because the loop writes eight bytes per step. Shifts take
// the word's low byte first, which gives the same bytes on any host.
std::vector<std::uint8_t> ShortImage() {
  std::vector<std::uint8_t> bytes(SHORT_IMAGE_LENGTH);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = SeededMix(0x1A6E0000 + i);
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return bytes;
}

ModemScenario ScenarioModem(const std::string& name) {
  ModemScenario modem;
  if (const NamedScenario* scenario = Find(name)) scenario->shape(modem);
  return modem;
}

// An unknown name leaves the world untouched. A modem is built even where the open is refused,
// since the refusal is the driver's; setting 0 also replaces an error left by an earlier scenario.
bool ApplyScenario(const std::string& name, Simulator& world) {
  const NamedScenario* scenario = Find(name);
  if (scenario == nullptr) return false;
  world.modem.reset();  // its mappings go before the new modem's arrive
  world.modem = std::make_unique<Modem>(world, ScenarioModem(name));
  world.driver.SetOpenError(scenario->openError);
  return true;
}

const std::vector<std::string>& ScenarioNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const NamedScenario& scenario : kScenarios) all.emplace_back(scenario.name);
    return all;
  }();
  return names;
}

std::string ScenarioDescription(const std::string& name) {
  const NamedScenario* scenario = Find(name);
  return scenario != nullptr ? scenario->description : "";
}

std::uint32_t ScenarioOpenError(const std::string& name) {
  const NamedScenario* scenario = Find(name);
  return scenario != nullptr ? scenario->openError : 0;
}

// Indexes here differ from those of ScenarioNames once a refusing row is passed: "wrong-magic" is
// 7 there and 4 here.
const std::vector<std::string>& OpeningScenarioNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> opening;
    for (const NamedScenario& scenario : kScenarios)
      if (scenario.openError == 0) opening.emplace_back(scenario.name);
    return opening;
  }();
  return names;
}

}  // namespace sim
