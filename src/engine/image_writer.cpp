#include "engine/image_writer.h"

#include "ui/notification_sinks.h"

int WriteImage() {
  LogMessage("Обновление модема...\r\n");
  return 0;
}
