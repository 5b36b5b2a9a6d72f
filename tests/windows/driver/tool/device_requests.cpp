/*
 * Sends requests to the device for three jobs: probing the error codes, asking the driver for its
 * files, and timing a replay of recorded request groups. Each job opens a Device of its own, which
 * turns a failed DeviceIoControl into a nonzero code, and returns 2 if the device does not open.
 * Word requests are served only between a begin and an end request, so the order of calls matters
 * in both the probe and the replay.
 */
#include "tool/device_requests.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "driver_front.h"
#include "driver_protocol.h"
#include "modem/device_map.h"

namespace tool {

namespace {

// Stored in the output word before a read, so that a failed read which leaves the word alone can
// be told from one that wrote to it.
constexpr std::uint32_t PRESET_WORD = 0xDEADBEAF;
constexpr std::uint32_t UNMAPPED_ADDRESS = 0x00000100;

// Owns the device handle for the length of a scope. Copying is off because two owners would close
// the same handle twice.
class Device {
 public:
  // Share mode 0 asks for sole use of the device while the handle is open. The error is fetched at
  // once, before another call can replace it.
  Device()
      : handle_(CreateFileA(sim::DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) openError_ = GetLastError();
  }
  ~Device() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD OpenError() const { return openError_; }

  // 0, or GetLastError of the failed request.
  DWORD Control(std::uint32_t code, void* in, std::uint32_t inLength, void* out,
                std::uint32_t outLength) const {
    DWORD returned = 0;
    if (DeviceIoControl(handle_, code, in, inLength, out, outLength, &returned, nullptr)) return 0;
    const DWORD error = GetLastError();
    // Callers take 0 as success, so a failure that left no error code must still come back as
    // something else.
    return error != 0 ? error : 0xFFFFFFFF;
  }

  // Input and output are both 4 bytes long, as a read needs equal lengths: the probe expects 87
  // when they differ.
  DWORD ReadWord(std::uint32_t address, std::uint32_t& value) const {
    value = PRESET_WORD;
    return Control(sim::IOCTL_READ_CODE, &address, 4, &value, 4);
  }
  DWORD WriteWord(std::uint32_t address, std::uint32_t value) const {
    // The value goes first and the address second, the reverse of the parameter order.
    std::uint32_t in[2] = {value, address};
    return Control(sim::IOCTL_WRITE_CODE, in, 8, nullptr, 0);
  }
  // Begin and end requests carry one word, which must be zero: the probe sends a nonzero one and
  // expects a refusal with 87.
  DWORD Access(std::uint32_t code) const {
    std::uint32_t zero = 0;
    return Control(code, &zero, 4, nullptr, 0);
  }

