// The Windows side of the platform seam: the real Win32 calls.
#pragma once

#include "platform/platform.h"

const PlatformApi& Win32PlatformApi();
