// The modem's address space as the driver reaches it: RAM regions, device
// registers and read-only views (the flash), each mapped at a device address.
// Memory holds bytes in the device's (big-endian) order; a word is the value of
// four bytes read big-endian. An access that touches an unmapped byte fails
// as a bus error would, and nothing is read or written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// A mapped piece of the address space. Offsets are relative to its base; a
// call never reaches past the size it was mapped with.
class Region {
 public:
  virtual ~Region() = default;
  virtual bool Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) = 0;
  virtual bool Write(std::uint32_t offset, const std::uint8_t* in, std::uint32_t length) = 0;
};

// Plain RAM, zero at start.
class RamRegion : public Region {
 public:
  explicit RamRegion(std::uint32_t size) : bytes_(size, 0) {}
  bool Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override;
  bool Write(std::uint32_t offset, const std::uint8_t* in, std::uint32_t length) override;
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// One 32-bit device register: a read hook and a write hook. A missing write
// hook makes the register read-only (writes fail like a bus error).
struct RegisterHooks {
  std::function<std::uint32_t()> read;
  std::function<void(std::uint32_t)> write;
};

class AddressSpace {
 public:
  // Maps region at [base, base + size). Overlapping an existing mapping is a
  // fixture error and aborts.
  void Map(std::uint32_t base, std::uint32_t size, std::shared_ptr<Region> region,
           std::string name);
  RamRegion& MapRam(std::uint32_t base, std::uint32_t size, std::string name);
  void MapRegister(std::uint32_t address, RegisterHooks hooks, std::string name);
  // A register that simply holds what is written, starting at value.
  void MapPlainRegister(std::uint32_t address, std::uint32_t value, std::string name);
  // Removes the mapping that starts at base (a model that goes away).
  void Unmap(std::uint32_t base) { mappings_.erase(base); }

  bool ReadBytes(std::uint32_t address, std::uint8_t* out, std::uint32_t length);
  bool WriteBytes(std::uint32_t address, const std::uint8_t* in, std::uint32_t length);
  // Word accesses must be aligned to four bytes.
  bool ReadWord(std::uint32_t address, std::uint32_t& value);
  bool WriteWord(std::uint32_t address, std::uint32_t value);

  // The name of the mapping that holds address, or "" when it is unmapped.
  std::string NameAt(std::uint32_t address) const;

 private:
  struct Mapping {
    std::uint32_t size;
    std::shared_ptr<Region> region;
    std::string name;
  };
  // Calls visit for each mapped span of [address, address + length), or
  // returns false before any call when a byte of it is unmapped.
  template <typename Visit>
  bool ForEachSpan(std::uint32_t address, std::uint32_t length, Visit visit);
  const Mapping* Find(std::uint32_t address, std::uint32_t& base) const;

  std::map<std::uint32_t, Mapping> mappings_;
};

}  // namespace sim
