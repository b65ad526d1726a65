// kvPXHost: looks at and drives the emulated host (registry, services, event logs, printers, counters,
// messages, restarts).
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/console.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {

namespace {
// A function-local static is built on first use, so the table exists when KvpxHostCommand objects
// in other files register during static initialization, whatever order the files are initialized
// in.
std::vector<CommandInfo>& Table() {
    static std::vector<CommandInfo> table;
    return table;
}
}  // namespace

KvpxHostCommand::KvpxHostCommand(const std::string& name, const std::string& usage, CommandFn run) {
    // Entries appear in static-initialization order, which is not fixed across files; Help sorts a
    // copy for display.
    Table().push_back({name, usage, run});
}

const std::vector<CommandInfo>& Commands() {
    return Table();
}

int UsageError(const std::string& text) {
    std::cerr << "kvPXHost: " << text << "\n";
    return 2;
}

int Failure(const std::string& text) {
    std::cerr << "kvPXHost: " << text << "\n";
    return 1;
}

int Finished(int status) {
    std::cout.flush();
    // The flush makes a failed write visible on std::cout. A nonzero status is kept, and only a
    // success whose output failed becomes 1.
    if (std::cout || status != 0) return status;
    std::cerr << "kvPXHost: cannot write the output\n";
    return 1;
}

static int Help(const std::vector<std::string>&) {
    // Sorts a copy, so the registration order that main searches stays untouched.
    std::vector<CommandInfo> sorted = Commands();
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::cout << "Usage: kvPXHost COMMAND [ARGUMENTS]\n"
                 "The host root is KVPX_HOST_ROOT (see 'kvPXHost root').\n\nCommands:\n";
    for (auto& c : sorted) std::cout << c.usage << "\n";
    return 0;
}

static KvpxHostCommand helpCommand("help", "  help                      this list", Help);

}  // namespace kvpxhost

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        kvpxhost::UsageError("no command given; try 'kvPXHost help'");
        return 2;
    }
    // The usual spellings of a request for help print the command list too.
    if (args[0] == "--help" || args[0] == "-h") args[0] = "help";
    // Linear search; if two commands shared a name, the one registered first would run.
    for (auto& c : kvpxhost::Commands()) {
        if (c.name == args[0]) {
            std::vector<std::string> rest(args.begin() + 1, args.end());
            return kvpxhost::Finished(c.run(rest));
        }
    }
    return kvpxhost::UsageError("unknown command '" + args[0] + "'; try 'kvPXHost help'");
}
