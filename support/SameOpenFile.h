// Whether two open files are one file, however each was named: by device and
// inode (on Windows, volume and file index), so hard links and other
// spellings of a path are told too.
#pragma once

#include <cstdio>

namespace updater::support {

// False when either is null or cannot be asked.
bool SameOpenFile(std::FILE* a, std::FILE* b);

}  // namespace updater::support
