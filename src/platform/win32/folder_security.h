// Who may change the program's folder, as Windows keeps it: the security the
// folder is made with, the tests of an existing folder's owner and access
// list and of the folder above it, and the probe that tells a file system
// that keeps no security (Wine's) from one that does. The own-file entries
// use them; the Windows tests run them on descriptors of their own.
#pragma once

#include <windows.h>

#include <string>

// Owner Administrators; Administrators and SYSTEM full control, for the
// folder and everything in it; nothing inherited from the folder above.
inline constexpr wchar_t PRIVATE_FOLDER_SECURITY[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// The program's files: owner Administrators, the access list the folder
// passes on. Under the policy that makes an administrator's objects the
// administrator's own rather than the Administrators', a file owned by the
// user's account could be opened to that user's unelevated programs by its
// owner; this keeps it the Administrators'.
inline constexpr wchar_t PRIVATE_FILE_SECURITY[] = L"O:BA";

// True when no one but Administrators and SYSTEM can change the folder or
// anything it holds or will hold: owner Administrators or SYSTEM, and no
// entry of the access list, inherit-only ones included (they pass to the
// files made in it), gives anyone else a right beyond reading, listing,
// traversing, reading attributes and security, and waiting. An entry of a
// kind not known here counts as giving what its mask says to anyone; deny
// entries only take rights away. No access list (dacl null: everyone may do
// anything) fails.
bool OnlyAdministratorsMayChange(PSID owner, const ACL* dacl);

// True when no one but Administrators, SYSTEM and the system's installer
// service can delete or rename what the folder holds, delete or rename the
// folder itself, or give themselves those rights: its owner is one of them,
// and no entry that applies to the folder itself gives anyone else
// FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER or full control. The
// test of the folder above the program's: whoever may delete children there
// may rename the program's folder away and put another in its place.
bool OnlyAdministratorsMayRemoveFrom(PSID owner, const ACL* dacl);

// Whether the file system that holds folder keeps the owner a new file is
// given: a file made there with owner Administrators (and deleted again when
// its handle closes, even if the process dies) must read back so. On NTFS it
// does; Wine keeps no security and reports an owner and access list made up
// from the Unix file's mode for every file. True also when the probe cannot
// be made (strict: an existing folder is then tested as on Windows). The
// answer is kept for the last folder asked about.
bool FileSystemKeepsSecurity(const std::wstring& folder);
