// The host's side of the mailbox protocol with the flashing agent.
#pragma once

#include <cstdint>

#include "engine/flash_geometry.h"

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
inline constexpr std::uint32_t MB_COMMAND_TAG = 0xBFF00080;
inline constexpr std::uint32_t AGENT_READY = 0xAF00A00C;
inline constexpr std::uint32_t CRASH_CODE = 0xAF00A104;
inline constexpr std::uint32_t STAGING_RAM = 0xBF000000;

inline constexpr std::uint32_t AGENT_READY_VALUE = 0x09249249;
inline constexpr std::uint32_t CRASH_VALUE = 0x1F0DEAD0;
inline constexpr std::uint32_t COMMAND_TAG = 0xD0D0BECE;
inline constexpr std::uint32_t WAIT_TAG = 0xBECED05E;
inline constexpr std::uint32_t COMMAND_PROGRAM = 2;
inline constexpr std::uint32_t COMMAND_GO = 1;
inline constexpr std::uint32_t STATUS_COMPLETED = 2;

inline constexpr std::uint32_t STAGING_PIECE = 4000;

// Bounds of the waits. A wait that reaches its bound is logged, and the agent
// then counts as not answering for the rest of the update: every later sector
// fails at once, the first of them with one line for all, and nothing more is
// sent to the modem.
//
// Ready poll, passes of 100 ms: the agent reports ready within a few hundred
// milliseconds of its start (300 ms in the simulator) and at once between
// commands; 10 s is a generous multiple of that.
inline constexpr std::uint32_t READY_POLL_LIMIT = 100;
// Completion poll, passes of 1 s: programming a 256 KiB sector takes about
// 5 s at worst (a 64 KiB one 1.3 s by datasheet, 700 ms in the simulator);
// three minutes leaves room for any agent.
inline constexpr std::uint32_t COMPLETION_POLL_LIMIT = 180;
// Status poll, passes of 100 ms: the agent sets the status together with the
// done word, so it is normally there at the first read; 10 s is plenty.
inline constexpr std::uint32_t STATUS_POLL_LIMIT = 100;
// Pauses spent in commands that failed without reaching a bound (a crash seen
// again in every later sector) are counted for the whole update; once they
// reach four minutes the agent counts as not answering too. A failing
// command can last at most about 230 s (ready 10 s, erase 30 s, completion
// 180 s, status 10 s), so the waiting on a dead, hung or crashed modem ends
// within 240 + 230 s, less than eight minutes, whatever the sector count.
inline constexpr std::uint64_t FAILED_COMMAND_PAUSE_LIMIT_MS = 240000;

bool WaitAgentIdle();
bool WaitAgentDone();
bool ProgramSector(const void* data, std::uint32_t address, std::uint32_t length, bool eraseFirst);
bool ProgramFullSector(const void* data, std::uint32_t address);

// Starts the update's sequence of commands with an agent that counts as
// answering; the image writer calls it before its first sector.
void StartAgentSession();
// True once the agent counts as not answering in this session.
bool AgentUnresponsive();
