// The host's side of the mailbox protocol with the flashing agent.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t MAILBOX = 0xBFF00000;
inline constexpr std::uint32_t MB_GO = 0xBFF00000;
inline constexpr std::uint32_t MB_COMMAND = 0xBFF00004;
inline constexpr std::uint32_t MB_DONE = 0xBFF00008;
inline constexpr std::uint32_t MB_SLOT_10 = 0xBFF00010;
inline constexpr std::uint32_t MB_STATUS = 0xBFF00014;
inline constexpr std::uint32_t MB_SOURCE = 0xBFF00034;
inline constexpr std::uint32_t MB_LENGTH = 0xBFF00038;
inline constexpr std::uint32_t MB_TARGET = 0xBFF0003C;
inline constexpr std::uint32_t MB_WAIT_TAG = 0xBFF00044;
inline constexpr std::uint32_t MB_FLASH_PARAM = 0xBFF00048;
inline constexpr std::uint32_t MB_COMMAND_TAG = 0xBFF00080;
inline constexpr std::uint32_t AGENT_READY = 0xAF00A00C;
inline constexpr std::uint32_t CRASH_CODE = 0xAF00A104;
inline constexpr std::uint32_t STAGING_RAM = 0xBF000000;

inline constexpr std::uint32_t AGENT_READY_VALUE = 0x09249249;
inline constexpr std::uint32_t CRASH_VALUE = 0x1F0DEAD0;
inline constexpr std::uint32_t COMMAND_TAG = 0xD0D0BECE;
inline constexpr std::uint32_t WAIT_TAG = 0xBECED05E;
inline constexpr std::uint32_t COMMAND_PROGRAM = 2;
inline constexpr std::uint32_t STATUS_COMPLETED = 2;

bool WaitAgentIdle();
bool WaitAgentDone();
bool ProgramSector(const void* data, std::uint32_t address, std::uint32_t length, bool eraseFirst);
bool ProgramFullSector(const void* data, std::uint32_t address);
