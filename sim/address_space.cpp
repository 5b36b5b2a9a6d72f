/*
 * Routes accesses at 32-bit device addresses to the mapped regions that hold those bytes. The
 * mapping calls all end in Map, which keeps the ranges in mappings_ apart, and Find relies on that
 * to check a single candidate per address. ForEachSpan splits a byte access into one piece per
 * mapping and hands each region an offset from its own base. Word accesses add alignment and
 * big-endian packing on top.
 */
#include "address_space.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

// Leaves bounds to the caller: ForEachSpan cuts each span at the mapping's end, and MapRam creates
// as many bytes as it maps.
bool RamRegion::Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) {
  std::memcpy(out, bytes_.data() + offset, length);
  return true;
}

bool RamRegion::Write(std::uint32_t offset, const std::uint8_t* in, std::uint32_t length) {
  std::memcpy(bytes_.data() + offset, in, length);
  return true;
}

namespace {

// A register is a four-byte region; only whole, aligned words reach it.
class RegisterRegion : public Region {
 public:
  explicit RegisterRegion(RegisterHooks hooks) : hooks_(std::move(hooks)) {}

  bool Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override {
    // A block over adjacent registers still passes, because ForEachSpan gives each register its
    // own span: 8 bytes over two registers become two calls with offset 0 and length 4.
    if (offset != 0 || length != 4) return false;
    const std::uint32_t value = hooks_.read ? hooks_.read() : 0;
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
    return true;
  }

  bool Write(std::uint32_t offset, const std::uint8_t* in, std::uint32_t length) override {
    if (offset != 0 || length != 4 || !hooks_.write) return false;
    hooks_.write(static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
                 static_cast<std::uint32_t>(in[2]) << 8 | in[3]);
    return true;
  }

 private:
  RegisterHooks hooks_;
};

}  // namespace

void AddressSpace::Map(std::uint32_t base, std::uint32_t size, std::shared_ptr<Region> region,
                       std::string name) {
  // The ends need 64 bits: a mapping at 0xFFFFF000 of size 0x1000 ends at 0x100000000, which would
  // wrap to 0 in 32 bits.
  const std::uint64_t end = static_cast<std::uint64_t>(base) + size;
  for (const auto& [otherBase, other] : mappings_) {
    const std::uint64_t otherEnd = static_cast<std::uint64_t>(otherBase) + other.size;
    // Ranges are half-open, so neighbours may touch: [0x1000, 0x1100) and [0x1100, 0x1200) pass,
    // while a start at 0x10FF collides.
    if (base < otherEnd && otherBase < end) {
      std::fprintf(stderr, "sim: %s overlaps %s\n", name.c_str(), other.name.c_str());
      std::abort();
    }
  }
  mappings_[base] = Mapping{size, std::move(region), std::move(name)};
}

RamRegion& AddressSpace::MapRam(std::uint32_t base, std::uint32_t size, std::string name) {
  auto ram = std::make_shared<RamRegion>(size);
  // The reference is taken before ram is moved from, and is valid only as long as something,
  // normally the mapping, owns the region.
  RamRegion& result = *ram;
  Map(base, size, std::move(ram), std::move(name));
  return result;
}

void AddressSpace::MapRegister(std::uint32_t address, RegisterHooks hooks, std::string name) {
  Map(address, 4, std::make_shared<RegisterRegion>(std::move(hooks)), std::move(name));
}

void AddressSpace::MapPlainRegister(std::uint32_t address, std::uint32_t value, std::string name) {
  // Both hooks share this one cell, so a write is seen by the next read even after the hooks are
  // copied or moved.
  auto held = std::make_shared<std::uint32_t>(value);
  MapRegister(address, {[held] { return *held; }, [held](std::uint32_t v) { *held = v; }},
              std::move(name));
}

const AddressSpace::Mapping* AddressSpace::Find(std::uint32_t address, std::uint32_t& base) const {
  // This finds the first mapping that starts after address, so only the one before it can hold the
  // address. With [0x1000, 0x1100) mapped, 0x10FF steps back to 0x1000 and hits; 0x1100 steps back
  // to it too but fails the size check.
  auto it = mappings_.upper_bound(address);
  if (it == mappings_.begin()) return nullptr;
  --it;
  if (static_cast<std::uint64_t>(address) >= static_cast<std::uint64_t>(it->first) + it->second.size)
    return nullptr;
  base = it->first;
  return &it->second;
}

template <typename Visit>
bool AddressSpace::ForEachSpan(std::uint32_t address, std::uint32_t length, Visit visit) {
  struct Span {
    const Mapping* mapping;
    std::uint32_t offset;
    std::uint32_t length;
  };
  // Spans are collected before visit runs, so that an unmapped byte fails the access with no
  // region touched. An access that needs more than eight spans fails the same way.
  Span spans[8];
  std::size_t count = 0;
  std::uint64_t at = address;
  const std::uint64_t end = at + length;
  while (at < end) {
    std::uint32_t base = 0;
    const Mapping* mapping = Find(static_cast<std::uint32_t>(at), base);
    if (mapping == nullptr || count == sizeof spans / sizeof spans[0]) return false;
    const std::uint64_t mappingEnd = static_cast<std::uint64_t>(base) + mapping->size;
    const std::uint64_t spanEnd = end < mappingEnd ? end : mappingEnd;
    spans[count++] = Span{mapping, static_cast<std::uint32_t>(at - base),
                          static_cast<std::uint32_t>(spanEnd - at)};
    at = spanEnd;
  }
  std::uint32_t done = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A region that refuses its span ends the walk, with the spans before it already transferred.
    // done is the span's position in the caller's buffer.
    if (!visit(*spans[i].mapping->region, spans[i].offset, done, spans[i].length)) return false;
    done += spans[i].length;
  }
  return true;
}

bool AddressSpace::ReadBytes(std::uint32_t address, std::uint8_t* out, std::uint32_t length) {
  return ForEachSpan(address, length,
                     [out](Region& region, std::uint32_t offset, std::uint32_t done,
                           std::uint32_t n) { return region.Read(offset, out + done, n); });
}

bool AddressSpace::WriteBytes(std::uint32_t address, const std::uint8_t* in, std::uint32_t length) {
  return ForEachSpan(address, length,
                     [in](Region& region, std::uint32_t offset, std::uint32_t done,
                          std::uint32_t n) { return region.Write(offset, in + done, n); });
}

bool AddressSpace::ReadWord(std::uint32_t address, std::uint32_t& value) {
  std::uint8_t bytes[4];
  if (address % 4 != 0 || !ReadBytes(address, bytes, 4)) return false;
  value = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
          static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  return true;
}

bool AddressSpace::WriteWord(std::uint32_t address, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value)};
  return address % 4 == 0 && WriteBytes(address, bytes, 4);
}

std::string AddressSpace::NameAt(std::uint32_t address) const {
  std::uint32_t base = 0;
  const Mapping* mapping = Find(address, base);
  return mapping != nullptr ? mapping->name : std::string();
}

}  // namespace sim
