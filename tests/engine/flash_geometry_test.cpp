// The flash header, the trailer words of older devices, and the geometries
// that are refused before the chip is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// A recognisable value for the word at offset 72, so that the write to MB_FLASH_PARAM shows where
// it came from.
constexpr std::uint32_t kParam = 0x00C0FFEE;

// The defaults describe a header that is accepted, so a test changes only the fields it is about.
// The version word is held with its 16-bit halves swapped: 0x00020001 in flash stands for 0x10002.
struct Header {
  std::uint32_t magic = FLASH_HEADER_MAGIC;
  std::uint32_t versionWord = 0x00020001;  // version 0x10002: a full header
  bool tag = true;
  std::uint32_t sectorSize = 0x10000;
  std::uint32_t base = 0xB0000000;
  std::uint32_t size = 0x1000000;
};

// Writes the highest byte first, the order in which the header words lie in flash; bytes must hold
// four bytes from at on.
void StoreBig(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// The constructor maps a valid header and the two registers that an accepted run touches. The
// trailer words stay unmapped until Trailer() is called, so an unwanted read of them fails the
// discovery instead of passing unnoticed.
class FlashGeometryTest : public EngineTest {
 protected:
  FlashGeometryTest() : header(world->space.MapRam(FLASH_HEADER_ADDRESS, 0x100, "flash-header")) {
    Plain(FLASH_WINDOW_CONTROL, 0x3061, "window");
    param = Script(MB_FLASH_PARAM, {0}, "mb-flash-param");
    Put(Header{});
  }

  // Rewrites the first 96 bytes, the part that discovery reads in six pieces of 16. The filler
  // 0x40 + i makes the filler words differ, so a field taken from a wrong offset shows as a wrong
  // value. Call it before DiscoverFlashGeometry(); a later call replaces the whole header.
  void Put(const Header& h) {
    auto& bytes = header.Bytes();
    for (std::size_t i = 0; i < 96; ++i) bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    StoreBig(bytes, 0, h.magic);
    StoreBig(bytes, 4, h.versionWord);
    // An untagged header still gets its sector size at offset 68, so that a discovery ignoring the
    // tag would pick up the wrong number.
    StoreBig(bytes, 64, h.tag ? GEOMETRY_TAG : 0xFFFFFFFF);
    StoreBig(bytes, 68, h.sectorSize);
    StoreBig(bytes, 72, kParam);
    StoreBig(bytes, 80, h.base);
    StoreBig(bytes, 84, h.size);
  }

  // Trailer words; an absent one is unmapped, so its read fails.
  void Trailer(bool mark, std::uint32_t sectorSize, bool capacityMapped, std::uint32_t capacity,
               std::uint32_t noMark = 0xFFFFFFFF) {
    Script(TRAILER_SECTOR_MARK, {mark ? SECTOR_SIZE_MARK : noMark}, "trailer-mark");
    Script(TRAILER_SECTOR_SIZE, {sectorSize}, "trailer-sector-size");
    if (capacityMapped) Script(TRAILER_CAPACITY, {capacity}, "trailer-capacity");
  }

  // The addresses of the word reads made, other than the window control.
  std::vector<std::uint32_t> TrailerReads() const {
    std::vector<std::uint32_t> addresses;
    // Header pieces are block reads and drop out by their kind; what remains are the trailer words
    // in the order they were read.
    for (const auto& r : world->driver.Requests())
      if (r.kind == sim::RequestKind::ReadWord && r.address != FLASH_WINDOW_CONTROL)
        addresses.push_back(r.address);
    return addresses;
  }

  sim::RamRegion& header;
  std::shared_ptr<ScriptedRegister> param;
};

TEST_F(FlashGeometryTest, ReadsTheHeaderAsValuesAndHandsTheParameterOverLast) {
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), 0);
  // The window bits are cleared before the first header read. No trailer word is read, since the
  // tag and the full version supply everything, and the parameter is written only once the
  // geometry has been accepted.
  EXPECT_EQ(Requests(), (Lines{
                            "R af003050 00003061 @0",
                            "W af003050 00000061 @0",
                            "RB bcff0000 16 @0",
                            "RB bcff0010 16 @0",
                            "RB bcff0020 16 @0",
                            "RB bcff0030 16 @0",
                            "RB bcff0040 16 @0",
                            "RB bcff0050 16 @0",
                            "W bff00048 00c0ffee @0",
                        }));
  const FlashGeometry g = CurrentFlashGeometry();
  EXPECT_EQ(g.SectorSize, 0x10000u);
  EXPECT_EQ(g.FlashBase, 0xB0000000u);
  EXPECT_EQ(g.FlashSize, 0x1000000u);
  EXPECT_TRUE(dialog.lines.empty());
}

