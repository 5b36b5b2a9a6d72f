// The resources the built program carries, read from the program file as
// Windows reads them: the dialog template, the icon group, the bitmap, the
// string table, the version information, the manifest and the image.
//
//   program_resource_tests PROGRAM.exe IMAGE.bin
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "resources/resource_ids.h"

namespace {

// Set by main before RUN_ALL_TESTS, because SetUpTestSuite reads it to load the program. The
// version and activation context checks open the file by this path again instead of going through
// module_.
std::wstring g_programPath;
std::string g_imagePath;

// Part of the lookup: Resource asks for a type, a number and one of these languages, so a resource
// stored under an unexpected language shows up as missing.
constexpr WORD RUSSIAN = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);
constexpr WORD ENGLISH_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD NEUTRAL = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// A view into the mapped program, not a copy: it owns nothing and is valid until TearDownTestSuite
// frees the module. A resource that was not found is a null pointer with size 0.
struct Blob {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Loads the program once for a whole suite and lends it to each test through the static module_.
// LogoBitmap derives from this class but is a suite of its own, so the load and the release run
// again for it.
class ProgramResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Mapped for its resources only: no code of the program runs and its imports are not resolved.
    // A failure is not reported here but by SetUp, in each test.
    module_ = LoadLibraryExW(g_programPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so the tests may use module_
  // without checking it.
  void SetUp() override { ASSERT_NE(module_, nullptr) << "the program does not load as data"; }

  // Finds the resource by its exact type, number and language and returns a view of its bytes. A
  // missing one gives an empty Blob, so callers check the size or the pointer before they follow
  // data.
  static Blob Resource(LPCWSTR type, int id, WORD language) {
    HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), language);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(module_, found)};
  }

  static HMODULE module_;
};

HMODULE ProgramResources::module_ = nullptr;

// Reads a dialog template field by field.
class TemplateReader {
 public:
  explicit TemplateReader(Blob blob) : blob_(blob) {}
  template <typename T>
  T Read() {
    // Past the end the value stays zero and nothing is copied. The copy by memcpy also serves
    // fields that are not aligned for their type.
    T value{};
    if (at_ + sizeof(T) <= blob_.size) std::memcpy(&value, blob_.data + at_, sizeof(T));
    // Moves on even when the read did not fit, which is what Overrun notices later. With 10 bytes
    // and the position at 8, a DWORD reads as 0 and leaves the position at 12.
    at_ += sizeof(T);
    return value;
  }
  // A string or an ordinal: an ordinal reads as "#<number>".
  std::wstring ReadNameOrOrdinal() {
    const WORD first = Read<WORD>();
    // The words FFFF 0080 come back as "#128". A first word of 0 gives an empty string, which is
    // how an absent menu or class reads.
    if (first == 0xFFFF) return L"#" + std::to_wstring(Read<WORD>());
    std::wstring text;
    // Ends at the terminating zero. A template cut short ends it too, since Read gives 0 past the
    // end.
    for (WORD c = first; c != 0 && at_ <= blob_.size; c = Read<WORD>()) text += static_cast<wchar_t>(c);
    return text;
  }
  // Rounds the offset from the start of the template up to a multiple of four: 26 becomes 28, and
  // 28 stays.
  void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  // Standing exactly at the end is not an overrun. One check after the last read covers all the
  // reads before it, as the position never goes back.
  bool Overrun() const { return at_ > blob_.size; }

 private:
  Blob blob_;
  std::size_t at_ = 0;
};

// The members stand in the order in which the table of expected controls fills them, so moving one
// changes what the table means.
struct Item {
  DWORD id;
  std::wstring className;
  std::wstring text;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
};

// Standard classes may be stored by their atoms.
std::wstring ClassName(const std::wstring& stored) {
  // The atoms 0x0080 and 0x0082 arrive here in decimal, as ReadNameOrOrdinal writes them. Other
  // names are lowered because Windows compares class names without regard to case.
  if (stored == L"#128") return L"button";
  if (stored == L"#130") return L"static";
  std::wstring lower;
  for (wchar_t c : stored) lower += static_cast<wchar_t>(towlower(c));
  return lower;
}

