/*
 * Passes progress lines to one process-wide hook, kept atomic so it can be swapped while other
 * threads add lines.
 */
#include "service/alerting/status_line.h"

#include <atomic>

namespace {
std::atomic<StatusLineHook> g_hook{nullptr};
}  // namespace

void SetStatusLineHook(StatusLineHook hook) {
    g_hook.store(hook);
}

void AddStatusLine(StatusWindow* window, const char* text) {
    if (!window || !text) return;
    if (StatusLineHook hook = g_hook.load()) hook(window, text);
}
