// The simulated driver is as strict as the real one: codes, lengths, layouts,
// open errors, chip access and fault plans.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

// Each test talks to the simulated driver through the Platform() calls, the way the program does,
// then looks at its record, its fault plan and its clock through world. The mapped RAM covers
// 0x80000000 to 0x80000FFF, so an address past that has nothing behind it.
class DriverFrontTest : public SimFixture {
 protected:
  DriverFrontTest() { world->space.MapRam(0x80000000, 0x1000, "ram"); }

  DeviceHandle Open() {
    // This spelling has two backslashes after the dot. A gtest ASSERT cannot be used in a function
    // that returns a value, so after a failed open the test goes on with the invalid handle.
    const DeviceHandle handle = Platform().openDevice("\\\\.\\\\BcmPcmciaCard");
    EXPECT_NE(handle, INVALID_DEVICE_HANDLE);
    return handle;
  }

  // Folds success and error into one number: 0 for success, otherwise the platform's last error,
  // which is read only after a failed call.
  std::uint32_t Send(DeviceHandle h, std::uint32_t code, const void* in, std::uint32_t inLength,
                     void* out, std::uint32_t outLength) {
    return Platform().deviceIoControl(h, code, in, inLength, out, outLength) ? 0
                                                                            : Platform().lastError();
  }

  std::uint32_t Begin(DeviceHandle h) {
    const std::uint32_t zero = 0;
    return Send(h, 0x222430, &zero, 4, nullptr, 0);
  }
};

TEST_F(DriverFrontTest, OpenErrorsOnDemand) {
  for (std::uint32_t error : {2u, 5u, 50u, 1450u}) {
    world->driver.SetOpenError(error);
    EXPECT_EQ(Platform().openDevice("\\\\.\\\\BcmPcmciaCard"), INVALID_DEVICE_HANDLE);
    EXPECT_EQ(Platform().lastError(), error);
  }
}

TEST_F(DriverFrontTest, OnlyTheDriversPathOpensAndOnlyOnce) {
  EXPECT_EQ(Platform().openDevice("\\\\.\\BcmPcmcia"), INVALID_DEVICE_HANDLE);
  EXPECT_EQ(Platform().lastError(), 2u);
  const DeviceHandle first = Open();
  EXPECT_EQ(Platform().openDevice("\\\\.\\BcmPcmciaCard"), INVALID_DEVICE_HANDLE);
  EXPECT_EQ(Platform().lastError(), 5u) << "held exclusively";
  Platform().closeDevice(first);
  // The first close is good and the second finds the handle already closed, so just one bad close
  // is counted.
  Platform().closeDevice(first);
  EXPECT_EQ(world->driver.BadCloses(), 1);
}

struct LengthCase {
  const char* what;
  std::uint32_t code;
  std::uint32_t inLength;
  std::uint32_t outLength;
  std::uint32_t error;
};

class RequestValidation : public DriverFrontTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RequestValidation, RefusesWhatTheRealDriverRefuses) {
  const LengthCase& c = GetParam();
  const DeviceHandle h = Open();
  ASSERT_EQ(Begin(h), 0u);
  unsigned char buffer[4200] = {};
  const std::uint32_t address = 0x80000000;
  // A read takes its address from the first word and a word write from the second, after the
  // value. With the address in both places one buffer serves both kinds.
  std::memcpy(buffer, &address, 4);
  std::memcpy(buffer + 4, &address, 4);
  EXPECT_EQ(Send(h, c.code, buffer, c.inLength, buffer, c.outLength), c.error) << c.what;
}

// Each refused length breaks one rule: 3 and 3 agree but are too short, and 4100 agrees with its
// output but passes the limit. That case gives 87 rather than a bus error, although it also runs
// past the mapped RAM, so lengths are judged before memory is touched. An unknown code has its own
// error, 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestValidation,
    ::testing::Values(LengthCase{"word read", 0x222160, 4, 4, 0},
                      LengthCase{"block read", 0x222160, 16, 16, 0},
                      LengthCase{"read with short input", 0x222160, 3, 3, 87},
                      LengthCase{"read with output of another length", 0x222160, 4, 8, 87},
                      LengthCase{"read over 4096 bytes", 0x222160, 4100, 4100, 87},
                      LengthCase{"write of seven bytes", 0x22215C, 7, 0, 87},
                      LengthCase{"write with output", 0x22215C, 8, 4, 87},
                      LengthCase{"block write of 4097", 0x22242C, 4097, 0, 87},
                      LengthCase{"block write of 4096", 0x22242C, 4096, 0, 0},
                      LengthCase{"unknown code", 0x222164, 4, 0, 1}));

