// What the file functions of platform/files.cpp share with the other listings of the platform.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"

namespace platform {

// statx of path (relative to dirFd, or AT_FDCWD) following links; a broken link is looked at itself.
// False with errno set when neither works.
bool StatxFollowing(int dirFd, const char* path, struct statx& sx);
// The FindData of an entry from its status, as every listing reports it.
void FindDataFromStatx(const struct statx& sx, const std::string& name, FindData& out);

}  // namespace platform
