#include "own_file_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace {

// A folder name with Cyrillic and a letter code page 1251 does not have
// (Greek omega), in UTF-8 byte by byte so that code page 1251 builds keep it:
// "Журнал-Ω".
const char kFolderName[] = "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb-\xce\xa9";

constexpr std::uint32_t ERROR_DIRECTORY_CODE = 267;

// The result is compared for each case, but the error code only for calls that should fail; a
// follow-up runs whichever way the call went.
struct Call {
  const char* what;
  std::function<bool()> call;
  bool ok;
  std::uint32_t error = 0;          // when not ok
  std::function<void()> then = {};  // what the call must have left
};

void Run(const std::vector<Call>& calls, const std::function<void()>& afterEach = {}) {
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const bool ok = c.call();
    const std::uint32_t error = Platform().lastError();
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
    if (c.then) c.then();
    if (afterEach) afterEach();
  }
}

// A failed read comes back as a marker text, so the caller's comparison fails and shows it. The
// buffer is ample here: the longest content written is 5 bytes.
std::string Read(const std::string& path) {
  char bytes[64];
  std::uint32_t length = 0;
  if (!Platform().readFile(path.c_str(), bytes, sizeof bytes, &length)) return "<unread>";
  return std::string(bytes, length);
}

std::vector<std::string> List(const std::string& folder) {
  std::vector<char> names(4096);
  std::uint32_t length = 0;
  std::vector<std::string> listed;
  if (!Platform().listFiles(folder.c_str(), names.data(), static_cast<std::uint32_t>(names.size()), &length))
    return {"<unlisted>"};
  for (std::uint32_t at = 0; at < length; at += static_cast<std::uint32_t>(listed.back().size()) + 1)
    listed.emplace_back(names.data() + at);
  std::sort(listed.begin(), listed.end());
  return listed;
}

// Names as long as a durable write can make (Windows allows 255 UTF-16
// units, and the ".new" takes four of them), and as long in Cyrillic as a
// Unix file system under Wine holds with its ".new" (255 bytes of UTF-8).
std::string LongAsciiName() { return std::string(243, 'n') + ".journal"; }
std::string LongCyrillicName() {
  std::string name;
  for (int i = 0; i < 120; ++i) name += "\xd0\xb6";  // "ж"
  return name + ".journal";
}

