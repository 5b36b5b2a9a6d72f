// Small register fixtures for the engine's stages: registers that read a
// script of values and record what is written, and the driver's requests in a
// compact form that tests compare with tables of expected requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

// A register whose reads return values in turn, the last one repeated; every
// write is recorded (and, for a plain register, read back afterwards).
struct ScriptedRegister {
  std::vector<std::uint32_t> reads;
  std::size_t readCount = 0;
  std::vector<std::uint32_t> writes;
  bool holdWrites = false;  // a write replaces the script with the written value

  std::uint32_t Next();
};

class EngineTest : public SimFixture {
 protected:
  EngineTest();
  ~EngineTest() override;

  // Opens with chip access and starts counting requests from there.
  void Open();
  void Mark() { mark_ = world->driver.Requests().size(); }

  std::shared_ptr<ScriptedRegister> Script(std::uint32_t address, std::vector<std::uint32_t> reads,
                                           const std::string& name);
  // A register that holds what is written.
  std::shared_ptr<ScriptedRegister> Plain(std::uint32_t address, std::uint32_t value,
                                          const std::string& name);

  // The requests since the mark, one line each: "W af003040 06000000 @100",
  // "R af003048 00000001 @200", "WB bf000000 4000 @0", "RB 1c000000 16 @0",
  // "BEGIN @0", "END @0"; a failed one ends in "!<error>".
  std::vector<std::string> Requests() const;
  // The same, of one kind only ("W", "R", "WB", "RB").
  std::vector<std::string> Requests(const std::string& kind) const;
  std::uint64_t Now() const { return world->clock.NowMs(); }

 private:
  std::size_t mark_ = 0;
};

std::string Describe(const sim::Request& request);
std::string Hex32(std::uint32_t value);
