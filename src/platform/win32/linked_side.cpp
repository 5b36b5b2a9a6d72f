/*
 * Supplies the Windows table as the platform side a program links.
 */
#include "platform/win32/win32_platform.h"

const PlatformApi& PlatformLinkedSide() { return Win32PlatformApi(); }
