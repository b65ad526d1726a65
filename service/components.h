// Wires the service's components into start-up (g_Components of service/core/state.h).
#pragma once

// Installs the service's components into g_Components. Called by main before anything else.
void InstallServiceComponents();