// Every read moves the position, so the reads must follow the order and widths of the extended
// template, even for fields whose value does not matter. One wrong width shifts all that follows.
TEST_F(ProgramResources, DialogTemplateHasTheStylesSizeFontAndTitle) {
  TemplateReader reader(Resource(RT_DIALOG, IDD_UPDATER_DIALOG, RUSSIAN));
  EXPECT_EQ(reader.Read<WORD>(), 1);       // extended template
  EXPECT_EQ(reader.Read<WORD>(), 0xFFFF);
  reader.Read<DWORD>();                    // help id
  EXPECT_EQ(reader.Read<DWORD>(), 0x00040000u);  // WS_EX_APPWINDOW
  EXPECT_EQ(reader.Read<DWORD>(), 0x90C800C0u);  // popup, visible, caption, system menu, modal frame, font
  EXPECT_EQ(reader.Read<WORD>(), 8);       // controls
  // Position and size, in dialog units and not pixels.
  EXPECT_EQ(reader.Read<short>(), 0);
  EXPECT_EQ(reader.Read<short>(), 0);
  EXPECT_EQ(reader.Read<short>(), 373);
  EXPECT_EQ(reader.Read<short>(), 202);
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"");  // no menu
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"");  // the dialog class
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"Lumo Tarvel Update Utility, Версия 1.1 от 16 декабря 2010 года");
  // The font fields are in the template only because the style above has the font bit, 0x40.
  // Without it the first control would follow the title.
  EXPECT_EQ(reader.Read<WORD>(), 8);       // points
  const WORD weight = reader.Read<WORD>();
  EXPECT_TRUE(weight == 0 || weight == FW_NORMAL) << weight;
  EXPECT_EQ(reader.Read<BYTE>(), 0);       // not italic
  EXPECT_EQ(reader.Read<BYTE>(), DEFAULT_CHARSET);
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"Tahoma");
  // Reads past the end give zeros, which the checks for 0 above would accept. This check catches
  // such a short template.
  EXPECT_FALSE(reader.Overrun());
}

