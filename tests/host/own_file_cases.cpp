#include "own_file_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace {

// A folder name with Cyrillic and a letter code page 1251 does not have
// (Greek omega), in UTF-8 byte by byte so that code page 1251 builds keep it:
// "Журнал-Ω".
const char kFolderName[] = "\xd0\x96\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb-\xce\xa9";

struct Call {
  const char* what;
  std::function<bool()> call;
  bool ok;
  std::uint32_t error = 0;          // when not ok
  std::function<void()> then = {};  // what the call must have left
};

std::string Read(const std::string& path) {
  char bytes[64];
  std::uint32_t length = 0;
  if (!Platform().readFile(path.c_str(), bytes, sizeof bytes, &length)) return "<unread>";
  return std::string(bytes, length);
}

std::vector<std::string> List(const std::string& folder) {
  char names[256];
  std::uint32_t length = 0;
  std::vector<std::string> listed;
  if (!Platform().listFiles(folder.c_str(), names, sizeof names, &length)) return {"<unlisted>"};
  for (std::uint32_t at = 0; at < length; at += static_cast<std::uint32_t>(listed.back().size()) + 1)
    listed.emplace_back(names + at);
  return listed;
}

}  // namespace

void CheckOwnFileEntries(const std::string& base) {
  const std::string folder = base + "\\" + kFolderName;
  const std::string file = folder + "\\a.bin";
  const std::string missing = base + "\\no such folder";
  std::uint32_t length = 0;
  char small[2];
  const std::vector<Call> calls = {
      {"create the folder", [&] { return Platform().createPrivateFolder(folder.c_str()); }, true, 0},
      {"create it again", [&] { return Platform().createPrivateFolder(folder.c_str()); }, true, 0},
      {"create under a missing folder", [&] { return Platform().createPrivateFolder((missing + "\\sub").c_str()); }, false, 3},
      {"list the empty folder", [&] { return Platform().listFiles(folder.c_str(), small, sizeof small, &length) && length == 0; },
       true, 0},
      {"write a file", [&] { return Platform().writeFileDurably(file.c_str(), "abc", 3); }, true, 0},
      {"replace it", [&] { return Platform().writeFileDurably(file.c_str(), "12345", 5); }, true, 0,
       [&] {
         EXPECT_EQ(Read(file), "12345");
         EXPECT_EQ(List(folder), (std::vector<std::string>{"a.bin"})) << "a temporary file left beside it";
       }},
      {"write into a missing folder", [&] { return Platform().writeFileDurably((missing + "\\x").c_str(), "x", 1); },
       false, 3},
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
      {"create a folder where a file is", [&] { return Platform().createPrivateFolder(file.c_str()); }, false, 183},
      {"remove a folder that is not empty", [&] { return Platform().removeFolder(folder.c_str()); }, false, 145},
      {"remove the file", [&] { return Platform().removeFile(file.c_str()); }, true, 0},
      {"remove it again", [&] { return Platform().removeFile(file.c_str()); }, false, 2},
      {"remove the inner folder", [&] { return Platform().removeFolder((folder + "\\sub").c_str()); }, true, 0},
      {"remove the folder", [&] { return Platform().removeFolder(folder.c_str()); }, true, 0},
      {"remove a folder that is not there", [&] { return Platform().removeFolder(folder.c_str()); }, false, 2},
  };
  for (const Call& c : calls) {
    const bool ok = c.call();
    const std::uint32_t error = Platform().lastError();
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    if (c.then) c.then();
  }
}