// headerSector and trailerSector differ from each other and from the default in the cases below,
// so the expected size names its source. reads lists the trailer words that may be read, in order.
struct SectorCase {
  const char* name;
  bool tag;
  std::uint32_t headerSector;
  bool mark;
  bool markReadable;
  std::uint32_t trailerSector;
  std::uint32_t expected;
  std::vector<std::uint32_t> reads;
  std::uint32_t noMark = 0xFFFFFFFF;  // the mark word without the mark
};

void PrintTo(const SectorCase& c, std::ostream* out) { *out << c.name; }

class SectorSizeSource : public FlashGeometryTest, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(SectorSizeSource, TagThenTrailerMarkThenDefault) {
  const SectorCase& c = GetParam();
  Header h;
  h.tag = c.tag;
  h.sectorSize = c.headerSector;
  Put(h);
  // The capacity word stays unmapped: the version is new, so a read of it would fail the case.
  if (c.markReadable) Trailer(c.mark, c.trailerSector, false, 0, c.noMark);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), 0) << dialog.log;
  EXPECT_EQ(CurrentFlashGeometry().SectorSize, c.expected);
  EXPECT_EQ(TrailerReads(), c.reads);
}

// A tagged header wins with 0x40000 and no trailer read. Without the tag, the mark selects the
// trailer's 0x20000; without the mark, the size word is not read and 0x10000 applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectorSizeSource,
    ::testing::Values(
        SectorCase{"Tag", true, 0x40000, true, true, 0x1000, 0x40000, {}},
        SectorCase{"TrailerMark", false, 0x40000, true, true, 0x20000, 0x20000,
                   {TRAILER_SECTOR_MARK, TRAILER_SECTOR_SIZE}},
        SectorCase{"NoMark", false, 0x40000, false, true, 0x20000, 0x10000, {TRAILER_SECTOR_MARK}},
        // A word that happens to hold the channel's failed-read value was read
        // all the same: it is no mark.
        SectorCase{"MarkWordHoldsTheFailedReadValue", false, 0x40000, false, true, 0x20000, 0x10000,
                   {TRAILER_SECTOR_MARK}, 0xDEADBEAF}),
    [](const auto& param) { return std::string(param.param.name); });

// old follows a signed comparison of the swapped word with 0x10002: 0x00010001 gives 0x10001,
// which is below it, while 0x00008000 gives 0x80000000, a negative number and therefore old as
// well.
struct VersionCase {
  std::uint32_t word;
  bool old;
};

class HeaderVersionCase : public FlashGeometryTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(HeaderVersionCase, OldHeadersTakeTheirLayoutFromTheCapacityWord) {
  Header h;
  h.versionWord = GetParam().word;
  Put(h);
  Trailer(false, 0, true, 0x800000);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), 0);
  const bool capacityRead = TrailerReads() == std::vector<std::uint32_t>{TRAILER_CAPACITY};
  EXPECT_EQ(capacityRead, GetParam().old);
  EXPECT_EQ(CurrentFlashGeometry().FlashSize, GetParam().old ? 0x800000u : 0x1000000u);
}

INSTANTIATE_TEST_SUITE_P(Words, HeaderVersionCase,
                         ::testing::Values(VersionCase{0x00010001, true},   // 0x10001
                                           VersionCase{0x00020001, false},  // 0x10002
                                           VersionCase{0x00010000, true},   // 1
                                           VersionCase{0x00000002, false},  // 0x20000
                                           VersionCase{0x00008000, true},   // 0x80000000, negative
                                           VersionCase{0xFFFF7FFF, false})); // 0x7FFFFFFF

