// kvPXHost messages: the network messages of the emulated Messenger service (platform/messenger.h).
#include <iostream>

#include "platform/messenger.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

// Lists the network messages as they are spooled: server, recipient and text separated by tabs, with
// line breaks, tabs and backslashes escaped (\n, \r, \t, \\).
int Messages(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::vector<std::string> lines;
        if (!platform::ReadMessageSpoolLines(lines)) return Failure("cannot read the message spool");
        for (const std::string& line : lines) std::cout << line << "\n";
        return 0;
    }
    if (args.size() == 1 && args[0] == "clear") {
        return platform::ClearMessageSpool() ? 0 : Failure("cannot clear the message spool");
    }
    return UsageError("usage: kvPXHost messages [clear]");
}

KvpxHostCommand messagesCommand(
    "messages",
    "  messages [clear]          list the network messages sent (server, recipient,\n"
    "                            text; tab-separated, escaped) or empty the spool",
    Messages);

}  // namespace
}  // namespace kvpxhost
