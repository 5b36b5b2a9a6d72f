// The engine's stages against the modem model: a standard host carrying an
// image of a chosen length, a modem built from a scenario, and the layout the
// image writer must leave in the modem's flash.
#pragma once

#include <cstdint>
#include <vector>

#include "engine_fixture.h"
#include "modem/modem_scenario.h"

// Pseudo-random bytes, so that a byte in the wrong place shows.
std::vector<std::uint8_t> TestImage(std::uint32_t length, std::uint32_t seed = 7);

class ModelTest : public EngineTest {
 protected:
  // A standard host with the image, and a modem built from the scenario.
  void SetUpModem(const sim::ModemScenario& scenario, std::vector<std::uint8_t> image);
  // Prepares the firmware package, opens the device and begins chip access.
  void Prepare();
  // Geometry, chip preparation, agent download, writer and verifier, each
  // asserted to succeed; what the verifier concludes is left to the test.
  void WriteAndVerify();

  // The flash as the writer must leave it, given the flash at power-up and
  // the sector size the geometry settles on: header, image and 0xFF fill
  // over the sectors written, the preserved block as it was, the rest as it
  // was. Offsets wrap at the flash size, as the chip's addressing does.
  std::vector<std::uint8_t> ExpectedFlash(std::uint32_t sectorSize) const;
  // Flash offsets of the sectors the writer must erase, in order.
  std::vector<std::uint32_t> ExpectedSectors(std::uint32_t sectorSize) const;
  // The first flash offset where the flash differs from expected, or -1.
  std::int64_t FirstDifference(const std::vector<std::uint8_t>& expected) const;

  bool Succeeded() const;

  std::vector<std::uint8_t> image;
};