TEST_F(ProgramResources, DialogTemplateHasTheEightControlsInOrder) {
  TemplateReader reader(Resource(RT_DIALOG, IDD_UPDATER_DIALOG, RUSSIAN));
  // Passes over the header to reach the controls, as the reader can only go forward. These reads
  // must match those of the test above field by field.
  reader.Read<WORD>();
  reader.Read<WORD>();
  reader.Read<DWORD>();
  reader.Read<DWORD>();
  reader.Read<DWORD>();
  const WORD count = reader.Read<WORD>();
  for (int i = 0; i < 4; ++i) reader.Read<short>();
  reader.ReadNameOrOrdinal();
  reader.ReadNameOrOrdinal();
  reader.ReadNameOrOrdinal();
  reader.Read<WORD>();
  reader.Read<WORD>();
  reader.Read<BYTE>();
  reader.Read<BYTE>();
  reader.ReadNameOrOrdinal();

  // The number of a control that nobody addresses, here the picture. The extended template keeps
  // it as a full DWORD, so it is not 0xFFFF.
  const DWORD none = 0xFFFFFFFF;
  // Update and the log pane are tab stops (WS_TABSTOP, 0x00010000) besides
  // Exit: a user without a mouse reaches the update and the log.
  const std::vector<Item> expected = {
      {IDC_PROGRESS, L"msctls_progress32", L"", 0x50000001, 0, 7, 71, 360, 14},
      {IDC_UPDATE, L"button", L"Обновить модем", 0x50010000, 0, 99, 184, 86, 15},
      {none, L"static", L"#138", 0x5000000E, 0, 7, 5, 93, 86},
      {IDCANCEL, L"button", L"Выход", 0x50010001, 0, 195, 184, 86, 15},
      {IDC_INTRO, L"richedit", L"", 0x50200804, WS_EX_TRANSPARENT, 86, 8, 276, 57},
      {IDC_UPPER_PANEL, L"static", L"", 0x50020000, 0, 80, 5, 287, 61},
      {IDC_LOG, L"richedit", L"", 0x50210944, WS_EX_TRANSPARENT, 13, 94, 347, 78},
      {IDC_LOWER_PANEL, L"static", L"", 0x50020000, 0, 7, 90, 359, 87},
  };
  // Fatal, because with another count the loop would read controls that are not there or leave
  // some unread.
  ASSERT_EQ(count, expected.size());
  for (const Item& want : expected) {
    // Each control starts on a four-byte boundary, while the strings and extra data of the one
    // before may end anywhere. Without this step its fields would be read up to three bytes early.
    reader.AlignToDword();
    Item got{};
    reader.Read<DWORD>();  // help id
    got.exStyle = reader.Read<DWORD>();
    got.style = reader.Read<DWORD>();
    got.x = reader.Read<short>();
    got.y = reader.Read<short>();
    got.cx = reader.Read<short>();
    got.cy = reader.Read<short>();
    got.id = reader.Read<DWORD>();
    got.className = ClassName(reader.ReadNameOrOrdinal());
    // The text can be an ordinal as well: the picture names its bitmap by number and reads as
    // "#138".
    got.text = reader.ReadNameOrOrdinal();
    // The number of bytes of creation data behind the control. They are skipped so that the next
    // control is found.
    const WORD extra = reader.Read<WORD>();
    for (WORD i = 0; i < extra; ++i) reader.Read<BYTE>();
    SCOPED_TRACE("control " + std::to_string(static_cast<int>(want.id)));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.className, want.className);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.style, want.style);
    EXPECT_EQ(got.exStyle, want.exStyle);
    EXPECT_EQ(std::make_tuple(got.x, got.y, got.cx, got.cy), std::make_tuple(want.x, want.y, want.cx, want.cy));
  }
  EXPECT_FALSE(reader.Overrun());
}

#pragma pack(push, 2)
// Packed to two bytes so that it takes the 14 bytes of a directory entry. With default alignment
// it would be padded to 16, and copying the last entry would read past the directory.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// An icon image's size and colour depth: a bitmap (its height counts the
// colour bits and the mask) or, at 256 pixels, a PNG image.
struct IconImage {
  // For a bitmap the height is stored here already halved, without the mask.
  int width = 0;
  int height = 0;
  int bitCount = 0;
  bool png = false;
};

// PNG stores its numbers with the highest byte first: 00 00 01 00 is 256.
std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Tells the two formats apart by the PNG signature and fills out from the header alone, without
// decoding pixels. False means too few bytes, which includes a missing resource, or a bitmap that
// is not exactly twice as high as wide.
bool ReadIconImage(Blob image, IconImage& out) {
  static const std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The 33 bytes are the signature, 8, and the whole IHDR chunk, 25, so the fixed offsets below
  // are within the image.
  if (image.size >= 33 && std::memcmp(image.data, PNG_SIGNATURE, 8) == 0 && std::memcmp(image.data + 12, "IHDR", 4) == 0) {
    const int depth = image.data[24];
    // Colour type 6 is colour with alpha, four channels: a depth of 8 gives 32 bits. Another type
    // gives 0, which matches no expected image.
    const bool rgba = image.data[25] == 6;
    out = {static_cast<int>(BigEndian32(image.data + 16)), static_cast<int>(BigEndian32(image.data + 20)),
           rgba ? 4 * depth : 0, true};
    return true;
  }
  if (image.size < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, image.data, sizeof header);
  // A 32-pixel icon has 64 in biHeight, so its height becomes 32.
  out = {header.biWidth, header.biHeight / 2, header.biBitCount, false};
  return header.biHeight == 2 * header.biWidth;
}

