// libcups is loaded only when the CUPS spooler is used, and a host without it gets the CUPS spooler's
// "server unavailable". Each case runs in a fresh process of its own (a death test in its thread-safe
// style re-runs just this test), because the library, once loaded, stays for the life of the process.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cups_library.h"
#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/spooler.h"
#include "tests/support/testing.h"

namespace {

using namespace platform;

bool LibcupsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libcups.so") != std::string::npos;
}

// Ends the process of a death test: 0 when nothing went wrong, else 1 with what did on stderr.
[[noreturn]] void Finish(const std::string& problems) {
    std::fputs(problems.c_str(), stderr);
    std::fflush(stderr);
    ::_exit(problems.empty() ? 0 : 1);
}

class CupsLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CupsLibraryTest, TheEmulatedSpoolerNeverLoadsLibcups) {
    EXPECT_EXIT(
        {
            kvpxtest::TempHostRoot root;
            std::string problems;
            if (LibcupsMapped()) problems += "libcups is mapped before any spooler call\n";
            PrinterInfo2 info;
            info.printerName = "Laser1";
            info.portName = "LPT1:";
            info.driverName = "Generic Text";
            info.attributes = kPrinterAttributeLocal | kPrinterAttributeQueued;
            if (!AddPrinter(info)) problems += "AddPrinter: " + std::to_string(GetLastError()) + "\n";
            PrinterHandle h = nullptr;
            if (!OpenPrinter("Laser1", &h))
                problems += "OpenPrinter: " + std::to_string(GetLastError()) + "\n";
            PrinterInfo2 read;
            uint32_t needed = 0;
            if (h && !GetPrinter(h, &read, &needed)) problems += "GetPrinter failed\n";
            std::vector<JobInfo2> jobs;
            if (h && !EnumJobs(h, 0, 10, &jobs, &needed)) problems += "EnumJobs failed\n";
            if (h) ClosePrinter(h);
            std::vector<PrinterInfo2> printers;
            if (!EnumPrinters(kPrinterEnumLocal, &printers, &needed) || printers.size() != 1)
                problems += "EnumPrinters failed\n";
            std::vector<PortInfo1> ports;
            if (!EnumPorts(&ports, &needed)) problems += "EnumPorts failed\n";
            if (LibcupsMapped()) problems += "the emulated spooler mapped libcups\n";
            // The check sees the library once the CUPS spooler is used (its server need not run).
            SetHostSetting("spooler", "cups");
            SetHostSetting("cups_server", root / "no-cupsd.sock");
            if (OpenPrinter("Laser1", &h) || GetLastError() != kErrorRpcServerUnavailable)
                problems += "OpenPrinter without a CUPS server did not fail as unavailable\n";
            if (!LibcupsMapped()) problems += "the CUPS spooler did not map libcups\n";
            Finish(problems);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host without libcups (or with one that lacks a function the spooler calls): every CUPS call fails as
// a server that cannot be reached, and the log names the library.
TEST_F(CupsLibraryTest, WithoutTheLibraryTheServerIsUnavailable) {
    const struct {
        const char* file;
        const char* logged;
    } cases[] = {
        {"libkvpx-no-such-cups.so.2", "cannot load the CUPS library libkvpx-no-such-cups.so.2"},
        {"libc.so.6", "the CUPS library libc.so.6 has no function cupsDoRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EXIT(
            {
                kvpxtest::TempHostRoot root;
                std::string log;
                SetSpoolerLogger([&](const std::string& text) { log += text + "\n"; });
                SetCupsLibraryNameForTesting(c.file);
                SetHostSetting("spooler", "cups");
                std::string problems;
                PrinterHandle h = nullptr;
                if (OpenPrinter("Laser1", &h) || GetLastError() != kErrorRpcServerUnavailable)
                    problems += "OpenPrinter did not fail as unavailable\n";
                std::vector<PrinterInfo2> printers;
                uint32_t needed = 0;
                if (EnumPrinters(kPrinterEnumLocal, &printers, &needed) ||
                    GetLastError() != kErrorRpcServerUnavailable)
                    problems += "EnumPrinters did not fail as unavailable\n";
                std::vector<PortInfo1> ports;
                if (EnumPorts(&ports, &needed) || GetLastError() != kErrorRpcServerUnavailable)
                    problems += "EnumPorts did not fail as unavailable\n";
                if (log.find(std::string("CUPS OpenPrinter: ") + c.logged) == std::string::npos ||
                    log.find(std::string("CUPS EnumPorts: ") + c.logged) == std::string::npos)
                    problems += "the log does not say why:\n" + log;
                if (LoadCupsLibrary() != nullptr) problems += "a library was loaded\n";
                SetSpoolerLogger(nullptr);
                Finish(problems);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
