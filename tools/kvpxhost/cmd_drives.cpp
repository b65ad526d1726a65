// kvPXHost drives: the drive letters and network shares of the emulated host (dosdevices).
#include <iostream>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

// Printed for any argument list Drives cannot place, including a type given with a share mapping.
const char kUsage[] =
    "usage: kvPXHost drives [list] | map L: TARGET [fixed|remote|cdrom|removable|ramdisk] | unmap L:\n"
    "       kvPXHost drives map \\\\SERVER\\SHARE TARGET | unmap \\\\SERVER\\SHARE";

// Builds "WHAT: reason" from the last error's text with trailing line breaks removed, falling back
// to the error number when the text is empty.
std::string ErrorLine(const std::string& what) {
    std::string text = platform::ErrorText(platform::GetLastError());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return what + ": " + (text.empty() ? "error " + std::to_string(platform::GetLastError()) : text);
}

// "\\SERVER\SHARE" split into its two names; false when the text is not of that form.
bool SplitShare(const std::string& text, std::string& server, std::string& share) {
    if (text.size() < 5 || text[0] != '\\' || text[1] != '\\') return false;
    size_t sep = text.find('\\', 2);
    // sep == 2 means the server name is empty; sep + 1 >= size means the share name is empty.
    if (sep == std::string::npos || sep == 2 || sep + 1 >= text.size()) return false;
    server = text.substr(2, sep - 2);
    share = text.substr(sep + 1);
    // server and share are already written when a third backslash makes this return false.
    return share.find('\\') == std::string::npos;
}

int List() {
    for (auto& d : platform::ListDrives()) {
        std::cout << d.letter << ": " << d.target << " " << platform::DriveTypeName(d.type) << "\n";
    }
    return 0;
}

int Drives(const std::vector<std::string>& args) {
    // With no arguments, or list alone, the drives are printed; this early return keeps args[0]
    // from being read on an empty list.
    if (args.empty() || (args.size() == 1 && args[0] == "list")) return List();
    std::string server, share;
    if (args[0] == "map" && (args.size() == 3 || args.size() == 4)) {
        // A share form is tried before a drive letter; a share mapping takes no type, so four
        // arguments there are bad usage.
        if (SplitShare(args[1], server, share)) {
            if (args.size() != 3) return UsageError(kUsage);
            return platform::MapShare(server, share, args[2]) ? 0
                                                              : Failure(ErrorLine("cannot map " + args[1]));
        }
        if (!platform::DriveLetterOf(args[1])) return UsageError("not a drive letter: " + args[1]);
        // A drive mapped without a TYPE argument is fixed.
        platform::DriveType type = platform::kDriveFixed;
        if (args.size() == 4 && !platform::DriveTypeFromName(args[3], type))
            return UsageError("unknown drive type '" + args[3] + "'");
        return platform::MapDrive(args[1], args[2], type) ? 0 : Failure(ErrorLine("cannot map " + args[1]));
    }
    // unmap checks for the share form first as well, then requires a drive letter.
    if (args[0] == "unmap" && args.size() == 2) {
        if (SplitShare(args[1], server, share))
            return platform::UnmapShare(server, share) ? 0 : Failure(ErrorLine("cannot unmap " + args[1]));
        if (!platform::DriveLetterOf(args[1])) return UsageError("not a drive letter: " + args[1]);
        return platform::UnmapDrive(args[1]) ? 0 : Failure(ErrorLine("cannot unmap " + args[1]));
    }
    return UsageError(kUsage);
}

KvpxHostCommand drivesCommand(
    "drives",
    "  drives [list]             list the drive letters (letter, target, type)\n"
    "  drives map L: TARGET [TYPE]  map a drive letter (TYPE: fixed, remote, cdrom,\n"
    "                            removable, ramdisk; default fixed)\n"
    "  drives map \\\\SRV\\SHARE TARGET  map a network share\n"
    "  drives unmap L:|\\\\SRV\\SHARE  remove a mapping",
    Drives);

}  // namespace
}  // namespace kvpxhost