TEST_F(ProgramResources, IconGroupHoldsTheNineImagesAndTheLargerOnes) {
  const Blob group = Resource(RT_GROUP_ICON, IDI_UPDATER, RUSSIAN);
  ASSERT_GE(group.size, 6u);
  WORD count = 0;
  // The count is the third word of the six-byte directory header.
  std::memcpy(&count, group.data + 4, sizeof count);
  // Checked before the loop, which copies entries without looking at the size again. Fourteen
  // images need 6 + 14 * 14 = 202 bytes.
  ASSERT_GE(group.size, 6u + 14u * count);
  // A multiset, so that an image held twice fails the comparison. The order of the images in the
  // group does not matter.
  std::multiset<std::pair<int, int>> found;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data + 6 + 14 * i, sizeof entry);
    SCOPED_TRACE("icon image " + std::to_string(entry.id));
    IconImage image;
    ASSERT_TRUE(ReadIconImage(Resource(RT_ICON, entry.id, RUSSIAN), image));
    EXPECT_EQ(image.height, image.width);
    // The group's directory says 0 for 256 pixels.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, image.width);
    EXPECT_EQ(entry.bitCount, image.bitCount);
    EXPECT_EQ(image.png, image.width == 256) << "only the shell's 256 pixels are compressed";
    found.insert({image.width, image.bitCount});
  }
  // The nine images of 16 to 32 pixels; 40, 48, 56 and 64 pixels in 32-bit
  // colour for the minimised window and the drag icon at 125, 150, 175 and
  // 200 %; 256 for the shell.
  const std::multiset<std::pair<int, int>> expected = {
      {32, 4}, {24, 4}, {16, 4}, {32, 8}, {24, 8}, {16, 8}, {32, 24}, {24, 32}, {16, 32},
      {40, 32}, {48, 32}, {56, 32}, {64, 32}, {256, 32}};
  EXPECT_EQ(found, expected);
  // Beyond the bytes read above, this lets Windows itself choose an image from the group and load
  // it.
  EXPECT_NE(LoadIconW(module_, MAKEINTRESOURCEW(IDI_UPDATER)), nullptr);
}

// The logo, bitmap 138, and its larger drawings for scaled displays.
struct LogoCase {
  int id;
  int side;
};

class LogoBitmap : public ProgramResources, public ::testing::WithParamInterface<LogoCase> {};

// Blue must lead both other channels by a margin, so white does not count: 255 is not greater than
// 255 + 80.
bool IsBlue(COLORREF c) { return GetBValue(c) > 100 && GetBValue(c) > GetRValue(c) + 80 && GetBValue(c) > GetGValue(c) + 40; }

