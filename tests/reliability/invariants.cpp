#include "invariants.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/image_writer.h"
#include "host/block_journal.h"
#include "host/firmware_package.h"

namespace reliability {

namespace {

const char SERVICE_NAME[] = "Lumo Access Service (Modems)";
const char REMOVAL_FAILED[] = "больше не нужна, но удалить ее не удалось";
// Every copy the program keeps on purpose is told so in the log.
const char KEPT_ON_PURPOSE[] = "остается на компьютере";

struct Span {
  std::uint32_t begin;
  std::uint32_t end;  // exclusive, in chip offsets
};

// The flash offsets [begin, end) as spans of a chip of the given size, which
// takes offsets modulo its size.
void AddChipSpans(std::uint64_t begin, std::uint64_t end, std::uint32_t chipSize, std::vector<Span>& spans) {
  // A range at least as long as the chip covers every byte, so one full span stands for it. This
  // also keeps the length below within 32 bits.
  if (end - begin >= chipSize) {
    spans.push_back({0, chipSize});
    return;
  }
  const auto from = static_cast<std::uint32_t>(begin % chipSize);
  const auto length = static_cast<std::uint32_t>(end - begin);
  // The sum is taken in 64 bits so that it cannot wrap. On a chip of 0x800000 bytes the range
  // [0x7F0000, 0x810000) ends at 0x810000, past the chip, and splits into [0x7F0000, 0x800000) and
  // [0, 0x10000).
  if (from + static_cast<std::uint64_t>(length) <= chipSize) {
    spans.push_back({from, from + length});
  } else {
    spans.push_back({from, chipSize});
    spans.push_back({0, static_cast<std::uint32_t>(from + static_cast<std::uint64_t>(length) - chipSize)});
  }
}

// The chip bytes the writer may change: its sectors, rounded out to the
// chip's own erase unit (a sector erase takes the whole unit it falls in).
std::vector<Span> WritableSpans(const ImageLayout& layout, std::uint32_t chipSize, std::uint32_t eraseSize) {
  std::vector<Span> spans;
  // With no sectors nothing is writable, so ChangedOutside compares the whole chip and a single
  // changed byte counts.
  if (layout.sectors == 0) return spans;
  // Rounded down here and up on the next line. With 4 KiB sectors and a 64 KiB erase unit,
  // [0xC50000, 0xE3C000) becomes [0xC50000, 0xE40000).
  const std::uint64_t begin = layout.firstSector / eraseSize * std::uint64_t{eraseSize};
  const std::uint64_t end = (std::uint64_t{layout.End()} + eraseSize - 1) / eraseSize * eraseSize;
  AddChipSpans(begin, end, chipSize, spans);
  // ChangedOutside walks the spans upwards, but a wrapped range arrives with its high part first.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  return spans;
}

// Bytes that differ between a and b in [begin, end), with the first of them.
struct Difference {
  std::uint64_t count = 0;
  std::uint32_t first = 0;
};

// Adds to the difference instead of starting anew, so one Difference can collect several ranges;
// first stays at the first mismatch met in call order. Both vectors must reach at least to end.
// The memcmp settles equal ranges quickly, and the byte loop runs only when something differs.
void Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t begin,
             std::uint32_t end, Difference& difference) {
  if (begin >= end || std::memcmp(a.data() + begin, b.data() + begin, end - begin) == 0) return;
  for (std::uint32_t i = begin; i < end; ++i) {
    if (a[i] == b[i]) continue;
    if (difference.count == 0) difference.first = i;
    ++difference.count;
  }
}

Difference ChangedOutside(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& initial,
                          const std::vector<Span>& writable) {
  Difference difference;
  const auto size = static_cast<std::uint32_t>(flash.size());
  // Everything below this offset is either compared or writable. Each gap before a span is
  // compared, and the call after the loop takes the rest of the chip. The spans [0, 0x10000) and
  // [0x7F0000, 0x800000) on a chip of 0x800000 bytes leave only [0x10000, 0x7F0000) to compare.
  std::uint32_t at = 0;
  for (const Span& span : writable) {
    if (span.begin > at) Compare(flash, initial, at, span.begin, difference);
    at = std::max(at, span.end);
  }
  Compare(flash, initial, at, size, difference);
  return difference;
}

// The block's offset is folded into the chip like the writer's sectors, so a chip smaller than
// that offset is compared where the block really lands.
Difference PreservedBlockChange(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& initial) {
  Difference difference;
  std::vector<Span> spans;
  const auto size = static_cast<std::uint32_t>(flash.size());
  AddChipSpans(PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE, size, spans);
  for (const Span& span : spans) Compare(flash, initial, span.begin, span.end, difference);
  return difference;
}

// Only a begin that succeeded needs an end, and the very next access request must be that end. For
// begin, begin, end, all successful, request 0 is reported and request 1 is not. Whether the end
// itself succeeded is not looked at.
void CheckAccessRequests(const SeamRecord& seam, std::vector<std::string>& violations) {
  for (std::size_t i = 0; i < seam.access.size(); ++i) {
    if (!seam.access[i].begin || !seam.access[i].ok) continue;
    if (i + 1 >= seam.access.size() || seam.access[i + 1].begin) {
      violations.push_back(Format("chip access begun (access request %u) but no end request follows it", static_cast<unsigned>(i)));
    }
  }
}

void CheckService(const sim::HostModel& host, std::vector<std::string>& violations) {
  const std::string stop = std::string("stop ") + SERVICE_NAME;
  const std::string start = std::string("start ") + SERVICE_NAME;
  // Only the last stop and the last start count. A stop at event 3 and a start at event 7 pass; a
  // further stop at event 9 fails. A run that never asked for a stop passes, since lastStop stays
  // at -1.
  int lastStop = -1, lastStart = -1;
  for (std::size_t i = 0; i < host.events.size(); ++i) {
    if (host.events[i] == stop) lastStop = static_cast<int>(i);
    if (host.events[i] == start) lastStart = static_cast<int>(i);
  }
  if (lastStop >= 0 && lastStart < lastStop)
    violations.push_back("the service was asked to stop and not to start again afterwards");
}

void CheckHostMemory(const sim::HostModel& host, std::vector<std::string>& violations) {
  if (WorkBuffer != nullptr) violations.push_back("WorkBuffer is still held after the run");
  if (host.LiveAllocations() != 0)
    violations.push_back(Format("%lld host allocations are still held", static_cast<long long>(host.LiveAllocations())));
  if (host.badReleases != 0) violations.push_back("memory released that was not held");
}

// What the program writes on the host lasts only while an update is
// unfinished: a run that updated the modem has taken its copy away again,
// and the program's folder with it, unless it told the user that a removal
// failed or that a copy stays on purpose (one put into a modem on the user's
// word, or another modem's).
void CheckNothingLeftOnTheHost(const sim::HostModel& host, const RunOutcome& outcome,
                               std::vector<std::string>& violations) {
  if (!outcome.LoggedSuccess() || outcome.log.find(REMOVAL_FAILED) != std::string::npos ||
      outcome.log.find(KEPT_ON_PURPOSE) != std::string::npos)
    return;
  if (host.HasFolder(host.programDataFolder + "\\" + JOURNAL_FOLDER_NAME))
    violations.push_back("the log reports success and the program's folder is left on the host");
}

}  // namespace