TEST_F(DriverFrontTest, UnmappedAddressesFailLikeABusError) {
  const DeviceHandle h = Open();
  ASSERT_EQ(Begin(h), 0u);
  unsigned char buffer[16] = {};
  const std::uint32_t address = 0x80000FF8;  // the last 8 bytes mapped, then a hole
  std::memcpy(buffer, &address, 4);
  EXPECT_EQ(Send(h, 0x222160, buffer, 16, buffer, 16), 31u);
}

TEST_F(DriverFrontTest, FaultPlanFailsByIndexKindAndUnplug) {
  const DeviceHandle h = Open();
  ASSERT_EQ(Begin(h), 0u);
  auto& faults = world->driver.Faults();
  // Requests are numbered from 0 and Begin has taken that number, so 2 means the second write
  // below.
  faults.FailRequest(2, 433);
  faults.UnplugAt(5);
  const std::uint32_t word[2] = {1, 0x80000000};
  EXPECT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 0u);     // 1
  EXPECT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 433u);   // 2
  EXPECT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 0u);     // 3
  EXPECT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 0u);     // 4
  EXPECT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 1167u);  // 5: unplugged
  EXPECT_EQ(Begin(h), 1167u);
  // The three are request 2, request 5 and the Begin sent after the unplugging.
  EXPECT_EQ(faults.FaultsInjected(), 3u);
}

TEST_F(DriverFrontTest, BitFlipsAreReproducible) {
  const DeviceHandle h = Open();
  ASSERT_EQ(Begin(h), 0u);
  world->driver.Faults().FlipReadBit(0x80000002, 7);
  std::uint32_t in = 0x80000000, out = 0;
  ASSERT_EQ(Send(h, 0x222160, &in, 4, &out, 4), 0u);
  // The word is read as big-endian: byte 2 holds bits 15 to 8, so its bit 7 is 0x00008000.
  EXPECT_EQ(out, 0x00008000u);
  ASSERT_EQ(Send(h, 0x222160, &in, 4, &out, 4), 0u);
  EXPECT_EQ(out, 0u) << "flipped once";
}

TEST_F(DriverFrontTest, RequestsAreRecordedWithTheirVirtualTime) {
  const DeviceHandle h = Open();
  ASSERT_EQ(Begin(h), 0u);
  Platform().sleep(250);
  const std::uint32_t word[2] = {0x1234, 0x80000010};
  ASSERT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 0u);
  const auto& requests = world->driver.Requests();
  // Begin is recorded too, as entry 0, so the write is entry 1.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].timeMs, 250u);
  EXPECT_EQ(requests[1].kind, sim::RequestKind::WriteWord);
  EXPECT_EQ(requests[1].address, 0x80000010u);
  EXPECT_EQ(requests[1].value, 0x1234u);
  EXPECT_EQ(world->clock.SleptMs(), 250u);
}

// A request cost below a millisecond adds up on the microsecond clock; the
// request's record and the modem see whole milliseconds as they pass.
TEST_F(DriverFrontTest, RequestCostsAddUpOnTheVirtualClock) {
  const DeviceHandle h = Open();
  ASSERT_EQ(Begin(h), 0u);
  EXPECT_EQ(world->clock.NowUs(), 0u) << "free by default";
  // Set after Begin, so that Begin stays free and the sums below start from zero.
  world->driver.SetRequestCostUs(400);
  std::uint64_t ticks = 0;
  world->clock.OnAdvance([&ticks](std::uint64_t) { ++ticks; });
  const std::uint32_t word[2] = {0x1234, 0x80000010};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(h, 0x22215C, word, 8, nullptr, 0), 0u);
  Send(h, 0x22215C, word, 4, nullptr, 0);  // refused (87): the round trip is made all the same
  EXPECT_EQ(world->clock.NowUs(), 1600u);
  EXPECT_EQ(Platform().monotonicMicroseconds(), 1600u);
  EXPECT_EQ(world->clock.SleptMs(), 0u) << "no sleep";
  EXPECT_EQ(ticks, 1u) << "the clock reached one new millisecond";
  const auto& requests = world->driver.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // The time recorded includes the request's own cost: the writes end at 400, 800 and 1200
  // microseconds, giving 0, 0 and 1 ms, and the refused one ends at 1600, still 1 ms.
  EXPECT_EQ(requests[1].timeMs, 0u);
  EXPECT_EQ(requests[2].timeMs, 0u);
  EXPECT_EQ(requests[3].timeMs, 1u);
  EXPECT_EQ(requests[4].timeMs, 1u);
  Platform().sleep(3);
  // The sleep keeps the fraction already gathered: 1600 + 3000.
  EXPECT_EQ(Platform().monotonicMicroseconds(), 4600u);
}

}  // namespace
