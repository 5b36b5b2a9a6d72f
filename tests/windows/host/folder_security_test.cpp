// Who may change the program's folder, as the Win32 side judges it from an
// owner and an access list: security descriptors of every shape that
// matters, written out (Wine keeps no security on its files, so the
// descriptors come from their text form or are built here byte by byte);
// and the probe that tells Wine's file system from one that keeps security.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/folder_security.h"

namespace {

using Test = bool (*)(PSID, const ACL*);

// The owner and access list of a descriptor in its text form.
struct Parsed {
  explicit Parsed(const wchar_t* text) {
    ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr) != FALSE;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    if (ok) ok = GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) != FALSE;
    if (ok) ok = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) != FALSE;
    if (!present) dacl = nullptr;
  }
  ~Parsed() { LocalFree(descriptor); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  bool ok = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
};

struct Case {
  const char* what;
  const wchar_t* security;
  bool passes;
};

void CheckCases(Test test, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Parsed parsed(c.security);
    ASSERT_TRUE(parsed.ok) << c.what << ": the text does not parse";
    EXPECT_EQ(test(parsed.owner, parsed.dacl), c.passes) << c.what;
  }
}

// Administrators and SYSTEM full control, for the folder and its files.
#define OURS L"(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"
#define A_USER L"S-1-5-21-1004336348-1177238915-682003330-1001"
#define TRUSTED_INSTALLER L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

TEST(FolderSecurity, OnlyAdministratorsMayChangeTheProgramsFolder) {
  CheckCases(OnlyAdministratorsMayChange, {
      {"the program's own", PRIVATE_FOLDER_SECURITY, true},
      {"owned by SYSTEM", L"O:SYD:P" OURS, true},
      {"by their account names", L"O:S-1-5-32-544D:P(A;;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-18)", true},
      {"owned by a user", L"O:" A_USER L"D:P" OURS, false},
      {"owned by the users' group", L"O:BUD:P" OURS, false},
      {"owned by the system's installer", L"O:" TRUSTED_INSTALLER L"D:P" OURS, false},
      {"an empty access list: only its owner", L"O:BAD:P", true},
      // What a folder an administrator makes under ProgramData without an
      // access list of its own gets from it.
      {"made without the access list", L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)"
                                       L"(A;OICIID;0x1200a9;;;BU)(A;CIID;DCLCRPCR;;;BU)", false},
      {"users may read and list", L"O:BAD:P" OURS L"(A;OICI;0x1200a9;;;BU)", true},
      {"everyone may read", L"O:BAD:P" OURS L"(A;OICI;FR;;;WD)", true},
      {"everyone may traverse", L"O:BAD:P" OURS L"(A;OICI;FX;;;WD)", true},
      {"generic read and execute", L"O:BAD:P" OURS L"(A;OICI;GRGX;;;WD)", true},
      {"users may add a file", L"O:BAD:P" OURS L"(A;;0x2;;;BU)", false},
      {"users may add a folder", L"O:BAD:P" OURS L"(A;;0x4;;;BU)", false},
      {"users may write extended attributes", L"O:BAD:P" OURS L"(A;;0x10;;;BU)", false},
      {"users may delete what it holds", L"O:BAD:P" OURS L"(A;;0x40;;;BU)", false},
      {"users may write attributes", L"O:BAD:P" OURS L"(A;;0x100;;;BU)", false},
      {"users may delete it", L"O:BAD:P" OURS L"(A;;SD;;;BU)", false},
      {"users may change its access list", L"O:BAD:P" OURS L"(A;;WD;;;BU)", false},
      {"users may take it over", L"O:BAD:P" OURS L"(A;;WO;;;BU)", false},
      {"users may write", L"O:BAD:P" OURS L"(A;;GW;;;BU)", false},
      {"users have full control", L"O:BAD:P" OURS L"(A;;GA;;;BU)", false},
      {"users may change its auditing", L"O:BAD:P" OURS L"(A;;0x1000000;;;BU)", false},
      {"a right no system defines yet", L"O:BAD:P" OURS L"(A;;0x200;;;BU)", false},
      {"authenticated users may modify", L"O:BAD:P" OURS L"(A;OICI;0x1301bf;;;AU)", false},
      // An administrator's own account is also the account of that user's
      // unelevated programs.
      {"the account the program runs as may write", L"O:BAD:P" OURS L"(A;OICI;FA;;;" A_USER L")", false},
      {"the owner's rights may write", L"O:BAD:P" OURS L"(A;;FA;;;OW)", false},
      // Inherit-only entries pass to the files made in the folder: whoever
      // they name could change a journal once it is written.
      {"users get full control of its files", L"O:BAD:P" OURS L"(A;OIIO;FA;;;BU)", false},
      {"users may write into its folders", L"O:BAD:P" OURS L"(A;CIIO;FW;;;BU)", false},
      {"the creator of each file owns it fully", L"O:BAD:P" OURS L"(A;OICIIO;FA;;;CO)", false},
      {"users are denied everything", L"O:BAD:P(D;OICI;FA;;;BU)" OURS, true},
      // Which of the two wins depends on their order and on every group a
      // user is in: an allowing entry counts whatever denies it.
      {"users are denied, and allowed to write", L"O:BAD:P(D;;FA;;;BU)" OURS L"(A;;FW;;;BU)", false},
  });
  // No access list at all (GetSecurityInfo gives a null one): anyone may do
  // anything. (Wine's text form makes an empty list of "NO_ACCESS_CONTROL".)
  const Parsed administrators(L"O:BA");
  EXPECT_FALSE(OnlyAdministratorsMayChange(administrators.owner, nullptr));
}

