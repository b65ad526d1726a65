/*
 * Fills the page registry with the sheet's nine pages in tab order: index 0 is the service page
 * and index 8, the last tab, is the settings page built from CHTMLLoggingPage.
 */
#include "config/pages/sheet_pages.h"

#include <memory>

#include "config/app/monitor_sheet.h"
#include "config/pages/alerting_page.h"
#include "config/pages/disk_page.h"
#include "config/pages/eventlogs_page.h"
#include "config/pages/files_page.h"
#include "config/pages/logging_page.h"
#include "config/pages/performance_page.h"
#include "config/pages/printer_page.h"
#include "config/pages/service_page.h"
#include "config/pages/settings_page.h"

// Pages 6 and 8 are made by lambdas that construct their class straight from the sheet context;
// the other seven come from their factory functions.
void RegisterAllSheetPages() {
    RegisterSheetPage(0, MakeServicePage);
    RegisterSheetPage(1, MakePrinterPage);
    RegisterSheetPage(2, MakeFilesPage);
    RegisterSheetPage(3, MakeDiskPage);
    RegisterSheetPage(4, MakeEventLogsPage);
    RegisterSheetPage(5, MakePerformancePage);
    RegisterSheetPage(6, [](const SheetContext& c) { return std::make_unique<CMonitorLoggingPage>(c); });
    RegisterSheetPage(7, MakeAlertingPage);
    RegisterSheetPage(8, [](const SheetContext& c) { return std::make_unique<CHTMLLoggingPage>(c); });
}
