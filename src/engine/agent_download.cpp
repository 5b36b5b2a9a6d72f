#include "engine/agent_download.h"

int LoadFlashAgent() { return 1; }
