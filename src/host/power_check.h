// Whether the power supply lets a firmware update start. A laptop whose
// battery runs out in the middle of the update stops it as a power cut would,
// with no warning: on battery with a known charge below LOW_BATTERY_PERCENT
// (the threshold common firmware updaters use) the update does not start; on
// battery otherwise the user is advised to connect the charger; on mains
// power, or when the system does not tell, nothing is said.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t LOW_BATTERY_PERCENT = 10;

enum class PowerVerdict {
  Fine,          // on mains, or the supply is not known: nothing to say
  AdviseCharger, // on battery: the confirmation advises the charger
  TooLow,        // on battery, charge below LOW_BATTERY_PERCENT: no update
};

struct PowerAdvice {
  PowerVerdict verdict;
  std::uint8_t batteryPercent;  // as the system told it (255: unknown)
};

// Reads the power status through the seam and judges it.
PowerAdvice CheckPowerForUpdate();

// The Russian text for the advice, code page 1251, into text (always
// terminated, cut at capacity): for TooLow the whole text of the box that
// refuses the update; for AdviseCharger the paragraph that goes before the
// confirmation's own text, its blank line included; for Fine nothing.
void FormatPowerAdvice(const PowerAdvice& advice, char* text, std::size_t capacity);
