// Change notification on one directory's entries (stands in for the platform's change notification on
// the file names of a directory), for readers that keep what they found in a directory until it changes.
#pragma once

#include <string>

namespace platform {

class DirectoryChanges {
  public:
    // Watches the directory of a native path; nothing is watched until the first Changed().
    explicit DirectoryChanges(std::string nativeDirectory);
    ~DirectoryChanges();
    DirectoryChanges(const DirectoryChanges&) = delete;
    DirectoryChanges& operator=(const DirectoryChanges&) = delete;

    const std::string& directory() const { return directory_; }

    // Whether an entry may have been added, removed or renamed since the last call: true at the first
    // call, after any such change, and whenever the directory cannot be watched (missing, not a
    // directory, out of watches) or was itself removed, moved or replaced since (the watch is then set
    // again). A caller lists the directory after a true answer, never before it, so that no change
    // between the answer and the listing can be missed.
    bool Changed();

  private:
    void Drop();

    std::string directory_;
    int fd_ = -1;
};

}  // namespace platform
