/*
 * Builds simulated registers that hand out scripted reads and log writes, and turns the driver's
 * request log into text lines. The read and write closures mapped into the simulated address space
 * share each register with the test, so a test inspects the same object that the engine's accesses
 * changed. Open sets the mark after chip access has been opened, so Requests leaves the opening
 * traffic out. An agent session is started both when a fixture is built and when it is destroyed.
 */
#include "engine_fixture.h"

#include <cstdio>

#include "engine/agent_protocol.h"

std::uint32_t ScriptedRegister::Next() {
  // With reads {1, 2} successive calls give 1, 2, 2; an empty script gives 0. The count keeps
  // rising past the end of the script, so it also tells how many reads there were.
  const std::uint32_t value = reads.empty() ? 0 : reads[readCount < reads.size() ? readCount : reads.size() - 1];
  ++readCount;
  return value;
}

EngineTest::EngineTest() { StartAgentSession(); }

EngineTest::~EngineTest() { StartAgentSession(); }

void EngineTest::Open() {
  OpenWithAccess();
  Mark();
}

std::shared_ptr<ScriptedRegister> EngineTest::Script(std::uint32_t address,
                                                     std::vector<std::uint32_t> reads,
                                                     const std::string& name) {
  auto reg = std::make_shared<ScriptedRegister>();
  reg->reads = std::move(reads);
  world->space.MapRegister(address,
                           {[reg] { return reg->Next(); },
                            [reg](std::uint32_t value) {
                              reg->writes.push_back(value);
                              if (reg->holdWrites) {
                                reg->reads = {value};
                                // Without this reset the next read would use a stale position
                                // instead of starting the new script.
                                reg->readCount = 0;
                              }
                            }},
                           name);
  return reg;
}

std::shared_ptr<ScriptedRegister> EngineTest::Plain(std::uint32_t address, std::uint32_t value,
                                                    const std::string& name) {
  auto reg = Script(address, {value}, name);
  reg->holdWrites = true;
  return reg;
}

std::vector<std::string> EngineTest::Requests() const {
  const auto& all = world->driver.Requests();
  std::vector<std::string> lines;
  for (std::size_t i = mark_; i < all.size(); ++i) lines.push_back(Describe(all[i]));
  return lines;
}

std::vector<std::string> EngineTest::Requests(const std::string& kind) const {
  std::vector<std::string> lines;
  // The space after the kind is part of the match, so "W" does not pick up "WB" lines.
  for (const auto& line : Requests())
    if (line.compare(0, kind.size() + 1, kind + " ") == 0) lines.push_back(line);
  return lines;
}

std::string Hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string Describe(const sim::Request& request) {
  std::string line;
  switch (request.kind) {
    case sim::RequestKind::ReadWord: line = "R " + Hex32(request.address) + " " + Hex32(request.value); break;
    case sim::RequestKind::WriteWord: line = "W " + Hex32(request.address) + " " + Hex32(request.value); break;
    case sim::RequestKind::ReadBlock: line = "RB " + Hex32(request.address) + " " + std::to_string(request.length); break;
    case sim::RequestKind::WriteBlock: line = "WB " + Hex32(request.address) + " " + std::to_string(request.length); break;
    case sim::RequestKind::BeginAccess: line = "BEGIN"; break;
    case sim::RequestKind::EndAccess: line = "END"; break;
    default: line = "? " + Hex32(request.code); break;
  }
  // The error goes before the time, as in "BEGIN !31 @200".
  if (request.error != 0) line += " !" + std::to_string(request.error);
  return line + " @" + std::to_string(request.timeMs);
}
