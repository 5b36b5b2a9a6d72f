// The seam's entries for the program's own files, as tables of calls with
// their results and error codes, run the same way against the simulated
// host (host_tests) and against Wine's real files (host_win32_tests): the
// simulator must answer with the numbers Windows does. Where the two sides
// make a hostile host differently (a link planted, a folder someone else
// made), each side passes its own way of making it.
#pragma once

#include <functional>
#include <string>

// Runs every case in a folder it creates under base (an existing folder, UTF-8)
// and removes again; failures are reported through GoogleTest.
void CheckOwnFileEntries(const std::string& base);

// A link at path that leads to a folder elsewhere, as a junction or a
// symbolic link to a folder does (the simulated host's reparse point; under
// Wine a Unix link, the only kind Wine shows), and its removal (the link
// alone). Each returns false when it could not. unchanged, when the side
// has a target to look at, checks after every call that nothing reached it.
struct LinkPlanter {
  std::function<bool(const std::string& path)> plant;
  std::function<bool(const std::string& path)> remove;
  std::function<void()> unchanged = {};
};

// Every entry meets a link in place of the program's folder, in place of a
// file in it and in place of a file's ".new", and refuses it, leaving
// everything as it was (the link's target is the side's to check).
void CheckPlantedLinks(const std::string& base, const LinkPlanter& links);

// Folders someone else made where the program's folder would be: one an
// administrator made without closing it to others (it has the access list
// the folder above passes on), and one an ordinary user made (empty when
// the side cannot make one: Wine runs every program as the same user).
// keepsSecurity: whether the side's file system keeps owners and access
// lists at all; Wine's does not, and there only reparse points are refused.
struct ForeignFolderMakers {
  std::function<bool(const std::string& path)> openToAll;
  std::function<bool(const std::string& path)> byUser;
  bool keepsSecurity;
};

// The program's folder tests and refuses such a folder (or, where no
// security is kept, takes it), and creating it over one does not make it
// the program's.
void CheckForeignFolders(const std::string& base, const ForeignFolderMakers& makers);
