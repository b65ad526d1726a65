// kvPXUlvarCfg [server]: configures the monitor service of the local computer or of the named server.
// The pages of the property sheet are registered here (RegisterSheetPage) as they are built.
#include <memory>

#include "config/app/config_app.h"
#include "config/app/monitor_sheet.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/alerting_page.h"
#include "config/pages/disk_page.h"
#include "config/pages/eventlogs_page.h"
#include "config/pages/files_page.h"
#include "config/pages/logging_page.h"
#include "config/pages/performance_page.h"
#include "config/pages/printer_page.h"
#include "config/pages/service_page.h"
#include "config/pages/settings_page.h"

int main(int argc, char** argv) {
    RegisterSheetPage(0, MakeServicePage);
    RegisterSheetPage(1, MakePrinterPage);
    RegisterSheetPage(2, MakeFilesPage);
    RegisterSheetPage(3, MakeDiskPage);
    RegisterSheetPage(4, MakeEventLogsPage);
    RegisterSheetPage(5, MakePerformancePage);
    RegisterSheetPage(6, [](const SheetContext& c) { return std::make_unique<CMonitorLoggingPage>(c); });
    RegisterSheetPage(7, MakeAlertingPage);
    RegisterSheetPage(8, [](const SheetContext& c) { return std::make_unique<CHTMLLoggingPage>(c); });
    CConfigUtilityApp app;
    return framework::qt::RunWithQt(app, argc, argv);
}
