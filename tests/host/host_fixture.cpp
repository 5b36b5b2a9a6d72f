/*
 * Sets up the simulated host that tests start from and computes the values they compare results
 * with. The constructor fills the host model first and installs the trace last, so trace starts
 * empty of set-up calls. From then on Collect appends each traced line to it, and TakeTrace hands
 * over what has gathered. The destructor ends the tracing, because the vector must outlive the
 * calls that write to it.
 */
#include "host_fixture.h"

#include <cstdio>

#include "host/firmware_package.h"
#include "platform/trace_platform.h"

namespace {

void Collect(const char* line, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

}  // namespace

std::uint32_t ReferenceCrc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<std::uint8_t> PatternImage(std::size_t length) {
  std::vector<std::uint8_t> image(length);
  std::uint32_t x = 0x2545F491u;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return image;
}

std::vector<std::uint8_t> HeaderFor(std::uint32_t length) {
  return {0xED, 0xAC, 0xDF, 0xBA, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::uint32_t ExpectedCrc(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> all = image;
  const auto header = HeaderFor(static_cast<std::uint32_t>(image.size()));
  all.insert(all.end(), header.begin(), header.end());
  // ReferenceCrc32 ends with an inversion; a second one gives back the raw register.
  return ~ReferenceCrc32(all);
}

std::string Announcement(std::uint32_t crc) {
  char text[160];
  std::snprintf(text, sizeof text, "Используем прошивку: версия: 5.2.2061052106, контрольная сумма: 0x%08x\r\n",
                static_cast<unsigned>(crc));
  return text;
}

HostFixture::HostFixture() {
  host().image = PatternImage(0x100000);
  host().AddFile(host().DriverFilePath());
  // Called for its side effect: looking the service up by name is what creates it.
  service();
  TracePlatformInstall(Collect, &trace);
}

HostFixture::~HostFixture() { TracePlatformRemove(); }

std::vector<std::string> HostFixture::TakeTrace() {
  std::vector<std::string> taken;
  taken.swap(trace);
  return taken;
}

void HostFixture::ExpectNothingHeld() {
  EXPECT_EQ(WorkBuffer, nullptr);
  EXPECT_EQ(host().LiveAllocations(), 0);
  EXPECT_EQ(host().badReleases, 0u);
  EXPECT_EQ(host().openManagerHandles, 0);
  EXPECT_EQ(host().openServiceHandles, 0);
  EXPECT_EQ(host().badHandleCloses, 0);
}
