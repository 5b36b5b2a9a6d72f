/*
 * Chooses the table at each call: the installed one, otherwise the linked side.
 */
#include "platform/platform.h"

namespace {
const PlatformApi* g_installed = nullptr;
}

const PlatformApi& Platform() {
  return g_installed != nullptr ? *g_installed : PlatformLinkedSide();
}

void PlatformInstall(const PlatformApi* api) { g_installed = api; }
