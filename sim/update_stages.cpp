/*
 * Replays a recorded run through a small state machine and notes the stage and sector of each
 * request. Step walks the opening stages in a fixed order, told by marker requests or by counting;
 * after the agent's start it hands requests on to SectorStep, which goes round once per sector
 * until verification begins. Step and IsSectorStage test ranges of enum values, so the order of
 * UpdateStage is part of the logic. The counters carry over from one request to the next, so a
 * mapper serves a single run.
 */
#include "update_stages.h"

#include <cstdio>

#include "modem/device_map.h"

namespace sim {

namespace {

namespace dev = device;

// Indexed by the enum's value, so the names must stay in the order of UpdateStage.
const char* const STAGE_NAMES[UPDATE_STAGES] = {
    "begin",          "geometry",     "chip-prep",   "agent-check",    "agent-write",
    "agent-readback", "agent-start",  "preserved-read", "preserved-check", "sector-ready", "sector-erase",
    "sector-staging", "sector-post",  "sector-completion", "verify",   "end",
};

bool Is(const Request& r, RequestKind kind, std::uint32_t address) {
  return r.kind == kind && r.address == address;
}

// Follows the requests through the stages of the update. Each stage starts
// with a request only it makes, in the order the engine runs.
class StageMapper {
 public:
  StageMapper(StageMap& map, bool largeSectors) : m_(map), largeSectors_(largeSectors) {}

  void Map(const std::vector<Request>& requests) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      Step(requests[i], i);
      // Recorded after the step, so a request that opens a stage already belongs to it.
      m_.stages.push_back(stage_);
      m_.sectors.push_back(IsSectorStage(stage_) ? static_cast<std::uint32_t>(sector_) : 0);
    }
  }

 private:
  void Step(const Request& r, std::uint64_t index) {
    using K = RequestKind;
    const std::uint32_t mailbox = dev::MAILBOX;
    if (r.kind == K::BeginAccess && index == 0) { stage_ = UpdateStage::Begin; return; }
    if (r.kind == K::EndAccess) { stage_ = UpdateStage::End; return; }
    switch (stage_) {
      case UpdateStage::Begin: stage_ = UpdateStage::Geometry; break;
      case UpdateStage::Geometry:
        if (r.address == dev::CHIP_CONTROL_820) stage_ = UpdateStage::ChipPrep;
        break;
      case UpdateStage::ChipPrep:
        if (Is(r, K::ReadWord, mailbox + dev::MB_AGENT_MARK_1)) { stage_ = UpdateStage::AgentCheck; checks_ = 0; }
        break;
      case UpdateStage::AgentCheck:
        // The opening request is not counted, so the stage holds three requests: the opener and
        // two more. The next one brings checks_ to 3 and is already agent-write.
        if (++checks_ >= 3) stage_ = UpdateStage::AgentWrite;
        break;
      case UpdateStage::AgentWrite:
        if (Is(r, K::ReadBlock, dev::AGENT_LOAD_AREA)) stage_ = UpdateStage::AgentReadback;
        break;
      case UpdateStage::AgentReadback:
        if (Is(r, K::WriteWord, mailbox + dev::MB_AGENT_MARK_1)) { stage_ = UpdateStage::AgentStart; starts_ = 0; }
        break;
      case UpdateStage::AgentStart:
        // Counted the same way: the opener and four more. The sixth request changes the stage and
        // still reaches SectorStep below, so a zero tag written by it opens sector 1.
        if (++starts_ >= 5) stage_ = largeSectors_ ? UpdateStage::PreservedRead : UpdateStage::SectorReady;
        break;
      default: break;
    }
    if (stage_ >= UpdateStage::PreservedRead && stage_ <= UpdateStage::SectorCompletion) SectorStep(r, index);
  }

  void SectorStep(const Request& r, std::uint64_t index) {
    using K = RequestKind;
    const std::uint32_t mailbox = dev::MAILBOX;
    // A zero tag opens the next sector from any stage handled here. It has to be tested before the
    // plain tag write below, which would take it for a post.
    if (Is(r, K::WriteWord, mailbox + dev::MB_COMMAND_TAG) && r.value == 0) {
      stage_ = UpdateStage::SectorReady;
      ++sector_;
    } else if (stage_ == UpdateStage::SectorReady && Is(r, K::WriteWord, dev::SPI_COMMAND)) {
      stage_ = UpdateStage::SectorErase;
      // Only the sector's first erase command gets here, as the stage then leaves sector-ready. If
      // the run stops before the go word, first stays above last and the window is empty.
      if (sector_ == 1) m_.preservedWindowFirst = index;
    } else if (stage_ == UpdateStage::SectorErase && r.kind == K::WriteBlock) {
      stage_ = UpdateStage::SectorStaging;
    } else if (Is(r, K::WriteWord, mailbox + dev::MB_COMMAND_TAG)) {
      stage_ = UpdateStage::SectorPost;
    } else if (Is(r, K::WriteWord, mailbox + dev::MB_GO) && sector_ == 1) {
      m_.preservedWindowLast = index;
    } else if (Is(r, K::WriteWord, mailbox + dev::MB_WAIT_TAG)) {
      stage_ = UpdateStage::SectorCompletion;
    } else if (stage_ == UpdateStage::SectorCompletion && r.address == dev::FLASH_WINDOW_CONTROL) {
      // The first of large sectors is followed by the preserved block's read-back.
      stage_ = largeSectors_ && sector_ == 1 ? UpdateStage::PreservedCheck : UpdateStage::Verify;
    } else if (stage_ == UpdateStage::PreservedCheck && Is(r, K::ReadWord, dev::FLASH_WINDOW_CONTROL)) {
      // Reached when no second sector follows the check. Verify lies past the range Step tests, so
      // SectorStep is not called again.
      stage_ = UpdateStage::Verify;
    }
  }

  StageMap& m_;
  bool largeSectors_;
  UpdateStage stage_ = UpdateStage::Begin;
  int checks_ = 0, starts_ = 0;
  int sector_ = 0;
};

}  // namespace

const char* UpdateStageName(UpdateStage stage) { return STAGE_NAMES[static_cast<int>(stage)]; }

bool IsFlashReadStage(UpdateStage stage) {
  return stage == UpdateStage::PreservedRead || stage == UpdateStage::PreservedCheck || stage == UpdateStage::Verify;
}

bool IsSectorStage(UpdateStage stage) {
  return stage >= UpdateStage::SectorReady && stage <= UpdateStage::SectorCompletion;
}

StageMap MapStages(const std::vector<Request>& requests, bool largeSectors) {
  StageMap map;
  StageMapper(map, largeSectors).Map(requests);
  return map;
}

std::string DescribeRequest(const Request& r, UpdateStage stage) {
  char text[160];
  std::snprintf(text, sizeof text, "%-11s %08x value %08x length %u at %llu ms (%s)", RequestKindName(r.kind),
                r.address, r.value, r.length, static_cast<unsigned long long>(r.timeMs), UpdateStageName(stage));
  return text;
}

}  // namespace sim
