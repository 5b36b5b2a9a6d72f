// One checksum step per byte, over the common CRC-32 table (reflected
// polynomial 0xEDB88320). Every use starts the register at 0xFFFFFFFF and never
// inverts it at the end.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t CRC_START = 0xFFFFFFFF;

std::uint32_t Crc32Update(std::uint32_t crc, std::uint8_t byte);
std::uint32_t Crc32UpdateBlock(std::uint32_t crc, const void* data, std::size_t length);
