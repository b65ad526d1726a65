/*
 * Lists one directory once, splitting its entries into files and subdirectories that match
 * separate masks, each list sorted by name without regard to case. A plain mask is matched as a
 * name and one with wildcards as a pattern; an entry whose type readdir does not settle is
 * resolved by a status call that follows links.
 */
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/files_internal.h"
#include "platform/paths.h"

namespace platform {
namespace {

bool HasWildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

bool NameMatches(const std::string& mask, bool literal, const std::string& name) {
    return literal ? EqualsNoCase(mask, name) : WildcardMatch(mask, name);
}

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};

}  // namespace

bool ReadDirectoryOnce(const std::string& directory, const DirectoryListingRequest& request,
                       std::vector<FindData>* files, std::vector<std::string>* subdirectories) {
    if (files) files->clear();
    if (subdirectories) subdirectories->clear();
    std::string native;
    // An empty directory means the current one.
    if (!ToNativePath(directory.empty() ? std::string(".") : directory, native)) return false;
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // A missing directory, or a path that is not a directory, is reported as a path not found.
        SetLastError(err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(err));
        return false;
    }
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        SetLastErrorFromErrno(errno);
        // A failed fdopendir leaves the descriptor open; after success the DIR owns it and
        // DirCloser closes both.
        close(fd);
        return false;
    }
    // A kind of entry is collected only when both its output vector and its mask are given.
    const std::string* fileMask = files ? request.fileMask : nullptr;
    const std::string* subMask = subdirectories ? request.subdirectoryMask : nullptr;
    // A mask without * or ? is compared whole, ignoring case, instead of as a pattern.
    bool fileLiteral = fileMask && !HasWildcards(*fileMask);
    bool subLiteral = subMask && !HasWildcards(*subMask);
    std::string name;
    while (dirent* e = readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        name.assign(e->d_name);
        bool asFile = fileMask && NameMatches(*fileMask, fileLiteral, name);
        bool asSubdirectory = subMask && NameMatches(*subMask, subLiteral, name);
        if (!asFile && !asSubdirectory) continue;
        // The directory's own type of the entry saves the status call where it settles the question.
        bool typed = e->d_type == DT_DIR || e->d_type == DT_REG;
        bool isDirectory = e->d_type == DT_DIR;
        // A regular file that matches only the subdirectory mask is dropped here without a status
        // call.
        if (typed && !asFile && !isDirectory) continue;
        if (typed && isDirectory) {
            if (asSubdirectory) subdirectories->push_back(name);
            continue;
        }
        // Links and unknown types end here; because the link is followed, a link to a directory is
        // listed as a subdirectory.
        struct statx sx {};
        if (!StatxFollowing(fd, e->d_name, sx)) continue;  // gone since it was read
        isDirectory = S_ISDIR(sx.stx_mode);
        if (isDirectory) {
            if (asSubdirectory) subdirectories->push_back(name);
        } else if (asFile) {
            files->emplace_back();
            FindDataFromStatx(sx, name, files->back());
        }
    }
    // Sorting makes the order independent of the order readdir returns.
    if (files)
        std::sort(files->begin(), files->end(),
                  [](const FindData& a, const FindData& b) { return NameLessNoCase(a.name, b.name); });
    if (subdirectories) std::sort(subdirectories->begin(), subdirectories->end(), NameLessNoCase);
    return true;
}

}  // namespace platform
