// Wires the service's components into start-up (g_Components of service/core/state.h).
#pragma once

// Replaces the stand-ins of service/core/pending_components.h by the components that exist. Called by
// main before anything else.
void InstallServiceComponents();
