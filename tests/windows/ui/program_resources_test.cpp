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

std::wstring g_programPath;
std::string g_imagePath;

constexpr WORD RUSSIAN = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);
constexpr WORD ENGLISH_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD NEUTRAL = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

struct Blob {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

class ProgramResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = LoadLibraryExW(g_programPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(module_, nullptr) << "the program does not load as data"; }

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
    T value{};
    if (at_ + sizeof(T) <= blob_.size) std::memcpy(&value, blob_.data + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // A string or an ordinal: an ordinal reads as "#<number>".
  std::wstring ReadNameOrOrdinal() {
    const WORD first = Read<WORD>();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Read<WORD>());
    std::wstring text;
    for (WORD c = first; c != 0 && at_ <= blob_.size; c = Read<WORD>()) text += static_cast<wchar_t>(c);
    return text;
  }
  void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  bool Overrun() const { return at_ > blob_.size; }

 private:
  Blob blob_;
  std::size_t at_ = 0;
};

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
  if (stored == L"#128") return L"button";
  if (stored == L"#130") return L"static";
  std::wstring lower;
  for (wchar_t c : stored) lower += static_cast<wchar_t>(towlower(c));
  return lower;
}

TEST_F(ProgramResources, DialogTemplateHasTheStylesSizeFontAndTitle) {
  TemplateReader reader(Resource(RT_DIALOG, IDD_UPDATER_DIALOG, RUSSIAN));
  EXPECT_EQ(reader.Read<WORD>(), 1);       // extended template
  EXPECT_EQ(reader.Read<WORD>(), 0xFFFF);
  reader.Read<DWORD>();                    // help id
  EXPECT_EQ(reader.Read<DWORD>(), 0x00040000u);  // WS_EX_APPWINDOW
  EXPECT_EQ(reader.Read<DWORD>(), 0x90C800C0u);  // popup, visible, caption, system menu, modal frame, font
  EXPECT_EQ(reader.Read<WORD>(), 8);       // controls
  EXPECT_EQ(reader.Read<short>(), 0);
  EXPECT_EQ(reader.Read<short>(), 0);
  EXPECT_EQ(reader.Read<short>(), 373);
  EXPECT_EQ(reader.Read<short>(), 202);
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"");  // no menu
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"");  // the dialog class
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"Lumo Tarvel Update Utility, Версия 1.1 от 16 декабря 2010 года");
  EXPECT_EQ(reader.Read<WORD>(), 8);       // points
  const WORD weight = reader.Read<WORD>();
  EXPECT_TRUE(weight == 0 || weight == FW_NORMAL) << weight;
  EXPECT_EQ(reader.Read<BYTE>(), 0);       // not italic
  EXPECT_EQ(reader.Read<BYTE>(), DEFAULT_CHARSET);
  EXPECT_EQ(reader.ReadNameOrOrdinal(), L"Tahoma");
  EXPECT_FALSE(reader.Overrun());
}

