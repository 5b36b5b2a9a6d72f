// Puts the flashing agent into the modem's memory, or finds it there.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t AGENT_LOAD_ADDRESS = 0xBFC00000;
inline constexpr std::uint32_t AGENT_IMAGE_SIZE = 76048;  // 0x12910
inline constexpr std::uint32_t BOOT_CONTROL = 0x0F00000C;
inline constexpr std::uint32_t BOOT_STRAP = 0x0F000C00;
inline constexpr std::uint32_t MB_AGENT_MARK_1 = 0xBFF0004C;
inline constexpr std::uint32_t MB_AGENT_MARK_2 = 0xBFF00050;
inline constexpr std::uint32_t AGENT_MARK = 0xBEADFACE;

// The flashing agent the program carries (generated into the build).
extern const unsigned char AgentImage[AGENT_IMAGE_SIZE];

// 1 when an agent is in place and marked; 0 on failure (already logged).
int LoadFlashAgent();
