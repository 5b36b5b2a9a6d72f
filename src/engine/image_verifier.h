// Reads the image area back and compares its checksum with the package's.
#pragma once

#include <cstdint>

void VerifyImage();

// What VerifyImage reads for the image in hand and the geometry settled: the
// sectors, and the driver requests of each when every request succeeds.
struct ReadBackPlan {
  std::uint32_t sectors;
  std::uint32_t requestsPerSector;
};
ReadBackPlan PlannedReadBack();
