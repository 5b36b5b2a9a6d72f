// The stages of an update as its requests show them: the stage (and the
// sector) each request of a recorded run belongs to, told by the requests
// alone in the order the engine makes them, and one line that tells a
// request. The fault sweep and the console runner name a request index the
// same way with these, so that a fault found by one is replayed by the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver_front.h"

namespace sim {

enum class UpdateStage : std::uint8_t {
  Begin,
  Geometry,
  ChipPrep,
  AgentCheck,
  AgentWrite,
  AgentReadback,
  AgentStart,
  PreservedRead,
  PreservedCheck,
  SectorReady,
  SectorErase,
  SectorStaging,
  SectorPost,
  SectorCompletion,
  Verify,
  End,
};
inline constexpr int UPDATE_STAGES = 16;
const char* UpdateStageName(UpdateStage stage);
// Stages whose every request is a flash read-back of its own piece.
bool IsFlashReadStage(UpdateStage stage);
bool IsSectorStage(UpdateStage stage);

struct StageMap {
  std::vector<UpdateStage> stages;     // per request index
  std::vector<std::uint32_t> sectors;  // per request index: 1-based sector, 0 outside the sectors
  // Large sectors: the requests from the first erase command of the
  // preserved block's sector to its go word; a fault there may lose the block.
  std::uint64_t preservedWindowFirst = 1, preservedWindowLast = 0;
};

// largeSectors: the sectors are larger than the preserved block below the
// image, which the writer reads before its first sector and reads back after
// it (preserved-check, between the first sector and the second). A run cut short by a
// fault maps as far as it went: a request's stage depends only on the
// requests before it.
StageMap MapStages(const std::vector<Request>& requests, bool largeSectors);

// "<kind> <address> value <value> length <n> at <ms> ms (<stage>)", the kind
// padded to one width.
std::string DescribeRequest(const Request& request, UpdateStage stage);

}  // namespace sim