struct CapacityCase {
  std::uint32_t capacity;
  bool readable;
  std::uint32_t base;
  std::uint32_t size;
};

class OldHeaderLayout : public FlashGeometryTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(OldHeaderLayout, BaseAndSizeFollowTheCapacity) {
  const CapacityCase& c = GetParam();
  Header h;
  h.versionWord = 0x00010001;
  // Neither value is an expected size or a listed base: 0x7777 must not come out at all, and
  // 0xB1234560 comes out only where the capacity selects no base.
  h.base = 0xB1234560;
  h.size = 0x7777;
  Put(h);
  Trailer(false, 0, c.readable, c.capacity);
  Open();
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  EXPECT_EQ(CurrentFlashGeometry().FlashBase, c.base);
  EXPECT_EQ(CurrentFlashGeometry().FlashSize, c.size);
}

// Listed capacities from 0x20000 to 0x400000 get the base 0xBCC00000, 0x800000 gets 0xBC800000,
// and 0x1000000 to 0x4000000 get 0xBC000000. The size is capped at 0x1000000 before it is tested
// for a power of two, which is why 0xFFFFFFFF passes here.
INSTANTIATE_TEST_SUITE_P(
    Capacities, OldHeaderLayout,
    ::testing::Values(CapacityCase{0x20000, true, 0xBCC00000, 0x20000},
                      CapacityCase{0x40000, true, 0xBCC00000, 0x40000},
                      CapacityCase{0x80000, true, 0xBCC00000, 0x80000},
                      CapacityCase{0x100000, true, 0xBCC00000, 0x100000},
                      CapacityCase{0x200000, true, 0xBCC00000, 0x200000},
                      CapacityCase{0x400000, true, 0xBCC00000, 0x400000},
                      CapacityCase{0x800000, true, 0xBC800000, 0x800000},
                      CapacityCase{0x1000000, true, 0xBC000000, 0x1000000},
                      CapacityCase{0x2000000, true, 0xBC000000, 0x1000000},
                      CapacityCase{0x4000000, true, 0xBC000000, 0x1000000},
                      // Unlisted powers of two keep the header's base.
                      CapacityCase{0x10000, true, 0xB1234560, 0x10000},
                      CapacityCase{0x8000000, true, 0xB1234560, 0x1000000},
                      // An erased trailer.
                      CapacityCase{0xFFFFFFFF, true, 0xB1234560, 0x1000000},
                      // A word read that happens to hold the failed-read value.
                      CapacityCase{0xDEADBEAF, true, 0xB1234560, 0x1000000}));

TEST_F(FlashGeometryTest, NewHeadersKeepBaseAndSizeUncapped) {
  Header h;
  h.base = 0xB8000000;
  // 0x4000000 lies above the cap for old headers, and the trailer offers 0x800000, so either rule
  // applied by mistake would change the size.
  h.size = 0x4000000;
  Put(h);
  Trailer(false, 0, true, 0x800000);
  Open();
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  EXPECT_EQ(CurrentFlashGeometry().FlashBase, 0xB8000000u);
  EXPECT_EQ(CurrentFlashGeometry().FlashSize, 0x4000000u);
  EXPECT_TRUE(TrailerReads().empty());
}

class AcceptedSectorSize : public FlashGeometryTest, public ::testing::WithParamInterface<int> {};

TEST_P(AcceptedSectorSize, EveryPowerOfTwoFrom8To0x40000) {
  Header h;
  h.sectorSize = 1u << GetParam();
  Put(h);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), 0);
  EXPECT_EQ(CurrentFlashGeometry().SectorSize, h.sectorSize);
  EXPECT_EQ(param->writes, (std::vector<std::uint32_t>{kParam}));
}

INSTANTIATE_TEST_SUITE_P(Exponents, AcceptedSectorSize, ::testing::Range(3, 19), ::testing::PrintToStringParamName());

struct RefusedCase {
  const char* name;
  std::uint32_t sectorSize;
  std::uint32_t flashSize;
  std::string line;
};