 private:
  HANDLE handle_;
  DWORD openError_ = 0;
};

int NotOpened(const Device& device) {
  std::fprintf(stderr, "driver_tool: the device did not open (%lu)\n", device.OpenError());
  return 2;
}

struct Check {
  const char* what;
  DWORD expected;
  DWORD got;
};

// Prints every check before giving the verdict, so that one mismatch does not hide the later ones.
int Report(const std::vector<Check>& checks) {
  int mismatches = 0;
  for (const Check& check : checks) {
    const bool same = check.expected == check.got;
    mismatches += same ? 0 : 1;
    std::printf("%-4s %-52s expected %lu, got %lu\n", same ? "ok" : "FAIL", check.what,
                check.expected, check.got);
  }
  return mismatches == 0 ? 0 : 1;
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One request of a group, against device memory that no test depends on: the
// staging RAM for writes and word reads, the flash window for block reads.
DWORD ReplayOne(const Device& device, const std::string& kind, std::uint32_t length,
                std::uint64_t index, std::vector<std::uint8_t>& buffer) {
  // Keeps word requests within the first 0x1000 bytes of the staging RAM: index 0x401 gives step
  // 1, which is byte offset 4.
  const auto step = static_cast<std::uint32_t>(index % 0x400);
  if (kind == "read") {
    std::uint32_t value = 0;
    return device.ReadWord(sim::device::STAGING_RAM + 4 * step, value);
  }
  if (kind == "write") return device.WriteWord(sim::device::STAGING_RAM + 4 * step, step);
  if (kind == "read-block") {
    // Blocks follow one another and start again after 0x800000 bytes: with a length of 0x1000,
    // index 0x7FF reads at offset 0x7FF000 and index 0x800 at offset 0 again.
    const std::uint32_t address = sim::device::FLASH_WINDOW + (static_cast<std::uint32_t>(index) * length) % 0x800000;
    // The data read comes back over the address in the same buffer, so the address has to be
    // stored again for each request.
    std::memcpy(buffer.data(), &address, 4);
    return device.Control(sim::IOCTL_READ_CODE, buffer.data(), length, buffer.data(), length);
  }
  if (kind == "write-block") {
    const std::uint32_t address = sim::device::STAGING_RAM;
    const std::uint32_t zero = 0;
    std::memcpy(buffer.data(), &address, 4);
    std::memcpy(buffer.data() + 4, &zero, 4);
    // The input is 12 bytes longer than the group's length, so the buffer must hold at least
    // length + 12 bytes.
    return device.Control(sim::IOCTL_WRITE_BLOCK_CODE, buffer.data(), length + 12, nullptr, 0);
  }
  return 0;
}

}  // namespace

int ProbeErrorCodes() {
  Device device;
  if (!device.Open()) return NotOpened(device);
  // The expected numbers are Windows error codes: 1 invalid function, 21 not ready, 31 general
  // failure, 87 invalid parameter. The checks build on one another, from access not yet begun to
  // access ended, so moving one changes what the others should expect.
  std::vector<Check> checks;
  std::uint32_t value = 0;
  std::uint32_t words[4] = {sim::device::STAGING_RAM, 0, 0, 0};

  checks.push_back({"word read before chip access", 21, device.ReadWord(sim::device::STAGING_RAM, value)});
  // Looks at the word left by the read just before, so it has to follow that read directly; the
  // next ReadWord presets the word again.
  checks.push_back({"  its output word stays as preset (0xDEADBEAF)", PRESET_WORD, value});
  checks.push_back({"begin chip access", 0, device.Access(sim::IOCTL_BEGIN_ACCESS_CODE)});
  checks.push_back({"unknown request code", 1, device.Control(0x222164, words, 4, nullptr, 0)});
  checks.push_back({"read with output length unlike its input", 87,
                    device.Control(sim::IOCTL_READ_CODE, words, 8, words, 4)});
  checks.push_back({"word write of 12 bytes", 87, device.Control(sim::IOCTL_WRITE_CODE, words, 12, nullptr, 0)});
  checks.push_back({"begin request with a nonzero word", 87,
                    device.Control(sim::IOCTL_BEGIN_ACCESS_CODE, words, 4, nullptr, 0)});
  checks.push_back({"word read of unmapped device memory", 31, device.ReadWord(UNMAPPED_ADDRESS, value)});
  checks.push_back({"  its output word stays as preset (0xDEADBEAF)", PRESET_WORD, value});
  checks.push_back({"word write to staging RAM", 0, device.WriteWord(sim::device::STAGING_RAM, 0x12345678)});
  checks.push_back({"word read of staging RAM", 0, device.ReadWord(sim::device::STAGING_RAM, value)});
  checks.push_back({"  reads back the value written (0x12345678)", 0x12345678, value});
  // words[0] goes in as the staging RAM address and comes back as the first data word, which the
  // next check compares with the value written above.
  checks.push_back({"16-byte block read of staging RAM", 0,
                    device.Control(sim::IOCTL_READ_CODE, words, 16, words, 16)});
  checks.push_back({"  first word as a host-order value", 0x12345678, words[0]});
  checks.push_back({"end chip access", 0, device.Access(sim::IOCTL_END_ACCESS_CODE)});
  checks.push_back({"word read after chip access ended", 21, device.ReadWord(sim::device::STAGING_RAM, value)});
  return Report(checks);
}

int RequestFiles(const std::string& tag) {
  Device device;
  if (!device.Open()) return NotOpened(device);
  // Copied because Control takes a writable input pointer. The tag is sent without a terminating
  // zero, so the request length alone marks its end.
  std::string input = tag;
  const DWORD error = device.Control(driver::IOCTL_WRITE_FILES, &input[0],
                                     static_cast<std::uint32_t>(input.size()), nullptr, 0);
  if (error != 0) {
    std::fprintf(stderr, "driver_tool: the driver did not write its files (%lu)\n", error);
    return 1;
  }
  return 0;
}

int ReplayGroups(const std::string& summaryPath) {
  std::ifstream summary(summaryPath);
  if (!summary) {
    std::fprintf(stderr, "driver_tool: cannot read %s\n", summaryPath.c_str());
    return 2;
  }
  struct Group {
    std::string kind;
    std::uint32_t length;
    std::uint64_t count;
  };
  std::vector<Group> groups;
  std::uint64_t accessPairs = 0;
  std::string line;
  while (std::getline(summary, line)) {
    if (line.rfind("group.", 0) != 0) continue;
    // The last dot before the equals sign parts kind from length. For example,
    // "group.read-block.4096=12 345" gives kind read-block, length 4096 and count 12; the time
    // after the count is not read.
    const std::size_t dot = line.rfind('.', line.find('='));
    const std::size_t equals = line.find('=');
    Group group{line.substr(6, dot - 6), 0, 0};
    group.length = static_cast<std::uint32_t>(std::stoul(line.substr(dot + 1, equals - dot - 1)));
    std::istringstream(line.substr(equals + 1)) >> group.count;
    // Begin and end requests are not replayed as groups, since they would open or close chip
    // access at the wrong moment. The count of begins is kept, and the pairs are sent around and
    // after the groups.
    if (group.kind == "begin") accessPairs = group.count;
    if (group.kind == "begin" || group.kind == "end" || group.kind == "other") continue;
    groups.push_back(group);
  }

  Device device;
  if (!device.Open()) return NotOpened(device);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  std::vector<std::uint8_t> buffer(sim::MAX_REQUEST_BYTES, 0);
  double total = 0;
  std::uint64_t requests = 0, failures = 0;

  QueryPerformanceCounter(&start);
  // This one access stays open across all groups, because word requests outside it are refused.
  failures += device.Access(sim::IOCTL_BEGIN_ACCESS_CODE) != 0;
  QueryPerformanceCounter(&end);
  double accessSeconds = Seconds(start, end, frequency);
  for (const Group& group : groups) {
    QueryPerformanceCounter(&start);
    for (std::uint64_t i = 0; i < group.count; ++i) {
      failures += ReplayOne(device, group.kind, group.length, i, buffer) != 0;
    }
    QueryPerformanceCounter(&end);
    const double seconds = Seconds(start, end, frequency);
    total += seconds;
    requests += group.count;
    std::printf("%-12s %5u bytes %8llu requests %9.3f s %7.1f us each\n", group.kind.c_str(),
                group.length, static_cast<unsigned long long>(group.count), seconds,
                group.count != 0 ? seconds * 1e6 / static_cast<double>(group.count) : 0.0);
  }
  // Closes the access around the groups and then sends the remaining pairs, timed together. With 3
  // recorded pairs, one encloses the groups and two run here.
  QueryPerformanceCounter(&start);
  failures += device.Access(sim::IOCTL_END_ACCESS_CODE) != 0;
  for (std::uint64_t i = 1; i < accessPairs; ++i) {
    failures += device.Access(sim::IOCTL_BEGIN_ACCESS_CODE) != 0;
    failures += device.Access(sim::IOCTL_END_ACCESS_CODE) != 0;
  }
  QueryPerformanceCounter(&end);
  accessSeconds += Seconds(start, end, frequency);
  total += accessSeconds;
  // One pair is sent even when the summary records none, so at least 2 requests are counted.
  requests += 2 * (accessPairs != 0 ? accessPairs : 1);
  std::printf("replay_requests=%llu\nreplay_failures=%llu\nreplay_us=%.0f\n",
              static_cast<unsigned long long>(requests), static_cast<unsigned long long>(failures),
              total * 1e6);
  return failures == 0 ? 0 : 1;
}

}  // namespace tool
