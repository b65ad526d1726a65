// kvPXHost sub-commands. Each family of commands lives in its own cmd_<name>.cpp and registers itself
// with a static KvpxHostCommand object; main.cpp dispatches on the first argument.
#pragma once

#include <string>
#include <vector>

namespace kvpxhost {

// Runs a sub-command with the arguments that follow its name; returns the process exit code
// (0 success, 1 a failure or "not found" result, 2 bad usage).
using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandInfo {
    std::string name;
    std::string usage;  // one or more lines, shown by "kvPXHost help"
    CommandFn run;
};

class KvpxHostCommand {
  public:
    KvpxHostCommand(const std::string& name, const std::string& usage, CommandFn run);
};

const std::vector<CommandInfo>& Commands();

// Prints "kvPXHost: <text>" to standard error and returns 2 (bad usage).
int UsageError(const std::string& text);
// Prints "kvPXHost: <text>" to standard error and returns 1.
int Failure(const std::string& text);
// The exit status of a command that returned status: 1 (with a line on standard error) when it returned 0
// but its output could not be written, the reader being gone; status otherwise.
int Finished(int status);

}  // namespace kvpxhost
