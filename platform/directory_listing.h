// One read of a directory for the scans that walk large trees (stands in for the two find-first /
// find-next listings a scan would otherwise make of each directory: one with its file mask, one with
// "*" for the subdirectories).
//
// The directory is read once. Entries whose name matches the file mask (WildcardMatch of
// platform/files.h, or the exact name without regard to case when the mask has no wildcard) and that are
// not directories come back with their FindData, as FileFinder gives them; only they are looked at with
// a status call (entries the directory already types as directories or as files that do not match need
// none, links and untyped entries one, to learn what they point to). Directories matching the
// subdirectory mask come back by name. "." and ".." never appear. Both lists are sorted by name without
// regard to case, like FileFinder's.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

struct DirectoryListingRequest {
    const std::string* fileMask = nullptr;          // none: no files are listed
    const std::string* subdirectoryMask = nullptr;  // none: no subdirectories are listed
};

// False, with the last error set as FileFinder::First sets it for a missing directory
// (kErrorPathNotFound), when the directory cannot be read; true otherwise, even when nothing matches.
bool ReadDirectoryOnce(const std::string& directory, const DirectoryListingRequest& request,
                       std::vector<FindData>* files, std::vector<std::string>* subdirectories);

// Orders names as listings do: without regard to ASCII letter case, then by their bytes.
bool NameLessNoCase(const std::string& a, const std::string& b);

}  // namespace platform
