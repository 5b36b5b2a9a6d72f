#include "host/power_check.h"

#include <cstdio>

#include "platform/platform.h"

PowerAdvice CheckPowerForUpdate() {
  PowerStatus status{POWER_UNKNOWN, POWER_UNKNOWN};
  // The call fills status, so it must come before the test of acLine; an unknown supply counts as
  // Fine.
  if (!Platform().powerStatus(&status) || status.acLine != POWER_AC_OFFLINE)
    return {PowerVerdict::Fine, status.batteryPercent};
  // On battery with its charge unknown: the charger is advised all the same.
  if (status.batteryPercent < LOW_BATTERY_PERCENT) return {PowerVerdict::TooLow, status.batteryPercent};
  // Reached with 10 or more, which includes 255 for an unknown charge; 9 is already too low.
  return {PowerVerdict::AdviseCharger, status.batteryPercent};
}

void FormatPowerAdvice(const PowerAdvice& advice, char* text, std::size_t capacity) {
  if (capacity == 0) return;
  text[0] = '\0';
  const unsigned percent = advice.batteryPercent;
  switch (advice.verdict) {
    case PowerVerdict::TooLow:
      std::snprintf(text, capacity,
                    "Компьютер работает от батареи, и ее заряд всего %u %%. Если батарея разрядится во время "
                    "обновления, модем может перестать работать.\r\n\r\n"
                    "Подключите к компьютеру зарядное устройство и снова нажмите кнопку \"Обновить модем\".",
                    percent);
      break;
    // The confirmation that follows asks a laptop's user to make sure of the
    // battery: the advice gives what the program knows instead, and what to do.
    case PowerVerdict::AdviseCharger:
      if (percent <= 100) {
        std::snprintf(text, capacity,
                      "Заряд батареи: %u %%. Подключите зарядное устройство до начала обновления, чтобы компьютер "
                      "не выключился, пока обновляется модем.\r\n\r\n",
                      percent);
      } else {
        std::snprintf(text, capacity,
                      "Компьютер работает от батареи. Подключите зарядное устройство до начала обновления, чтобы "
                      "компьютер не выключился, пока обновляется модем.\r\n\r\n");
      }
      break;
    case PowerVerdict::Fine:
      break;
  }
}
