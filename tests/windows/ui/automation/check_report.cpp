/*
 * Flushes each verdict as it is printed and adds failures to one unlocked counter.
 */
#include "check_report.h"

#include <cstdio>

namespace {

int g_failed = 0;

}  // namespace

bool Check(bool holds, const std::string& what) {
  std::printf("%s %s\n", holds ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!holds) ++g_failed;
  return holds;
}

int FailedChecks() { return g_failed; }
