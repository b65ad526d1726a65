// kvPXUlvarCfg [server]: configures the monitor service of the local computer or of the named server.
// The pages of the property sheet are registered here (RegisterSheetPage) as they are built.
#include "config/app/config_app.h"
#include "config/framework/qt/qt_backend.h"

int main(int argc, char** argv) {
    CConfigUtilityApp app;
    return framework::qt::RunWithQt(app, argc, argv);
}
