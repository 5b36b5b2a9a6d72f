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

inline constexpr std::uint32_t BOOT_HOLD_BIT = 0x40000000;  // bit 30 of BOOT_CONTROL
inline constexpr std::uint32_t BOOT_STRAP_SENSE = 0x60;     // bits 5 and 6 of BOOT_STRAP
inline constexpr std::uint32_t AGENT_READBACK_PIECE = 4096;

// The flashing agent the program carries (generated into the build).
extern const unsigned char AgentImage[AGENT_IMAGE_SIZE];

// 1 when an agent is in place and marked; 0 on failure (already logged).
int LoadFlashAgent();

// Whether the download ended with the processor's release failed: the marks
// were cleared again, and only a replug gets the modem going (the run's last
// line tells the user). ForgetAgentRelease: a new run.
bool AgentReleaseFailed();
void ForgetAgentRelease();
