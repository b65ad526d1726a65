// The counter browser of the utility: a modal dialog that lists the performance objects of a machine,
// the counters and instances of the chosen object (instances with their parent and index, all counters
// shown), and returns the path of the one counter chosen. It stands in for the platform's counter
// browsing dialog; the lists come from the emulated host's performance data (platform/perfdata.h).
//
//   CBrowseCountersDlg dialog("FS2", "\\\\FS2\\Processor(0)\\% Processor Time", "Please Select ...");
//   uint32_t rc = dialog.Browse(path);   // 0: path holds "\\FS2\Print Queue(HP1)\Jobs"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/framework/dialog.h"

namespace browseids {
constexpr int kMachine = 1001;    // static: the machine browsed
constexpr int kObjects = 1002;    // drop-down list: performance objects
constexpr int kCounters = 1003;   // list box: counters of the object
constexpr int kInstances = 1004;  // list box: instances of the object (disabled when it has none)
}  // namespace browseids

// Results of Browse besides 0 (a counter was chosen) and the platform error codes of a failed listing.
inline constexpr uint32_t kBrowseCancelled = 0xFFFF0001u;
// The objects of the machine cannot be listed (the machine is not known or its data cannot be read).
inline constexpr uint32_t kBrowseNoObjects = 0xFFFF0002u;

class CBrowseCountersDlg : public framework::Dialog {
  public:
    // machine: "" or the local computer for this computer, else a server name (with or without "\\").
    // startPath: the counter shown first when it exists there (may be empty).
    CBrowseCountersDlg(std::string machine, std::string startPath, const std::string& caption);

    // Lists the objects, runs the dialog and gives the chosen counter's full path (with the machine).
    // 0 when chosen; kBrowseCancelled; kBrowseNoObjects; or the error of listing an object's items.
    uint32_t Browse(std::string& path);

    bool OnInitDialog() override;
    void OnOK() override;

  private:
    void OnSelchangeObject();
    void UpdateOk();
    void SelectOrFirst(int listId, const std::string& text);

    std::string machine_;  // without the leading backslashes; empty: this computer
    std::string startPath_;
    std::vector<std::string> objects_;
    std::string chosen_;
    uint32_t error_ = 0;
};
