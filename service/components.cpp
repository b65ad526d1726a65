#include "service/components.h"

#include "service/core/state.h"

void InstallServiceComponents() {
    // Each component, once built, takes its place here, for example:
    //     g_Components.alertThread = AlertThread;
    //     g_Components.buildRecipientList = BuildRecipientList;
    // Until then start-up runs the stand-ins of service/core/pending_components.cpp.
}
