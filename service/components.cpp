#include "service/components.h"

#include "service/core/activity.h"
#include "service/core/state.h"

void InstallServiceComponents() {
    g_Components.traceActivity = TraceActivity;
    // Each component, once built, takes its place here, for example:
    //     g_Components.alertThread = AlertThread;
    //     g_Components.buildRecipientList = BuildRecipientList;
    // Until then start-up runs the stand-ins of service/core/pending_components.cpp.
}
