#include "engine/image_verifier.h"

#include "ui/notification_sinks.h"

void VerifyImage() { LogMessage("Проверка обновления...\r\n"); }
