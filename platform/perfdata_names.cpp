// The counter-name table of the host: one index and English name for every object and counter name the
// host offers (measured, print queues, and those the monitor's checks ask the counter table for). The
// registry is created holding it under Perflib (platform/registry.cpp).
#include <algorithm>

#include "platform/files.h"
#include "platform/perfdata.h"

namespace platform {
namespace {

// Indices are fixed for good: programs keep them. New names are added at the end with new indices.
const CounterName kNames[] = {
    {2, "System"},
    {4, "Memory"},
    {6, "% Processor Time"},
    {24, "Available Bytes"},
    {238, "Processor"},
    {248, "Processes"},
    {260, "Objects"},
    {330, "Server"},
    {348, "Errors Logon"},
    {350, "Errors Access Permissions"},
    {354, "Errors System"},
    {700, "Paging File"},
    {702, "% Usage"},
    {1350, "% Registry Quota In Use"},
    // The host's own numbering from here on.
    {2000, "% User Time"},
    {2002, "% Privileged Time"},
    {2004, "% Idle Time"},
    {2006, "Available KBytes"},
    {2008, "Available MBytes"},
    {2010, "Threads"},
    {2012, "Processor Queue Length"},
    {2014, "PhysicalDisk"},
    {2016, "Current Disk Queue Length"},
    {2018, "Print Queue"},
    {2020, "Jobs"},
    {2022, "Job Errors"},
    {2024, "Not Ready Errors"},
    {2026, "Out of Paper Errors"},
    {2028, "Files Open"},
    {2030, "Errors Granted Access"},
    {2032, "File Directory Searches"},
    {2034, "Distributed Transaction Coordinator"},
    {2036, "Active Transactions"},
    {2038, "In Doubt Transactions"},
    {2040, "Microsoft Search"},
    {2042, "Active Threads"},
    {2044, "Current Connections"},
};

}  // namespace

std::vector<CounterName> EnglishCounterNames() {
    return std::vector<CounterName>(std::begin(kNames), std::end(kNames));
}

std::vector<std::string> CounterNameStrings() {
    std::vector<std::string> strings;
    for (const CounterName& n : kNames) {
        strings.push_back(std::to_string(n.index));
        strings.push_back(n.name);
    }
    return strings;
}

}  // namespace platform
