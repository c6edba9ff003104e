#pragma once
// The backup converter (`zpkcompress`) behind ZPKCompressedFile.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/compress_interface.h"

// A new converter (delete it through ZPKCompressedFile's virtual destructor), or null (8).
ZPKCompressedFile* CreateBackupConverter();
