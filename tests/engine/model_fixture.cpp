/*
 * Runs the engine's stages against a simulated modem and works out on its own what the flash must
 * hold afterwards. SetUpModem() comes first, since it fills in the image and the modem that the
 * expectations read; Prepare() and WriteAndVerify() then drive the engine. ExpectedFlash() lays
 * header, image and fill over the power-up contents in the sectors from ExpectedSectors(), and
 * FirstDifference() compares the result with the modem's flash.
 */
#include "model_fixture.h"

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_verifier.h"
#include "engine/image_writer.h"
#include "host/firmware_package.h"
#include "scenarios.h"
#include "simulator.h"

std::vector<std::uint8_t> TestImage(std::uint32_t length, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

void ModelTest::SetUpModem(const sim::ModemScenario& scenario, std::vector<std::uint8_t> bytes) {
  // Copied before bytes is moved away; the expectations need it later.
  image = bytes;
  sim::SetUpStandardHost(*world, std::move(bytes));
  world->modem = std::make_unique<sim::Modem>(*world, scenario);
}

void ModelTest::Prepare() {
  // A failed ASSERT ends only this function, not the test that called it.
  ASSERT_EQ(PrepareFirmware(), 0);
  Open();
}

void ModelTest::WriteAndVerify() {
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  PrepareChip();
  ASSERT_EQ(LoadFlashAgent(), 1);
  ASSERT_EQ(WriteImage(), 0);
  VerifyImage();
}

std::vector<std::uint32_t> ModelTest::ExpectedSectors(std::uint32_t sectorSize) const {
  const auto length = static_cast<std::uint32_t>(image.size());
  const std::uint32_t start = sectorSize > PRESERVED_BLOCK_SIZE ? PRESERVED_BLOCK_OFFSET : IMAGE_START_OFFSET;
  std::vector<std::uint32_t> sectors;
  for (std::uint32_t offset = start; offset < IMAGE_START_OFFSET + 8 + length; offset += sectorSize) {
    // The first sector stays even if it runs past the area; later ones that would are dropped.
    if (offset != start && offset + sectorSize > IMAGE_AREA_END) break;
    sectors.push_back(offset);
  }
  return sectors;
}

std::vector<std::uint8_t> ModelTest::ExpectedFlash(std::uint32_t sectorSize) const {
  std::vector<std::uint8_t> flash = world->modem->InitialFlash();
  // Wrapping by mask needs a flash size that is a power of two.
  const std::uint32_t mask = static_cast<std::uint32_t>(flash.size()) - 1;
  const auto length = static_cast<std::uint32_t>(image.size());
  const std::uint8_t header[8] = {0xED, 0xAC, 0xDF, 0xBA, static_cast<std::uint8_t>(length),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16),
                                  static_cast<std::uint8_t>(length >> 24)};
  for (std::uint32_t sector : ExpectedSectors(sectorSize)) {
    // The preserved block below the image keeps what it held.
    for (std::uint32_t offset = sector < IMAGE_START_OFFSET ? IMAGE_START_OFFSET : sector;
         offset < sector + sectorSize; ++offset) {
      // With a length of 100, at 0 to 7 is header, 8 to 107 is image, and 0xFF follows from 108
      // on.
      const std::uint32_t at = offset - IMAGE_START_OFFSET;
      flash[offset & mask] = at < 8 ? header[at] : at - 8 < length ? image[at - 8] : 0xFF;
    }
  }
  return flash;
}

std::int64_t ModelTest::FirstDifference(const std::vector<std::uint8_t>& expected) const {
  const auto& flash = world->modem->Flash();
  for (std::size_t i = 0; i < flash.size(); ++i)
    if (flash[i] != expected[i]) return static_cast<std::int64_t>(i);
  return -1;
}

bool ModelTest::Succeeded() const { return LogCount("Модем успешно обновлен.") == 1; }