class RefusedGeometry : public FlashGeometryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedGeometry, IsLoggedAndTheParameterIsNotHandedOver) {
  const RefusedCase& c = GetParam();
  Header h;
  h.sectorSize = c.sectorSize;
  h.size = c.flashSize;
  Put(h);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  // The whole dialog is compared, so a refusal gives exactly one line, with the value in unpadded
  // hex, and the parameter register must have seen no write.
  EXPECT_EQ(dialog.lines, (Lines{c.line}));
  EXPECT_TRUE(param->writes.empty());
}

// The refusals, with the value as logged in hex.
std::string SectorLine(const std::string& hex) {
  return "\r\nОШИБКА: этот модем не поддерживается (размер сектора его памяти 0x" + hex +
         "). Прошивка модема не изменена.\r\n";
}
std::string FlashLine(const std::string& hex) {
  return "\r\nОШИБКА: этот модем не поддерживается (объем его памяти 0x" + hex + "). Прошивка модема не изменена.\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedGeometry,
    ::testing::Values(RefusedCase{"SectorZero", 0, 0x1000000, SectorLine("0")},
                      RefusedCase{"Sector1", 1, 0x1000000, SectorLine("1")},
                      RefusedCase{"Sector4", 4, 0x1000000, SectorLine("4")},
                      RefusedCase{"SectorNotPowerOfTwo", 0x18000, 0x1000000, SectorLine("18000")},
                      RefusedCase{"SectorJustAbove64K", 0x10004, 0x1000000, SectorLine("10004")},
                      RefusedCase{"Sector512K", 0x80000, 0x1000000, SectorLine("80000")},
                      RefusedCase{"Sector1M", 0x100000, 0x1000000, SectorLine("100000")},
                      RefusedCase{"SectorTopBit", 0x80000000, 0x1000000, SectorLine("80000000")},
                      RefusedCase{"SectorErased", 0xFFFFFFFF, 0x1000000, SectorLine("ffffffff")},
                      RefusedCase{"FlashZero", 0x10000, 0, FlashLine("0")},
                      RefusedCase{"Flash3M", 0x10000, 0x300000, FlashLine("300000")},
                      RefusedCase{"FlashErased", 0x10000, 0xFFFFFFFF, FlashLine("ffffffff")}),
    [](const auto& param) { return std::string(param.param.name); });

