// A simulated host ready for a run: an image carried, the connection manager's
// driver file installed, its service running; every seam call recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

// Names parameterised cases after their label field.
struct ByLabel {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.label;
  }
};

inline constexpr char kServiceName[] = "Lumo Access Service (Modems)";

// The common CRC-32, bit by bit: an independent reference for the register.
std::uint32_t ReferenceCrc32(const std::vector<std::uint8_t>& bytes);

// A deterministic image of the given length.
std::vector<std::uint8_t> PatternImage(std::size_t length);

// The little-endian header and the register over image then header, as the
// verifier expects them.
std::vector<std::uint8_t> HeaderFor(std::uint32_t length);
std::uint32_t ExpectedCrc(const std::vector<std::uint8_t>& image);

std::string Announcement(std::uint32_t crc);

class HostFixture : public SimFixture {
 protected:
  HostFixture();
  ~HostFixture() override;

  sim::HostModel& host() { return world->host; }
  sim::HostModel::Service& service() { return world->host.services[kServiceName]; }
  // The seam calls since the last call of this.
  std::vector<std::string> TakeTrace();
  // Nothing of the package is held and the host has every handle and block back.
  void ExpectNothingHeld();

  std::vector<std::string> trace;
};
