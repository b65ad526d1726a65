// A host with printers for the printer operation and printer check tests.
#pragma once

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/spooler.h"
#include "tests/service/alerting/alert_test_support.h"

namespace printertest {

// Printer fixture on top of the alert store: tests add printers and jobs through the platform
// spooler calls, then read back printer state, job lists and the titles and texts of the alerts
// the checks raised.
class PrinterHostTest : public alerttest::AlertStoreTest {
  protected:
    // Each printer is shared under its own name and marked local and queued, with the status
    // stored as given; a failed AddPrinter prints the spooler's last error and, being an ASSERT in
    // a helper, returns from this helper only.
    static void AddPrinter(const std::string& name, uint32_t status = 0, const std::string& port = "LPT1:") {
        platform::PrinterInfo2 info;
        info.printerName = name;
        info.portName = port;
        info.shareName = name;
        info.attributes = platform::kPrinterAttributeLocal | platform::kPrinterAttributeQueued;
        info.status = status;
        ASSERT_TRUE(platform::AddPrinter(info)) << platform::GetLastError();
    }
    // Submits one job with the given status, size, page count and owner and returns the id the
    // spooler reported; EXPECT instead of ASSERT lets a helper with a return value record the
    // failure and carry on.
    static uint32_t AddJob(const std::string& printer, const std::string& document, uint32_t status = 0,
                           uint32_t size = 1024, uint32_t pages = 1, const std::string& owner = "jsmith") {
        platform::JobInfo2 job;
        job.document = document;
        job.userName = owner;
        job.status = status;
        job.size = size;
        job.totalPages = pages;
        uint32_t id = 0;
        EXPECT_TRUE(platform::SubmitJob(printer, job, &id)) << platform::GetLastError();
        return id;
    }
    // Opens, reads and closes the printer; when it cannot be opened the default-constructed info
    // comes back, and a failing GetPrinter is not reported.
    static platform::PrinterInfo2 Info(const std::string& name) {
        platform::PrinterHandle h = nullptr;
        platform::PrinterInfo2 info;
        uint32_t needed = 0;
        if (platform::OpenPrinter(name, &h)) {
            platform::GetPrinter(h, &info, &needed);
            platform::ClosePrinter(h);
        }
        return info;
    }
    // Lists up to 1000 jobs starting at index 0; an empty list also comes back when the printer
    // cannot be opened.
    static std::vector<platform::JobInfo2> Jobs(const std::string& name) {
        platform::PrinterHandle h = nullptr;
        std::vector<platform::JobInfo2> jobs;
        uint32_t needed = 0;
        if (platform::OpenPrinter(name, &h)) {
            platform::EnumJobs(h, 0, 1000, &jobs, &needed);
            platform::ClosePrinter(h);
        }
        return jobs;
    }
    // One title per stored alert, in the order AlertNumbers gives.
    std::vector<std::string> AlertTitles() const {
        std::vector<std::string> titles;
        for (int n : AlertNumbers()) titles.push_back(Key(AlertFile(n), "ErrorTitle"));
        return titles;
    }
    std::vector<std::string> AlertTexts() const {
        std::vector<std::string> texts;
        for (int n : AlertNumbers()) texts.push_back(Key(AlertFile(n), "Message"));
        return texts;
    }
    // The alert file of the first alert with that title ("" when none).
    std::string AlertWithTitle(const std::string& title) const {
        for (int n : AlertNumbers())
            if (Key(AlertFile(n), "ErrorTitle") == title) return AlertFile(n);
        return "";
    }
    std::string AlertText(const std::string& title) const {
        std::string file = AlertWithTitle(title);
        return file.empty() ? "<none>" : Key(file, "Message");
    }
};

}  // namespace printertest
