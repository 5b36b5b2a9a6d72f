/*
 * Computes a byte-wise CRC-32 from a table built at compile time; passing a result back in as crc
 * continues it over more data.
 */
#include "host/checksum.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, std::uint8_t byte) {
  // The mask keeps the index within the table's 256 entries.
  return (crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu];
}

std::uint32_t Crc32UpdateBlock(std::uint32_t crc, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A length of 0 returns crc unchanged.
  for (std::size_t i = 0; i < length; ++i) crc = Crc32Update(crc, bytes[i]);
  return crc;
}