bool Write(const std::string& path, const std::string& text) {
  return Platform().writeFileDurably(path.c_str(), text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

void CheckOwnFileEntries(const std::string& base) {
  const std::string folder = base + "\\" + kFolderName;
  const std::string file = folder + "\\a.bin";
  const std::string missing = base + "\\no such folder";
  const std::string longAscii = folder + "\\" + LongAsciiName();
  const std::string longCyrillic = folder + "\\" + LongCyrillicName();
  std::uint32_t length = 0;
  char small[2];
  Run({
      {"check the folder before it is there", [&] { return Platform().checkPrivateFolder(folder.c_str()); }, false, 2},
      {"check a folder under a missing one", [&] { return Platform().checkPrivateFolder((missing + "\\sub").c_str()); },
       false, 3},
      {"create the folder", [&] { return Platform().createPrivateFolder(folder.c_str()); }, true, 0},
      {"create it again", [&] { return Platform().createPrivateFolder(folder.c_str()); }, true, 0},
      {"check it", [&] { return Platform().checkPrivateFolder(folder.c_str()); }, true, 0},
      {"create under a missing folder", [&] { return Platform().createPrivateFolder((missing + "\\sub").c_str()); }, false, 3},
      {"list the empty folder", [&] { return Platform().listFiles(folder.c_str(), small, sizeof small, &length) && length == 0; },
       true, 0},
      {"write a file", [&] { return Write(file, "abc"); }, true, 0},
      {"replace it", [&] { return Write(file, "12345"); }, true, 0,
       [&] {
         EXPECT_EQ(Read(file), "12345");
         EXPECT_EQ(List(folder), (std::vector<std::string>{"a.bin"})) << "a temporary file left beside it";
       }},
      {"leave a .new as a crash does", [&] { return Write(file + ".new", "left"); }, true, 0},
      {"write while a .new is there", [&] { return Write(file, "xyz"); }, false, 80,
       [&] {
         EXPECT_EQ(Read(file), "12345") << "the file as it was";
         EXPECT_EQ(Read(file + ".new"), "left") << "the .new as it was";
       }},
      {"remove the .new", [&] { return Platform().removeFile((file + ".new").c_str()); }, true, 0},
      {"write into a missing folder", [&] { return Write(missing + "\\x", "x"); }, false, 3},
      {"read into too small a buffer", [&] { return Platform().readFile(file.c_str(), small, sizeof small, &length); },
       false, 122, [&] { EXPECT_EQ(length, 5u) << "the file's size"; }},
      {"read a missing file", [&] { return Platform().readFile((folder + "\\b").c_str(), small, sizeof small, &length); },
       false, 2},
      {"read in a missing folder", [&] { return Platform().readFile((missing + "\\b").c_str(), small, sizeof small, &length); },
       false, 3},
      {"list into too small a buffer", [&] { return Platform().listFiles(folder.c_str(), small, sizeof small, &length); },
       false, 234, [&] { EXPECT_EQ(length, 6u) << "the bytes the names need"; }},
      {"list a missing folder", [&] { return Platform().listFiles(missing.c_str(), small, sizeof small, &length); },
       false, 3},
      {"create a folder inside", [&] { return Platform().createPrivateFolder((folder + "\\sub").c_str()); }, true, 0,
       [&] { EXPECT_EQ(List(folder), (std::vector<std::string>{"a.bin"})) << "folders are left out"; }},
      {"write over a folder", [&] { return Write(folder + "\\sub", "x"); }, false, 5,
       [&] { EXPECT_EQ(List(folder), (std::vector<std::string>{"a.bin"})) << "nothing left beside it"; }},
      {"create a folder where a file is", [&] { return Platform().createPrivateFolder(file.c_str()); }, false, 183},
      {"check a file as the folder", [&] { return Platform().checkPrivateFolder(file.c_str()); }, false,
       ERROR_DIRECTORY_CODE},
      {"write a name as long as Windows allows", [&] { return Write(longAscii, "long"); }, true, 0},
      {"write a long Cyrillic name", [&] { return Write(longCyrillic, "long"); }, true, 0,
       [&] {
         EXPECT_EQ(List(folder), (std::vector<std::string>{"a.bin", LongAsciiName(), LongCyrillicName()}))
             << "every name whole";
         EXPECT_EQ(Read(longAscii), "long");
         EXPECT_EQ(Read(longCyrillic), "long");
       }},
      {"remove the long name", [&] { return Platform().removeFile(longAscii.c_str()); }, true, 0},
      {"remove the long Cyrillic name", [&] { return Platform().removeFile(longCyrillic.c_str()); }, true, 0},
      {"remove a folder that is not empty", [&] { return Platform().removeFolder(folder.c_str()); }, false, 145},
      {"remove the file", [&] { return Platform().removeFile(file.c_str()); }, true, 0},
      {"remove it again", [&] { return Platform().removeFile(file.c_str()); }, false, 2},
      {"remove the inner folder", [&] { return Platform().removeFolder((folder + "\\sub").c_str()); }, true, 0},
      {"remove the folder", [&] { return Platform().removeFolder(folder.c_str()); }, true, 0},
      {"remove a folder that is not there", [&] { return Platform().removeFolder(folder.c_str()); }, false, 2},
  });
}

void CheckPlantedLinks(const std::string& base, const LinkPlanter& links) {
  const std::string linked = base + "\\linked";   // a link in place of the folder
  const std::string folder = base + "\\private";  // the folder, with links in place of files
  const std::string file = folder + "\\j.bin";
  const std::string other = folder + "\\k.bin";
  std::uint32_t length = 0;
  char buffer[64];
  ASSERT_TRUE(links.plant(linked)) << linked;
  ASSERT_TRUE(Platform().createPrivateFolder(folder.c_str())) << Platform().lastError();
  ASSERT_TRUE(links.plant(file)) << file;
  ASSERT_TRUE(links.plant(other + ".new")) << other;
  Run({
      {"check a link as the folder", [&] { return Platform().checkPrivateFolder(linked.c_str()); }, false,
       ERROR_REPARSE_POINT_CODE},
      {"create the folder over a link", [&] { return Platform().createPrivateFolder(linked.c_str()); }, false,
       ERROR_REPARSE_POINT_CODE},
      {"list a link", [&] { return Platform().listFiles(linked.c_str(), buffer, sizeof buffer, &length); }, false,
       ERROR_REPARSE_POINT_CODE},
      {"write through a link", [&] { return Write(linked + "\\j.bin", "x"); }, false, ERROR_REPARSE_POINT_CODE},
      {"read through a link", [&] { return Platform().readFile((linked + "\\j.bin").c_str(), buffer, sizeof buffer, &length); },
       false, ERROR_REPARSE_POINT_CODE},
      {"remove through a link", [&] { return Platform().removeFile((linked + "\\j.bin").c_str()); }, false,
       ERROR_REPARSE_POINT_CODE},
      {"remove a link as the folder", [&] { return Platform().removeFolder(linked.c_str()); }, false,
       ERROR_REPARSE_POINT_CODE},
      {"list the folder with links in it", [&] { return Platform().listFiles(folder.c_str(), buffer, sizeof buffer, &length); },
       true, 0,
       [&] {
         EXPECT_EQ(List(folder), (std::vector<std::string>{"j.bin", "k.bin.new"})) << "links are listed, to be refused";
       }},
      {"read a link as a file", [&] { return Platform().readFile(file.c_str(), buffer, sizeof buffer, &length); }, false,
       ERROR_REPARSE_POINT_CODE},
      {"write over a link", [&] { return Write(file, "x"); }, false, ERROR_REPARSE_POINT_CODE,
       [&] { EXPECT_EQ(List(folder), (std::vector<std::string>{"j.bin", "k.bin.new"})) << "no .new left"; }},
      {"write where a link has the .new's name", [&] { return Write(other, "x"); }, false, 80,
       [&] { EXPECT_EQ(List(folder), (std::vector<std::string>{"j.bin", "k.bin.new"})); }},
      {"remove a link as a file", [&] { return Platform().removeFile(file.c_str()); }, false, ERROR_REPARSE_POINT_CODE},
      {"remove the folder with links in it", [&] { return Platform().removeFolder(folder.c_str()); }, false, 145},
      {"check the folder with links in it", [&] { return Platform().checkPrivateFolder(folder.c_str()); }, true, 0},
  }, links.unchanged);
  EXPECT_TRUE(links.remove(other + ".new"));
  EXPECT_TRUE(links.remove(file));
  EXPECT_TRUE(Platform().removeFolder(folder.c_str())) << Platform().lastError();
  EXPECT_TRUE(links.remove(linked));
}

void CheckForeignFolders(const std::string& base, const ForeignFolderMakers& makers) {
  struct Maker {
    const char* who;
    const std::function<bool(const std::string&)>& make;
  };
  const std::uint32_t refused = makers.keepsSecurity ? ERROR_NOT_ADMINISTRATORS_CODE : 0;
  for (const Maker& maker : {Maker{"an administrator, open to all", makers.openToAll}, Maker{"a user", makers.byUser}}) {
    if (!maker.make) continue;
    SCOPED_TRACE(maker.who);
    const std::string folder = base + "\\foreign";
    ASSERT_TRUE(maker.make(folder));
    Run({
        {"check it", [&] { return Platform().checkPrivateFolder(folder.c_str()); }, refused == 0, refused},
        {"create the program's folder over it", [&] { return Platform().createPrivateFolder(folder.c_str()); },
         refused == 0, refused},
        {"check it again", [&] { return Platform().checkPrivateFolder(folder.c_str()); }, refused == 0, refused},
        {"remove it", [&] { return Platform().removeFolder(folder.c_str()); }, true, 0},
    });
  }
}
