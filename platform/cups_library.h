// libcups, loaded when the CUPS spooler is first used (internal to platform/ and its tests). The
// library and what it pulls in (TLS, Kerberos, D-Bus, Avahi, ...) would otherwise sit in every process
// of the system, although the emulated spooler, the default, never calls it. The headers still give
// each function its type.
#pragma once

#include <cups/cups.h>

#include <string>

namespace platform {

// The functions the system calls, each as the headers declare it.
// clang-format off
#define KVPX_CUPS_FUNCTIONS(X) \
    X(cupsDoRequest) X(cupsLastError) X(cupsLastErrorString) X(cupsServer) X(cupsUser) \
    X(httpAssembleURIf) X(httpClose) X(httpConnect2) X(httpSetAuthString) X(httpSetTimeout) \
    X(ippAddBoolean) X(ippAddInteger) X(ippAddString) X(ippAddStrings) X(ippDelete) \
    X(ippFindAttribute) X(ippFindNextAttribute) X(ippFirstAttribute) X(ippGetBoolean) X(ippGetCount) \
    X(ippGetGroupTag) X(ippGetInteger) X(ippGetName) X(ippGetString) X(ippNewRequest) \
    X(ippNextAttribute) X(ippPort)
// clang-format on

struct CupsLibrary {
#define KVPX_CUPS_POINTER(name) decltype(&::name) name = nullptr;
    KVPX_CUPS_FUNCTIONS(KVPX_CUPS_POINTER)
#undef KVPX_CUPS_POINTER
};

// The library's file name as the dynamic loader looks it up.
inline constexpr const char* kCupsLibraryName = "libcups.so.2";

// The library's functions, loaded on the first call and kept for the life of the process; null when it
// cannot be loaded or lacks one of them, with *why (when given) saying what failed, naming the library.
const CupsLibrary* LoadCupsLibrary(std::string* why = nullptr);

// Tests: loads the library from this file instead of kCupsLibraryName (no effect once it was loaded).
void SetCupsLibraryNameForTesting(const std::string& name);

}  // namespace platform
