// Reads the image area back and compares its checksum with the package's.
#pragma once

void VerifyImage();
