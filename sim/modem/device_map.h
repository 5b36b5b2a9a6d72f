// Where the modem's registers, memories and flash views lie in its address
// space, and the values its hardware and its flashing agent use.
#pragma once

#include <cstdint>

namespace sim::device {

// ---- chip registers ----------------------------------------------------------
inline constexpr std::uint32_t CHIP_CONTROL_820 = 0xAF000820;
inline constexpr std::uint32_t CHIP_CONTROL_030 = 0xAF000030;
inline constexpr std::uint32_t SPI_COMMAND = 0xAF003040;
inline constexpr std::uint32_t SPI_STATUS = 0xAF003048;
inline constexpr std::uint32_t FLASH_WINDOW_CONTROL = 0xAF003050;
inline constexpr std::uint32_t BOOT_CONTROL = 0x0F00000C;
inline constexpr std::uint32_t BOOT_STRAP = 0x0F000C00;
inline constexpr std::uint32_t AGENT_READY = 0xAF00A00C;
inline constexpr std::uint32_t CRASH_CODE = 0xAF00A104;

// ---- flash views: both read the chip, offsets modulo its size ----------------
inline constexpr std::uint32_t FLASH_WINDOW = 0x1C000000;
inline constexpr std::uint32_t FLASH_MAPPING = 0xBC000000;
inline constexpr std::uint32_t FLASH_VIEW_SPAN = 0x1000000;

// ---- RAM -----------------------------------------------------------------------
inline constexpr std::uint32_t AGENT_LOAD_AREA = 0xBFC00000;
inline constexpr std::uint32_t AGENT_LOAD_AREA_SIZE = 0x20000;
inline constexpr std::uint32_t STAGING_RAM = 0xBF000000;
inline constexpr std::uint32_t STAGING_RAM_SIZE = 0x80000;
inline constexpr std::uint32_t MAILBOX = 0xBFF00000;
inline constexpr std::uint32_t MAILBOX_SIZE = 0x100;

// Mailbox words, as offsets from MAILBOX.
inline constexpr std::uint32_t MB_GO = 0x00;
inline constexpr std::uint32_t MB_COMMAND = 0x04;
inline constexpr std::uint32_t MB_DONE = 0x08;
inline constexpr std::uint32_t MB_SLOT_10 = 0x10;
inline constexpr std::uint32_t MB_STATUS = 0x14;
inline constexpr std::uint32_t MB_SOURCE = 0x34;
inline constexpr std::uint32_t MB_LENGTH = 0x38;
inline constexpr std::uint32_t MB_TARGET = 0x3C;
inline constexpr std::uint32_t MB_WAIT_TAG = 0x44;
inline constexpr std::uint32_t MB_FLASH_PARAM = 0x48;
inline constexpr std::uint32_t MB_AGENT_MARK_1 = 0x4C;
inline constexpr std::uint32_t MB_AGENT_MARK_2 = 0x50;
inline constexpr std::uint32_t MB_COMMAND_TAG = 0x80;

// ---- values ----------------------------------------------------------------------
inline constexpr std::uint32_t BOOT_HOLD_BIT = 0x40000000;  // BOOT_CONTROL bit 30
inline constexpr std::uint32_t BOOT_STRAP_SENSE = 0x60;     // BOOT_STRAP bits 5-6
inline constexpr std::uint32_t WINDOW_HOLD_BITS = 0x3000;   // FLASH_WINDOW_CONTROL bits 12-13
inline constexpr std::uint32_t AGENT_READY_VALUE = 0x09249249;
inline constexpr std::uint32_t AGENT_ALIVE_VALUE = 0x00A11FE0;
inline constexpr std::uint32_t CRASH_VALUE = 0x1F0DEAD0;
inline constexpr std::uint32_t COMMAND_TAG = 0xD0D0BECE;
inline constexpr std::uint32_t COMMAND_PROGRAM = 2;
inline constexpr std::uint32_t AGENT_MARK = 0xBEADFACE;

// MB_STATUS as the agent leaves it after a command.
inline constexpr std::uint32_t STATUS_COMPLETED = 2;
inline constexpr std::uint32_t STATUS_REJECTED = 3;         // wrong command tag or command code
inline constexpr std::uint32_t STATUS_WRONG_PARAM = 4;      // MB_FLASH_PARAM is not the chip's
inline constexpr std::uint32_t STATUS_FLASH_REFUSED = 5;    // the flash is block-protected
inline constexpr std::uint32_t STATUS_BAD_RANGE = 6;        // source or target outside its memory

// ---- the flash header and trailer --------------------------------------------
inline constexpr std::uint32_t HEADER_OFFSET = 0xFF0000;
inline constexpr std::uint32_t HEADER_MAGIC = 0xBECEF1A5;
inline constexpr std::uint32_t GEOMETRY_TAG = 0xCAFEBABE;
inline constexpr std::uint32_t TRAILER_MARK_OFFSET = 0xFFFFE0;
inline constexpr std::uint32_t TRAILER_SECTOR_OFFSET = 0xFFFFE4;
inline constexpr std::uint32_t TRAILER_CAPACITY_OFFSET = 0xFFFFEC;
inline constexpr std::uint32_t SECTOR_SIZE_MARK = 0xFACEBEAD;

// ---- the firmware image in the flash -------------------------------------------
inline constexpr std::uint32_t IMAGE_OFFSET = 0xC50000;  // its header: magic, then length, little-endian
inline constexpr std::uint32_t IMAGE_MAGIC = 0xBADFACED;
inline constexpr std::uint32_t PRESERVED_BLOCK_OFFSET = 0xC40000;
inline constexpr std::uint32_t PRESERVED_BLOCK_SIZE = 0x10000;

// ---- the stand-in flashing agent -----------------------------------------------
inline constexpr std::uint32_t AGENT_SIZE = 76048;
inline constexpr std::uint8_t AGENT_OPENING[8] = {0x10, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
inline constexpr char AGENT_MARKER[] = "STAND-IN FLASHING AGENT FOR THE MODEM SIMULATOR: INERT";

}  // namespace sim::device