class TrailerSectorSize : public FlashGeometryTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(TrailerSectorSize, IsTestedLikeTheHeadersOwn) {
  Header h;
  h.tag = false;
  Put(h);
  Trailer(true, GetParam(), false, 0);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  char hex[12];
  std::snprintf(hex, sizeof hex, "%x", GetParam());
  EXPECT_EQ(dialog.lines, (Lines{SectorLine(hex)})) << "refused for its value, not as a failed read";
  EXPECT_TRUE(param->writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Words, TrailerSectorSize, ::testing::Values(0x80000u, 0xDEADBEAFu),
                         ::testing::PrintToStringParamName());

TEST_F(FlashGeometryTest, OldHeaderWithAnUnlistedCapacityThatIsNoPowerOfTwoIsRefused) {
  Header h;
  h.versionWord = 0x00010001;
  Put(h);
  Trailer(false, 0, true, 0x300000);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  EXPECT_EQ(dialog.lines, (Lines{FlashLine("300000")}));
}

TEST_F(FlashGeometryTest, WrongMagicIsShownAsReadAndNothingElseHappens) {
  Header h;
  h.magic = 0x12345678;
  // An untagged header would need the mark, so the empty read list shows that discovery stopped at
  // the magic.
  h.tag = false;
  Put(h);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  EXPECT_EQ(dialog.lines,
            (Lines{"\r\nОШИБКА: несоответствие структуры образа микропрограммы: 0x12345678\r\n"}));
  EXPECT_TRUE(TrailerReads().empty());
  EXPECT_TRUE(param->writes.empty());
}

class HeaderReadFailure : public FlashGeometryTest, public ::testing::WithParamInterface<int> {};

// A failed piece leaves request addresses and older contents in the copy,
// whichever piece it was; the magic may even be right. A first piece that
// failed leaves its own address in the magic word, and the log shows the
// mismatch with it, as the structure-mismatch line always shows the word as
// read; the program's own line follows.
TEST_P(HeaderReadFailure, AtAnyPieceRefusesTheHeader) {
  const int piece = GetParam();
  Open();
  world->driver.Faults().FailRequest(world->driver.RequestCount() + 2 + static_cast<unsigned>(piece));
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  const std::uint32_t failed = FLASH_HEADER_ADDRESS + 16u * static_cast<unsigned>(piece);
  Lines expected{
      "\r\nОШИБКА: IOCTL FAILURE READ " + Hex32(failed) + " \r\n",
      "\r\nОШИБКА: bulk read failed\r\n",
  };
  if (piece == 0) expected.push_back("\r\nОШИБКА: несоответствие структуры образа микропрограммы: 0xbcff0000\r\n");
  expected.push_back(
      "\r\nОШИБКА: не удалось прочитать описание памяти модема. Прошивка модема не изменена.\r\n");
  EXPECT_EQ(dialog.lines, expected);
  EXPECT_TRUE(TrailerReads().empty());
  EXPECT_TRUE(param->writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Pieces, HeaderReadFailure, ::testing::Range(0, 6));

// A trailer word whose read failed is neither a missing mark nor an unlisted
// capacity, whatever the word was left holding: the writer would erase by a
// geometry the flash does not have.
struct TrailerFailureCase {
  const char* name;
  bool capacity;     // the capacity word of an old header, else the sector mark
  bool leaves;       // the request fails leaving this word, else as a bus error
  std::uint32_t left;
};

void PrintTo(const TrailerFailureCase& c, std::ostream* out) { *out << c.name; }

class TrailerReadFailure : public FlashGeometryTest, public ::testing::WithParamInterface<TrailerFailureCase> {};

TEST_P(TrailerReadFailure, RefusesTheGeometry) {
  const TrailerFailureCase& c = GetParam();
  const std::uint32_t failed = c.capacity ? TRAILER_CAPACITY : TRAILER_SECTOR_MARK;
  Header h;
  h.tag = false;
  if (c.capacity) h.versionWord = 0x00010001;  // an old header needs the capacity word
  Put(h);
  // Mapped words are read right unless the request is made to fail.
  Trailer(false, 0, c.leaves || !c.capacity, 0x1000000);
  if (!c.leaves) world->space.Unmap(failed);
  if (c.leaves) FailWordReadsLeaving(failed, c.left);
  Open();
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  EXPECT_EQ(dialog.lines, (Lines{
                              "\r\nОШИБКА: IOCTL FAILURE READ " + Hex32(failed) + "\r\n",
                              "\r\nОШИБКА: не удалось прочитать служебные данные памяти модема. Прошивка модема не изменена.\r\n",
                          }));
  EXPECT_TRUE(param->writes.empty());
}

// The last two cases leave SECTOR_SIZE_MARK and 0x800000, values that would be accepted if only
// the word were looked at.
INSTANTIATE_TEST_SUITE_P(
    Words, TrailerReadFailure,
    ::testing::Values(TrailerFailureCase{"SectorMark", false, false, 0},
                      TrailerFailureCase{"Capacity", true, false, 0},
                      TrailerFailureCase{"SectorMarkLeavingTheMark", false, true, SECTOR_SIZE_MARK},
                      TrailerFailureCase{"CapacityLeavingAListedCapacity", true, true, 0x800000}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashGeometryTest, AFailedHandoverOfTheFlashParameterRefusesTheGeometry) {
  Open();
  world->driver.Faults().FailAddress(MB_FLASH_PARAM, 995, 1);
  EXPECT_EQ(DiscoverFlashGeometry(), -1);
  EXPECT_EQ(dialog.lines, (Lines{
                              "\r\nОШИБКА: IOCTL FAILURE WRITE bff00048\r\n",
                              "\r\nОШИБКА: не удалось передать модему параметры его памяти. Прошивка модема не изменена.\r\n",
                          }));
  EXPECT_EQ(Requests().back(), "W bff00048 00c0ffee !995 @0") << "the last request; nothing reads it back";
}

}  // namespace
