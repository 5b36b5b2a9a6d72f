// The checksum register: the common CRC-32 step, started at all ones and never
// inverted at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/checksum.h"

namespace {

struct CrcCase {
  std::string bytes;
  std::uint32_t reg;
};

class ChecksumTest : public ::testing::TestWithParam<CrcCase> {};

TEST_P(ChecksumTest, RegisterIsTheComplementOfTheCommonCrc) {
  const CrcCase& c = GetParam();
  std::uint32_t reg = CRC_START;
  for (char ch : c.bytes) reg = Crc32Update(reg, static_cast<std::uint8_t>(ch));
  EXPECT_EQ(reg, c.reg);
  EXPECT_EQ(Crc32UpdateBlock(CRC_START, c.bytes.data(), c.bytes.size()), c.reg);
}

INSTANTIATE_TEST_SUITE_P(
    KnownValues, ChecksumTest,
    ::testing::Values(CrcCase{"", 0xFFFFFFFFu},                   // nothing taken
                      CrcCase{"abc", 0xCADBBE3Du},                // ~0x352441C2
                      CrcCase{"123456789", ~0xCBF43926u},         // the common check value
                      CrcCase{std::string(1, '\0'), ~0xD202EF8Du},  // one zero byte
                      CrcCase{std::string("\xFF\xFF\xFF\xFF", 4), ~0xFFFFFFFFu}));

TEST(Checksum, BlocksContinueTheRegister) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  std::uint32_t reg = Crc32UpdateBlock(CRC_START, text.data(), 10);
  reg = Crc32UpdateBlock(reg, text.data() + 10, text.size() - 10);
  EXPECT_EQ(reg, ~0x414FA339u);
  EXPECT_EQ(Crc32UpdateBlock(reg, nullptr, 0), reg);
}

}  // namespace