TEST_P(LogoBitmap, IsWhiteLetteringOnABlueSquareDrawnAtItsOwnSize) {
  const LogoCase want = GetParam();
  const Blob bitmap = Resource(RT_BITMAP, want.id, RUSSIAN);
  ASSERT_GE(bitmap.size, sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  std::memcpy(&header, bitmap.data, sizeof header);
  EXPECT_EQ(header.biWidth, want.side);
  EXPECT_EQ(header.biHeight, want.side);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  const std::size_t side = static_cast<std::size_t>(want.side);
  // Rows are padded to a multiple of four bytes: 125 pixels take 375 bytes and are stored in 376.
  const std::size_t stride = (side * 3 + 3) & ~std::size_t{3};
  // A 24-bit bitmap has no colour table here, so the pixels follow the header at once. This must
  // be fatal, as the pixel reads below have no bounds check.
  ASSERT_EQ(bitmap.size, header.biSize + stride * side);
  const std::uint8_t* rows = bitmap.data + header.biSize;
  // Rows are stored bottom-up.
  auto at = [&](int x, int y) {
    // Row 0 is the top one for the caller and the last one in memory. The bytes of a pixel lie in
    // the order blue, green, red.
    const std::uint8_t* p = rows + stride * (side - 1 - static_cast<std::size_t>(y)) + 3 * static_cast<std::size_t>(x);
    return RGB(p[2], p[1], p[0]);
  };
  const COLORREF white = RGB(255, 255, 255);
  int blue = 0;
  int whites = 0;
  for (int y = 0; y < want.side; ++y) {
    for (int x = 0; x < want.side; ++x) {
      if (IsBlue(at(x, y))) ++blue;
      if (at(x, y) == white) ++whites;
    }
  }
  const int area = want.side * want.side;
  EXPECT_GT(blue, area * 60 / 100) << "mostly blue";
  EXPECT_GT(whites, area * 8 / 100) << "white lettering";
  EXPECT_GT(GetBValue(at(0, 0)), GetBValue(at(0, want.side - 1))) << "lighter at the top";

  // The row through the middle of the monogram: the stems of the L and the T
  // in white where this size puts them, the rest in the row's blue, nothing
  // between the two: drawn at this size, not scaled from another.
  const int row = want.side * 39 / 100;
  // The leftmost pixel stands for the blue of the whole row. Every other pixel must be exactly
  // this colour or pure white, so a blended edge fails.
  const COLORREF background = at(0, row);
  ASSERT_TRUE(IsBlue(background));
  std::vector<std::pair<int, int>> stems;  // white runs, first and end
  for (int x = 0; x < want.side; ++x) {
    const COLORREF c = at(x, row);
    EXPECT_TRUE(c == white || c == background) << "pixel " << x << " of row " << row;
    if (c != white) continue;
    // A run ends one past its last white pixel. Pixels 18 to 33 grow one run to {18, 34}; white at
    // 57 does not touch 34 and opens a second.
    if (stems.empty() || stems.back().second != x) stems.push_back({x, x});
    stems.back().second = x + 1;
  }
  ASSERT_EQ(stems.size(), 2u);
  // The left and right edges of each stem as shares of the side. At 125 pixels the second stem
  // starts at 0.575 * 125 = 71.875, and within half a pixel only 72 passes.
  const double shares[2][2] = {{0.18, 0.34}, {0.575, 0.735}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(stems[i].first, shares[i][0] * want.side, 0.5) << "stem " << i;
    EXPECT_NEAR(stems[i].second, shares[i][1] * want.side, 0.5) << "stem " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EverySize, LogoBitmap,
                         ::testing::Values(LogoCase{IDB_LOGO, 100}, LogoCase{IDB_LOGO_125, 125},
                                           LogoCase{IDB_LOGO_150, 150}, LogoCase{IDB_LOGO_175, 175},
                                           LogoCase{IDB_LOGO_200, 200}),
                         [](const ::testing::TestParamInfo<LogoCase>& param) { return std::to_string(param.param.side); });

TEST_F(ProgramResources, StringTableHoldsTheSocketsMessageInEnglish) {
  // String resources are stored in blocks of sixteen, numbered from 1. Number 103 is in block 103
  // / 16 + 1 = 7, which holds 96 to 111.
  const Blob block = Resource(RT_STRING, IDS_SOCKETS_INIT_FAILED / 16 + 1, ENGLISH_US);
  ASSERT_NE(block.data, nullptr);
  // Sixteen counted strings; ours is entry 103 mod 16.
  const auto* words = reinterpret_cast<const WORD*>(block.data);
  std::size_t at = 0;
  // An entry is its length and then that many characters, with no terminating zero. An unused
  // entry is a single 0, so it moves the position by one.
  for (int entry = 0; entry < IDS_SOCKETS_INIT_FAILED % 16; ++entry) at += 1 + words[at];
  const std::wstring text(reinterpret_cast<const wchar_t*>(words + at + 1), words[at]);
  EXPECT_EQ(text, L"Windows sockets initialization failed.");
}

TEST_F(ProgramResources, VersionInformationNamesTheUtility) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(g_programPath.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(g_programPath.c_str(), 0, size, data.data()));
  // VerQueryValueW returns pointers into data, so nothing is freed and data must outlive them.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Two numbers to each DWORD, the high word first: 0x00010000 and 0x00000001 together are
  // 1.0.0.1. The strings checked below are stored apart from these and could differ.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  wchar_t block[64];
  // The strings lie under a key made of the language and code page in hexadecimal: 0x0419 with
  // 1251 gives 041904e3. The first pair of the list is used.
  swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
  for (const wchar_t* name : {L"FileDescription", L"ProductName"}) {
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), (std::wstring(block) + name).c_str(), reinterpret_cast<void**>(&value), &length)) << name;
    EXPECT_EQ(std::wstring(value), L"Lumo Tarvel Update Utility");
  }
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), (std::wstring(block) + name).c_str(), reinterpret_cast<void**>(&value), &length)) << name;
    EXPECT_EQ(std::wstring(value), L"1.0.0.1");
  }
}