// ProgramData as Windows 7 to 11 have it, and variations.
#define PROGRAM_DATA L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;DCLCRPCR;;;BU)"

TEST(FolderSecurity, OnlyAdministratorsMayRemoveFromTheFolderAbove) {
  CheckCases(OnlyAdministratorsMayRemoveFrom, {
      {"ProgramData as Windows has it", L"O:SYD:P" PROGRAM_DATA, true},
      {"owned by Administrators", L"O:BAD:P" PROGRAM_DATA, true},
      {"owned by the system's installer", L"O:" TRUSTED_INSTALLER L"D:P" PROGRAM_DATA, true},
      {"owned by a user", L"O:" A_USER L"D:P" PROGRAM_DATA, false},
      {"users may delete what it holds", L"O:SYD:P" PROGRAM_DATA L"(A;;0x40;;;BU)", false},
      {"users may delete it", L"O:SYD:P" PROGRAM_DATA L"(A;;SD;;;BU)", false},
      {"users may change its access list", L"O:SYD:P" PROGRAM_DATA L"(A;;WD;;;BU)", false},
      {"users may take it over", L"O:SYD:P" PROGRAM_DATA L"(A;;WO;;;BU)", false},
      {"everyone has full control", L"O:SYD:P" PROGRAM_DATA L"(A;OICI;FA;;;WD)", false},
      {"users may write (add files and folders)", L"O:SYD:P" PROGRAM_DATA L"(A;;FW;;;BU)", true},
      {"users may delete in its folders only", L"O:SYD:P" PROGRAM_DATA L"(A;CIIO;0x40;;;BU)", true},
  });
  const Parsed system(L"O:SY");
  EXPECT_FALSE(OnlyAdministratorsMayRemoveFrom(system.owner, nullptr)) << "no access list";
}

// ---- entries the text form cannot write, byte by byte ------------------------

