// The payloads the program carries: the stand-in image as the package sees it
// (its length, header and pinned checksum), and the stand-in flashing agent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/agent_download.h"
#include "host/firmware_package.h"
#include "host_fixture.h"

extern const unsigned char EmbeddedFirmwareImage[];
extern const std::uint32_t EmbeddedFirmwareImageLength;

namespace {

// The register over the stand-in image and then its header. It changes only
// when the stand-in generator does; the verifier compares flash against it.
constexpr std::uint32_t STAND_IN_IMAGE_CRC = 0xF2B09C25u;

std::vector<std::uint8_t> StandInImage() {
  return {EmbeddedFirmwareImage, EmbeddedFirmwareImage + EmbeddedFirmwareImageLength};
}

class StandInImageTest : public HostFixture {};

TEST_F(StandInImageTest, PackageAnnouncesThePinnedChecksumAndWritesTheHeader) {
  host().image = StandInImage();
  ASSERT_EQ(PrepareFirmware(), 0);
  EXPECT_EQ(FirmwareImage.length, 2013184u);
  EXPECT_EQ(FirmwareImage.crc, STAND_IN_IMAGE_CRC);
  EXPECT_EQ(FirmwareImage.crc, ExpectedCrc(*host().image));
  EXPECT_EQ(Hex(WorkBuffer, IMAGE_HEADER_SIZE), "edacdfba00b81e00");
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{Announcement(STAND_IN_IMAGE_CRC)}));
  ReleaseFirmware();
}

TEST(StandInPayloads, ImageIsPlainlyNotFirmware) {
  ASSERT_EQ(EmbeddedFirmwareImageLength, 2013184u);
  const std::string marker = "LUMO TARVEL STAND-IN IMAGE: NOT FIRMWARE. ";
  const std::string head(reinterpret_cast<const char*>(EmbeddedFirmwareImage), marker.size());
  EXPECT_EQ(head, marker);
}

TEST(StandInPayloads, AgentHasItsSizeAndOpeningBytes) {
  EXPECT_EQ(sizeof AgentImage, 76048u);
  EXPECT_EQ(Hex(AgentImage, 8), "1000ffff00000000");
}

}  // namespace