TEST_F(ProgramResources, ImageResourceIsTheImageFile) {
  const Blob image = Resource(L"BIN", IDR_FIRMWARE_IMAGE, NEUTRAL);
  ASSERT_NE(image.data, nullptr);
  std::ifstream file(g_imagePath, std::ios::binary);
  ASSERT_TRUE(file) << g_imagePath;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fatal, so that the comparison below never reads past the shorter of the two.
  ASSERT_EQ(image.size, bytes.size());
  EXPECT_EQ(std::memcmp(image.data, bytes.data(), bytes.size()), 0);
}

TEST_F(ProgramResources, ManifestAsksForAdministratorAndNamesTheWindowsVersions) {
  const Blob manifest = Resource(RT_MANIFEST, 1, NEUTRAL);
  ASSERT_NE(manifest.data, nullptr);
  // The resource has no terminating zero, so the length must be given.
  const std::string text(reinterpret_cast<const char*>(manifest.data), manifest.size);
  EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos);
  for (const char* os : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                         "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
    EXPECT_NE(text.find(os), std::string::npos) << os;
  // The common controls 6, which the loader takes from the side-by-side
  // store (never from the program's folder), with the system's visual style.
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(text.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
}

// The manifest as Windows reads it when the program starts: through an
// activation context made from the program's manifest resource.
std::wstring ManifestSetting(const std::wstring& program, const wchar_t* space, const wchar_t* name, DWORD& error) {
  ACTCTXW request{};
  request.cbSize = sizeof request;
  // Without this flag CreateActCtxW would disregard lpResourceName.
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = program.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&request);
  // Failure is INVALID_HANDLE_VALUE, not null. The text returned differs from an empty string, so
  // a test that expects no setting does not pass when the manifest could not be read.
  if (context == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return L"(no activation context)";
  }
  wchar_t value[64] = {};
  SIZE_T written = 0;
  const BOOL found = QueryActCtxSettingsW(0, context, space, name, value, 64, &written);
  // Taken before the context is released, since a later call may replace the last error.
  error = found ? 0 : GetLastError();
  ReleaseActCtx(context);
  return found ? value : L"";
}

TEST_F(ProgramResources, ManifestDeclaresTheProgramAwareOfTheSystemDpi) {
  DWORD error = 0;
  EXPECT_EQ(ManifestSetting(g_programPath, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", error), L"true")
      << "error " << error;
  // Per-monitor awareness would ask the dialog to lay itself out again on
  // WM_DPICHANGED, which it does not.
  EXPECT_EQ(ManifestSetting(g_programPath, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", error), L"");
  // An empty value alone could also be a setting left blank. The error shows that the query found
  // none.
  EXPECT_NE(error, 0u) << "no dpiAwareness setting";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own options from argc, so exactly the two paths must
  // remain beside the program's name.
  if (argc != 3) {
    std::fprintf(stderr, "usage: program_resource_tests PROGRAM.exe IMAGE.bin\n");
    return 2;
  }
  const std::string program = argv[1];
  g_programPath.assign(program.begin(), program.end());
  g_imagePath = argv[2];
  return RUN_ALL_TESTS();
}
