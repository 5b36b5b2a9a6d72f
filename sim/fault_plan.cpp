/*
 * Decides which requests fail and which read bits arrive inverted, from rules set up beforehand.
 * The driver asks ErrorFor about a decoded request first, and calls ApplyReadFlips only once a
 * read has its bytes. Both use up limited rules as they match, so the outcome depends on the order
 * of requests.
 */
#include "fault_plan.h"

namespace sim {

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::ReadWord: return "read";
    case RequestKind::ReadBlock: return "read-block";
    case RequestKind::WriteWord: return "write";
    case RequestKind::WriteBlock: return "write-block";
    case RequestKind::BeginAccess: return "begin";
    case RequestKind::EndAccess: return "end";
    case RequestKind::Other: return "other";
  }
  return "?";
}

std::uint32_t RealisticFailureError(std::uint64_t index) {
  static const std::uint32_t codes[] = {31, 121, 995, 1117, 1167};
  // The index wraps around the table: 7 % 5 is 2, which gives 995.
  return codes[index % (sizeof codes / sizeof codes[0])];
}

std::uint64_t SeededMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

namespace {

bool IsRead(RequestKind kind) { return kind == RequestKind::ReadWord || kind == RequestKind::ReadBlock; }

}  // namespace

void FaultPlan::FailRequest(std::uint64_t index, std::uint32_t error) {
  rules_.push_back({Rule::Match::Index, index, RequestKind::Other, 0, error, 1, false});
}

void FaultPlan::UnplugAt(std::uint64_t index, std::uint32_t error) {
  // There is one unplug point, so a later call replaces an earlier one.
  unplugAt_ = index;
  unplugError_ = error;
}

void FaultPlan::FailKind(RequestKind kind, std::uint32_t error, std::uint32_t count) {
  rules_.push_back({Rule::Match::Kind, 0, kind, 0, error, count, false});
}

void FaultPlan::FailAddress(std::uint32_t address, std::uint32_t error, std::uint32_t count) {
  rules_.push_back({Rule::Match::Address, 0, RequestKind::Other, address, error, count, false});
}

void FaultPlan::FlipReadBit(std::uint32_t address, unsigned bit, std::uint32_t times) {
  // Only the low three bits of bit count, so 9 means bit 1.
  flips_.push_back({true, address, 0, bit & 7u, times, false, 0});
}

void FaultPlan::FlipRandomReadBit(std::uint64_t seed, std::uint64_t first, std::uint64_t last) {
  // The range includes both ends: 10 to 19 spans 10 indexes, and a draw with remainder 3 picks
  // request 13. A last below first picks first.
  const std::uint64_t span = last >= first ? last - first + 1 : 1;
  flips_.push_back({false, 0, first + SeededMix(seed) % span, 0, 1, false, SeededMix(seed + 1)});
}

// Resets the injected and flipped counters as well as the rules and the unplug point.
void FaultPlan::Clear() { *this = FaultPlan(); }

bool FaultPlan::Covers(const RequestInfo& request, std::uint32_t address) {
  const std::uint32_t span = request.length == 0 ? 1 : request.length;
  // Subtracting avoids an end that wraps: for 4 bytes at 0xFFFFFFFC, address 0xFFFFFFFF gives 3 <
  // 4, while the sum of start and length would be 0.
  return address >= request.address && address - request.address < span;
}

std::uint32_t FaultPlan::ErrorFor(const RequestInfo& request) {
  // An unplugged modem overrides the rules and uses none of them up. After that the first matching
  // rule in order of adding wins, and later ones keep their counts.
  if (Unplugged(request.index)) {
    ++injected_;
    return unplugError_;
  }
  for (Rule& rule : rules_) {
    if (rule.spent) continue;
    bool hit = false;
    switch (rule.match) {
      case Rule::Match::Index: hit = rule.index == request.index; break;
      case Rule::Match::Kind: hit = rule.kind == request.kind; break;
      case Rule::Match::Address:
        // Begin and end requests carry address 0, so without this test a rule for address 0 would
        // hit them.
        hit = request.kind != RequestKind::BeginAccess && request.kind != RequestKind::EndAccess &&
              Covers(request, rule.address);
        break;
    }
    if (!hit) continue;
    // A count of 2 drops to 1 on the first hit and to 0 on the second, which spends the rule. A
    // rule that starts at 0 skips the decrement and never runs out.
    if (rule.remaining != 0 && --rule.remaining == 0) rule.spent = true;
    ++injected_;
    return rule.error;
  }
  return 0;
}

void FaultPlan::ApplyReadFlips(const RequestInfo& request, std::uint8_t* bytes) {
  if (!IsRead(request.kind)) return;
  // All flips that match act on the same read, so two on the same bit cancel out.
  for (Flip& flip : flips_) {
    if (flip.spent) continue;
    std::uint32_t at = 0;
    unsigned bit = flip.bit;
    if (flip.byAddress) {
      if (!Covers(request, flip.address)) continue;
      at = flip.address - request.address;
    } else {
      if (flip.index != request.index || request.length == 0) continue;
      // The byte and the bit come from different parts of the seed: 0x500000006 with a length of 4
      // picks byte 2 and bit 5.
      at = static_cast<std::uint32_t>(flip.seed % request.length);
      bit = static_cast<unsigned>((flip.seed >> 32) & 7u);
    }
    bytes[at] ^= static_cast<std::uint8_t>(1u << bit);
    ++flipped_;
    if (flip.remaining != 0 && --flip.remaining == 0) flip.spent = true;
  }
}

}  // namespace sim
