// The Printer Status page over a real CUPS server (host setting spooler = cups): it lists the server's
// printers, as they are when the page opens.
#include <gtest/gtest.h>

#include "config/pages/printer_page.h"
#include "platform/spooler.h"
#include "tests/config/pages/monitor_pages_test_support.h"
#include "tests/support/cups_server.h"

namespace {

using namespace pagestest;

class CupsPrinterPageTest : public PageTest {
  protected:
    void SetUp() override {
        std::string why;
        if (!cups.Start(&why)) GTEST_SKIP() << "no CUPS server for this test: " << why;
    }
    kvpxtest::CupsServer cups;
    CMonitorPrintersPage page;  // after the sheet's fixture: it stays while the sheet holds it
};

TEST_F(CupsPrinterPageTest, ListsTheServersPrinters) {
    ASSERT_TRUE(cups.AddPrinter("Laser1"));
    ASSERT_TRUE(cups.AddPrinter("Colour2"));
    Open(page);
    framework::ComboBox& printers = page.GetCombo(printerpage::kPrinterList);
    ASSERT_EQ(printers.GetCount(), 2);
    EXPECT_EQ(printers.GetLBText(0), "Colour2");
    EXPECT_EQ(printers.GetLBText(1), "Laser1");
}

TEST_F(CupsPrinterPageTest, APrinterRemovedFromTheServerIsNoLongerListed) {
    ASSERT_TRUE(cups.AddPrinter("Laser1"));
    ASSERT_TRUE(cups.AddPrinter("Old"));
    std::vector<platform::PrinterInfo2> listed;  // the printers key now names both
    uint32_t needed = 0;
    ASSERT_TRUE(platform::EnumPrinters(platform::kPrinterEnumLocal, &listed, &needed));
    ASSERT_EQ(cups.Run("lpadmin -x Old"), 0);
    Open(page);
    framework::ComboBox& printers = page.GetCombo(printerpage::kPrinterList);
    ASSERT_EQ(printers.GetCount(), 1);
    EXPECT_EQ(printers.GetLBText(0), "Laser1");
}

}  // namespace