std::string Format(const char* format, ...) {
  char text[320];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// Works the layout out from the constants alone, without calling the writer, so the two can
// disagree. The sector size must not be zero, as it divides the length.
ImageLayout MeantLayout(std::uint32_t sectorSize, std::uint32_t imageLength) {
  ImageLayout layout;
  layout.sectorSize = sectorSize;
  layout.largeSectors = sectorSize > PRESERVED_BLOCK_SIZE;
  layout.firstSector = layout.largeSectors ? PRESERVED_BLOCK_OFFSET : IMAGE_START_OFFSET;
  // With large sectors the first one starts at the preserved block, so the bytes from there to the
  // image start take up room too, as does the image header.
  const std::uint64_t before = IMAGE_START_OFFSET - layout.firstSector + IMAGE_HEADER_SIZE;
  const std::uint64_t total = before + imageLength;
  const std::uint64_t needed = (total + sectorSize - 1) / sectorSize;
  // The first sector always goes; a later one only while it ends within the area.
  std::uint64_t sectors = 1;
  // A length of 0x2AFFF8 in sectors of 0x80000 needs six from 0xC40000. The fifth ends at
  // 0xEC0000, but the sixth would end at 0xF40000, beyond the area end at 0xF00000, so five
  // remain.
  while (sectors < needed && layout.firstSector + (sectors + 1) * std::uint64_t{sectorSize} <= IMAGE_AREA_END)
    ++sectors;
  layout.sectors = static_cast<std::uint32_t>(sectors);
  return layout;
}

std::vector<std::uint8_t> ImageBytes(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> bytes(IMAGE_HEADER_SIZE + image.size());
  const auto length = static_cast<std::uint32_t>(image.size());
  // Both header words are stored lowest byte first: a length of 0x1EB800 becomes 00 B8 1E 00.
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(IMAGE_MAGIC >> (8 * i));
    bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  std::copy(image.begin(), image.end(), bytes.begin() + IMAGE_HEADER_SIZE);
  return bytes;
}

bool FlashHoldsLayout(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& initialFlash,
                      const std::vector<std::uint8_t>& image, const ImageLayout& layout) {
  if (layout.sectors == 0) return false;
  // The mask equals the modulo of AddChipSpans only for a chip size that is a power of two. With
  // 0x800000 bytes, offset 0xC50000 is read at 0x450000.
  const auto mask = static_cast<std::uint32_t>(flash.size() - 1);
  const std::vector<std::uint8_t> expected = ImageBytes(image);
  const std::uint32_t imageEnd = IMAGE_START_OFFSET + static_cast<std::uint32_t>(expected.size());
  if (layout.End() < imageEnd) return false;  // cut short by the area end
  for (std::uint32_t i = 0; i < expected.size(); ++i)
    if (flash[(IMAGE_START_OFFSET + i) & mask] != expected[i]) return false;
  // The tail of the last sector must hold the fill and not old content. An image of 0x1EB800 bytes
  // in 64 KiB sectors ends at 0xE3B808, so the fill runs from there up to 0xE40000.
  for (std::uint32_t at = imageEnd; at < layout.End(); ++at)
    if (flash[at & mask] != FLASH_FILL_BYTE) return false;
  return !layout.largeSectors || PreservedBlockChange(flash, initialFlash).count == 0;
}

std::vector<std::string> CheckFlashOutsideImage(const sim::Simulator& world, const std::vector<std::uint8_t>& initialFlash,
                                                const ImageLayout& layout) {
  const sim::ModemScenario& modem = world.modem->Scenario();
  // The erase unit comes from the modem's scenario and not from the layout, since it can be larger
  // than the sector size the writer uses.
  const Difference outside =
      ChangedOutside(world.modem->Flash(), initialFlash, WritableSpans(layout, modem.flashSize, modem.eraseSize));
  if (outside.count == 0) return {};
  return {Format("%llu flash bytes changed outside the sectors the writer is meant to write, the first at 0x%x",
                 static_cast<unsigned long long>(outside.count), outside.first)};
}

std::vector<std::string> CheckInvariants(const sim::Simulator& world, const RunOutcome& outcome,
                                         const std::vector<std::uint8_t>& initialFlash, const Expectation& expectation) {
  std::vector<std::string> violations;
  const std::vector<std::uint8_t>& flash = world.modem->Flash();

  // The result is compared only when the run returned. The checks further down still apply to a
  // run that was stopped.
  if (!outcome.returned) {
    violations.push_back(Format("RunUpdate did not return: stopped after %llu ms of virtual time and %llu requests",
                                static_cast<unsigned long long>(outcome.elapsedMs),
                                static_cast<unsigned long long>(outcome.seam.requests)));
  } else if (outcome.result != expectation.result) {
    violations.push_back(Format("RunUpdate returned %d, not %d", outcome.result, expectation.result));
  }
  if (outcome.elapsedMs > expectation.maxElapsedMs) {
    violations.push_back(Format("the run took %llu ms of virtual time, more than its bound of %llu ms",
                                static_cast<unsigned long long>(outcome.elapsedMs),
                                static_cast<unsigned long long>(expectation.maxElapsedMs)));
  }

  for (std::string& v : CheckFlashOutsideImage(world, initialFlash, expectation.layout)) violations.push_back(std::move(v));
  // Large sectors include the preserved block, so the check for changes outside the writable
  // sectors cannot see it damaged. A loss without an excuse is a violation whatever the log says;
  // an excused one passes only with an error line and no success line.
  if (expectation.layout.largeSectors) {
    const Difference preserved = PreservedBlockChange(flash, initialFlash);
    if (preserved.count != 0 && !expectation.preservedLossExcused) {
      violations.push_back(Format("the preserved block lost %llu bytes, the first at 0x%x, though no fault struck between its erase and its programming",
                                  static_cast<unsigned long long>(preserved.count), preserved.first));
    } else if (preserved.count != 0 && (!outcome.LoggedError() || outcome.LoggedSuccess())) {
      violations.push_back("the preserved block was lost and the log does not report the failure");
    }
  }

  if (world.driver.IsOpen() || outcome.seam.opens != outcome.seam.closes)
    violations.push_back(Format("the device was opened %d times and closed %d times", outcome.seam.opens, outcome.seam.closes));
  if (outcome.seam.strayCloses != 0) violations.push_back("a device handle was closed that was not open");
  CheckAccessRequests(outcome.seam, violations);
  CheckService(world.host, violations);
  CheckHostMemory(world.host, violations);
  CheckNothingLeftOnTheHost(world.host, outcome, violations);

  // Null when the host holds no image; a logged success is then a violation in itself.
  const auto* image = world.host.image ? &*world.host.image : nullptr;
  // A layout without sectors never passes FlashHoldsLayout, so claiming success for a geometry
  // that must be refused is reported here as well.
  if (outcome.LoggedSuccess() &&
      (image == nullptr || !FlashHoldsLayout(flash, initialFlash, *image, expectation.layout)))
    violations.push_back("the log reports success but the flash does not hold the image's layout");
  if (!outcome.LoggedSuccess() && !outcome.LoggedError())
    violations.push_back("the update failed and the log holds no error line");
  return violations;
}

}  // namespace reliability