TEST_F(ProgramResources, DialogTemplateHasTheEightControlsInOrder) {
  TemplateReader reader(Resource(RT_DIALOG, IDD_UPDATER_DIALOG, RUSSIAN));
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

  const DWORD none = 0xFFFFFFFF;
  const std::vector<Item> expected = {
      {IDC_PROGRESS, L"msctls_progress32", L"", 0x50000001, 0, 7, 71, 360, 14},
      {IDC_UPDATE, L"button", L"Обновить модем", 0x50000000, 0, 99, 184, 86, 15},
      {none, L"static", L"#138", 0x5000000E, 0, 7, 5, 93, 86},
      {IDCANCEL, L"button", L"Выход", 0x50010001, 0, 195, 184, 86, 15},
      {IDC_INTRO, L"richedit", L"", 0x50200804, WS_EX_TRANSPARENT, 86, 8, 276, 57},
      {IDC_UPPER_PANEL, L"static", L"", 0x50020000, 0, 80, 5, 287, 61},
      {IDC_LOG, L"richedit", L"", 0x50200944, WS_EX_TRANSPARENT, 13, 94, 347, 78},
      {IDC_LOWER_PANEL, L"static", L"", 0x50020000, 0, 7, 90, 359, 87},
  };
  ASSERT_EQ(count, expected.size());
  for (const Item& want : expected) {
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
    got.text = reader.ReadNameOrOrdinal();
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
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupHoldsTheNineImages) {
  const Blob group = Resource(RT_GROUP_ICON, IDI_UPDATER, RUSSIAN);
  ASSERT_GE(group.size, 6u);
  WORD count = 0;
  std::memcpy(&count, group.data + 4, sizeof count);
  ASSERT_EQ(count, 9);
  ASSERT_GE(group.size, 6u + 14u * count);
  std::multiset<std::pair<int, int>> found;
  for (WORD i = 0; i < count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data + 6 + 14 * i, sizeof entry);
    const Blob image = Resource(RT_ICON, entry.id, RUSSIAN);
    ASSERT_GE(image.size, sizeof(BITMAPINFOHEADER)) << "icon image " << entry.id;
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data, sizeof header);
    const int size = header.biWidth;
    EXPECT_EQ(header.biHeight, 2 * size);  // colour bits and mask
    EXPECT_EQ(entry.width, size);
    EXPECT_EQ(entry.bitCount, header.biBitCount);
    found.insert({size, header.biBitCount});
  }
  const std::multiset<std::pair<int, int>> expected = {{32, 4}, {24, 4}, {16, 4}, {32, 8}, {24, 8},
                                                       {16, 8}, {32, 24}, {24, 32}, {16, 32}};
  EXPECT_EQ(found, expected);
  EXPECT_NE(LoadIconW(module_, MAKEINTRESOURCEW(IDI_UPDATER)), nullptr);
}

TEST_F(ProgramResources, BitmapIsWhiteLetteringOnABlueSquare) {
  const Blob bitmap = Resource(RT_BITMAP, IDB_LOGO, RUSSIAN);
  ASSERT_GE(bitmap.size, sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header;
  std::memcpy(&header, bitmap.data, sizeof header);
  EXPECT_EQ(header.biWidth, 100);
  EXPECT_EQ(header.biHeight, 100);
  EXPECT_EQ(header.biBitCount, 24);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  ASSERT_EQ(bitmap.size, header.biSize + 100u * 100u * 3u);
  int blue = 0;
  int white = 0;
  const std::uint8_t* pixels = bitmap.data + header.biSize;
  for (int i = 0; i < 100 * 100; ++i) {
    const int b = pixels[3 * i], g = pixels[3 * i + 1], r = pixels[3 * i + 2];
    if (b > 100 && b > r + 80 && b > g + 40) ++blue;
    if (r == 255 && g == 255 && b == 255) ++white;
  }
  EXPECT_GT(blue, 6000) << "mostly blue";
  EXPECT_GT(white, 800) << "white lettering";
}

TEST_F(ProgramResources, StringTableHoldsTheSocketsMessageInEnglish) {
  const Blob block = Resource(RT_STRING, IDS_SOCKETS_INIT_FAILED / 16 + 1, ENGLISH_US);
  ASSERT_NE(block.data, nullptr);
  // Sixteen counted strings; ours is entry 103 mod 16.
  const auto* words = reinterpret_cast<const WORD*>(block.data);
  std::size_t at = 0;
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
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  wchar_t block[64];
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
  ASSERT_EQ(image.size, bytes.size());
  EXPECT_EQ(std::memcmp(image.data, bytes.data(), bytes.size()), 0);
}

TEST_F(ProgramResources, ManifestAsksForAdministratorAndNamesTheWindowsVersions) {
  const Blob manifest = Resource(RT_MANIFEST, 1, NEUTRAL);
  ASSERT_NE(manifest.data, nullptr);
  const std::string text(reinterpret_cast<const char*>(manifest.data), manifest.size);
  EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos);
  for (const char* os : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                         "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
    EXPECT_NE(text.find(os), std::string::npos) << os;
  // Classic controls: the smooth progress bar and the button colours as drawn.
  EXPECT_EQ(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: program_resource_tests PROGRAM.exe IMAGE.bin\n");
    return 2;
  }
  const std::string program = argv[1];
  g_programPath.assign(program.begin(), program.end());
  g_imagePath = argv[2];
  return RUN_ALL_TESTS();
}
