// The whole update, from the first progress post to the last clean-up.
#pragma once

// Returns 50 when the firmware package was not prepared, the platform's error
// code when the device did not open, and 0 in every other case (the log says
// whether the modem was updated).
int RunUpdate();
