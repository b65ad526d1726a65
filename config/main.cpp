// kvPXUlvarCfg [server]: configures the monitor service of the local computer or of the named server.
// The pages of the property sheet are registered here (RegisterSheetPage) as they are built.
#include "config/app/config_app.h"
#include "config/app/monitor_sheet.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/disk_page.h"
#include "config/pages/service_page.h"

int main(int argc, char** argv) {
    RegisterSheetPage(0, MakeServicePage);
    RegisterSheetPage(3, MakeDiskPage);
    CConfigUtilityApp app;
    return framework::qt::RunWithQt(app, argc, argv);
}
