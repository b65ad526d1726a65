/*
 * Provides the "root" and "setting" sub-commands, each registered by a static KvpxHostCommand
 * object before main runs. "root" prints platform::HostRoot(). "setting" prints one host setting
 * when given a key, or writes it when also given a value.
 */
#include <iostream>

#include "platform/hostroot.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

int Root(const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError("usage: kvPXHost root");
    std::cout << platform::HostRoot() << "\n";
    return 0;
}

int Setting(const std::vector<std::string>& args) {
    if (args.size() == 1) {
        std::cout << platform::HostSetting(args[0]) << "\n";
        return 0;
    }
    if (args.size() == 2) {
        return platform::SetHostSetting(args[0], args[1]) ? 0 : Failure("cannot write the host settings");
    }
    // Zero arguments, or three or more, end here with exit status 2.
    return UsageError("usage: kvPXHost setting KEY [VALUE]");
}

KvpxHostCommand rootCommand("root", "  root                      print the host root in use", Root);
KvpxHostCommand settingCommand("setting",
                               "  setting KEY [VALUE]       print or set a host setting (host.conf)",
                               Setting);

}  // namespace
}  // namespace kvpxhost
