// Reads the image area back and compares its checksum with the package's.
#pragma once

#include <cstdint>

// 1 when the checksum read back is the package's (the modem is updated; the
// success is logged), 0 when not (logged).
int VerifyImage();

// What VerifyImage reads for the image in hand and the geometry settled: the
// sectors, and the driver requests of each when every request succeeds.
struct ReadBackPlan {
  std::uint32_t sectors;
  std::uint32_t requestsPerSector;
};
ReadBackPlan PlannedReadBack();
