// Makes the stand-in payloads the build carries by default, and turns a payload
// file into C++ source. Built and run on the build machine.
//
//   payload_generator image  OUT.bin    the stand-in firmware image
//   payload_generator agent  OUT.bin    the stand-in flashing agent
//   payload_generator embed  IN.bin OUT.cpp SYMBOL [EXACT_SIZE]
//
// The stand-ins are the same bytes on every build. Neither is firmware: the
// image is a marked pseudo-random pattern, and the agent begins with a MIPS
// big-endian branch-to-itself and its delay slot, so on a real modem it would
// only spin. The simulated modem knows the agent by its opening bytes and its
// marker (both defined once, in the simulator's device map) and by the
// checksum in its last four bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modem/device_map.h"

namespace {

constexpr std::size_t kImageSize = 2013184;  // 0x1EB800
constexpr std::size_t kAgentSize = sim::device::AGENT_SIZE;
constexpr char kImageMarker[] = "LUMO TARVEL STAND-IN IMAGE: NOT FIRMWARE. ";

std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

// xorshift32: a fixed sequence, so the image's checksum is a constant.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> StandInImage() {
  std::vector<std::uint8_t> bytes = Pattern(kImageSize, 0x1EB800u);
  // The marker every 64 KiB makes the file plainly not firmware to anyone who looks.
  for (std::size_t at = 0; at + sizeof kImageMarker <= bytes.size(); at += 0x10000)
    std::memcpy(bytes.data() + at, kImageMarker, sizeof kImageMarker - 1);
  return bytes;
}

std::vector<std::uint8_t> StandInAgent() {
  std::vector<std::uint8_t> bytes = Pattern(kAgentSize, 0x12910u);
  const auto& spin = sim::device::AGENT_OPENING;
  std::memcpy(bytes.data(), spin, sizeof spin);
  std::memcpy(bytes.data() + sizeof spin, sim::device::AGENT_MARKER, sizeof sim::device::AGENT_MARKER);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < kAgentSize - 4; ++i) crc = CrcStep(crc, bytes[i]);
  crc = ~crc;
  for (int i = 0; i < 4; ++i) bytes[kAgentSize - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return bytes;
}

bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

bool ReadFile(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::uint8_t chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return true;
}

int Embed(const char* in, const char* out, const char* symbol, const char* exact) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(in, bytes)) {
    std::fprintf(stderr, "payload_generator: cannot read %s\n", in);
    return 1;
  }
  if (exact != nullptr && bytes.size() != std::strtoul(exact, nullptr, 10)) {
    std::fprintf(stderr, "payload_generator: %s holds %zu bytes, not %s\n", in, bytes.size(), exact);
    return 1;
  }
  std::string text = "// Generated from " + std::string(in) + "; do not edit.\n#include <cstdint>\n";
  text += "extern const unsigned char " + std::string(symbol) + "[];\n";
  text += "extern const std::uint32_t " + std::string(symbol) + "Length;\n";
  text += "const std::uint32_t " + std::string(symbol) + "Length = " + std::to_string(bytes.size()) + ";\n";
  text += "alignas(4) const unsigned char " + std::string(symbol) + "[" + std::to_string(bytes.empty() ? 1 : bytes.size()) + "] = {";
  char number[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(number, sizeof number, "%s%u,", i % 24 == 0 ? "\n" : "", bytes[i]);
    text += number;
  }
  text += "\n};\n";
  std::FILE* file = std::fopen(out, "wb");
  if (file == nullptr) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "image") == 0) return WriteFile(argv[2], StandInImage()) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "agent") == 0) return WriteFile(argv[2], StandInAgent()) ? 0 : 1;
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "embed") == 0)
    return Embed(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
  std::fprintf(stderr, "usage: payload_generator image|agent OUT | embed IN OUT SYMBOL [SIZE]\n");
  return 2;
}
