// The intervals of the Disk Space, Files and Performance pages: the page accepts up to the schema's
// maximum and refuses one more with the range in its message, and the monitor that reads the interval
// keeps the same maximum for a larger stored number. Page and monitor must never disagree on it.
#include <functional>
#include <string>

#include "common/settings_schema.h"
#include "config/pages/disk_page.h"
#include "config/pages/files_page.h"
#include "config/pages/performance_page.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "service/monitors/disk_monitor.h"
#include "service/monitors/file_monitor.h"
#include "service/monitors/perf_monitor.h"
#include "tests/config/pages/monitor_pages_test_support.h"

namespace {

using namespace framework;
using namespace pagestest;

constexpr const char* kAppTitle = "Kolvane Pyxon Monitor Configuration Utility";

class IntervalRangeTest : public PageTest {
  protected:
    // Members, not locals: the sheet is closed in TearDown, while its page still exists.
    CMonitorDiskPage diskPage{false};
    CMonitorFilesPage filesPage;
    CMonitorPerformancePage perfPage;

    DWORD Stored(const schema::Value& setting) {
        DWORD value = 0;
        EXPECT_EQ(kvPXREG_ReadDword(kCV, setting, &value, nullptr), 0);
        return value;
    }

    // control: the page's interval field; unit: its word in the message; load: the monitor's reading of
    // the stored interval. The fields of the Disk Space and Performance pages take 4 digits, which keeps
    // them within the range: there the widest number they take is what the monitor must keep.
    void Check(CMonitorPage& page, int control, const schema::Value& setting, const char* unit,
               const std::function<DWORD()>& load, bool fourDigits = false) {
        const std::string maximum = std::to_string(setting.max);
        ASSERT_EQ(kvPXREG_WriteDword(kCV, setting, 5), 0);
        Open(page);
        driver.Replace(control, std::to_string(uint64_t(setting.max) + 1));
        if (fourDigits) {
            EXPECT_EQ(page.GetDlgItemText(control), maximum.substr(0, 4));
            driver.Replace(control, "9999");
            ApplyAndDecline();
            EXPECT_TRUE(setting.InRange(9999));
            EXPECT_EQ(Stored(setting), 9999u);
            EXPECT_EQ(load(), 9999u) << "the monitor keeps what the page accepts";
        } else {
            driver.ExpectBox(
                "The monitoring interval must be a number from 0 to " + maximum + " " + unit + " ...", IDOK,
                kAppTitle);
            driver.PressApply();
            EXPECT_TRUE(driver.boxes().AllAnswered());
            EXPECT_EQ(Stored(setting), 5u) << "nothing written";
            EXPECT_EQ(page.GetFocusId(), control);

            driver.Replace(control, maximum);
            ApplyAndDecline();
            EXPECT_EQ(Stored(setting), setting.max);
            EXPECT_EQ(load(), setting.max) << "the monitor keeps what the page accepts";
        }
        ASSERT_EQ(kvPXREG_WriteDword(kCV, setting, setting.max + 1), 0);
        EXPECT_EQ(load(), setting.max) << "a larger stored number is cut to the schema's maximum";
        const std::string warning = std::string("Warning: The value of ") + setting.name + " (" +
                                    std::to_string(setting.max + 1) + ") is out of range. The maximum of " +
                                    maximum + " is used";
        EXPECT_NE(kvpxtest::ReadFile(root / "logs/KVNPX.LOG").find(warning), std::string::npos) << warning;
    }
};

TEST_F(IntervalRangeTest, DiskInterval) {
    Check(
        diskPage, diskpage::kInterval, schema::disk::DiskInterval, "minutes",
        [] {
            LoadDiskChecks();
            return g_DiskInterval;
        },
        true);
}

TEST_F(IntervalRangeTest, FileInterval) {
    Check(filesPage, filespage::kInterval, schema::files::FileInterval, "minutes", [] {
        FileCheckList checks;
        DWORD interval = 0;
        FileMonitor_Config(&checks, &interval);
        return interval;
    });
}

TEST_F(IntervalRangeTest, PerfInterval) {
    Check(
        perfPage, perfpage::kInterval, schema::performance::PerfInterval, "seconds",
        [] {
            PerformanceMonitorState state;
            DWORD interval = 0, hours = 0;
            std::string logPath;
            PerformanceCounter_Config(state.catalogue, &interval, &logPath, &hours, &state.custom);
            return interval;
        },
        true);
}

}  // namespace