std::vector<BYTE> SidBytes(const wchar_t* text) {
  PSID sid = nullptr;
  if (ConvertStringSidToSidW(text, &sid) == FALSE) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

// An entry: its kind, flags, mask, then body (an account and what follows).
std::vector<BYTE> Entry(BYTE type, ACCESS_MASK mask, const std::vector<BYTE>& body) {
  std::vector<BYTE> entry(8 + body.size());
  const auto size = static_cast<WORD>(entry.size());
  entry[0] = type;
  entry[1] = 0;
  std::memcpy(&entry[2], &size, 2);
  std::memcpy(&entry[4], &mask, 4);
  std::memcpy(&entry[8], body.data(), body.size());
  return entry;
}

std::vector<BYTE> Then(std::vector<BYTE> first, const std::vector<BYTE>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// An access list of the program's two entries and the ones given, laid out
// as the system lays it out.
std::vector<DWORD> AclOf(const std::vector<std::vector<BYTE>>& extra) {
  std::vector<std::vector<BYTE>> entries = {Entry(ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, SidBytes(L"BA")),
                                            Entry(ACCESS_ALLOWED_ACE_TYPE, FILE_ALL_ACCESS, SidBytes(L"SY"))};
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::vector<BYTE> bytes(sizeof(ACL));
  for (const auto& entry : entries) bytes.insert(bytes.end(), entry.begin(), entry.end());
  ACL header{ACL_REVISION_DS, 0, static_cast<WORD>(bytes.size()), static_cast<WORD>(entries.size()), 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  std::vector<DWORD> acl((bytes.size() + 3) / 4);
  std::memcpy(acl.data(), bytes.data(), bytes.size());
  return acl;
}

TEST(FolderSecurity, EntriesOfEveryKindCountByWhatTheyAllow) {
  const std::vector<BYTE> users = SidBytes(L"BU");
  ASSERT_FALSE(users.empty());
  // A condition in its binary form ("artx" and a made-up expression): the
  // entry allows when it holds, which a test of the folder cannot know.
  const std::vector<BYTE> condition = {'a', 'r', 't', 'x', 0, 0, 0, 0};
  const std::vector<BYTE> noObjectTypes = {0, 0, 0, 0};  // the object entry's flags: no type GUIDs
  struct Kind {
    const char* what;
    std::vector<BYTE> entry;
    bool passes;
  };
  const std::vector<Kind> kinds = {
      {"a plain entry, reading", Entry(ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_READ, users), true},
      {"a plain entry, writing", Entry(ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_WRITE, users), false},
      {"a conditional entry, reading", Entry(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_READ, Then(users, condition)),
       true},
      {"a conditional entry, writing", Entry(ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_WRITE, Then(users, condition)),
       false},
      {"an object entry, writing", Entry(ACCESS_ALLOWED_OBJECT_ACE_TYPE, FILE_GENERIC_WRITE, Then(noObjectTypes, users)),
       false},
      {"a compound entry, writing", Entry(ACCESS_ALLOWED_COMPOUND_ACE_TYPE, FILE_GENERIC_WRITE, Then({1, 0, 0, 0}, Then(users, users))),
       false},
      {"a kind no system defines yet, writing", Entry(0x7F, FILE_GENERIC_WRITE, users), false},
      {"a kind no system defines yet, reading", Entry(0x7F, FILE_GENERIC_READ, users), true},
      {"a conditional deny", Entry(ACCESS_DENIED_CALLBACK_ACE_TYPE, FILE_ALL_ACCESS, Then(users, condition)), true},
      {"an object deny", Entry(ACCESS_DENIED_OBJECT_ACE_TYPE, FILE_ALL_ACCESS, Then(noObjectTypes, users)), true},
      {"a plain entry cut short before its account", Entry(ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_WRITE, {1, 2}), false},
  };
  const std::vector<BYTE> administrators = SidBytes(L"BA");
  for (const Kind& kind : kinds) {
    std::vector<DWORD> acl = AclOf({kind.entry});
    EXPECT_EQ(OnlyAdministratorsMayChange(const_cast<BYTE*>(administrators.data()), reinterpret_cast<const ACL*>(acl.data())),
              kind.passes)
        << kind.what;
  }
}

}  // namespace
