// kvPXUlvarCfg [server]: configures the monitor service of the local computer or of the named server.
#include "config/app/config_app.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/sheet_pages.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    RegisterAllSheetPages();
    CConfigUtilityApp app;
    return framework::qt::RunWithQt(app, argc, argv);
}
