// Progress lines of the alert channels (SMTP client, Alert Engine senders, the utility's test runs).
//
// A caller that shows progress passes its list-box window; the utility installs the hook that appends a
// line to such a window and repaints it at once. The service passes no window, so its sends show nothing.
#pragma once

// A list-box window of the utility, opaque to the shared code.
struct StatusWindow;

// Appends text as a new line of window. Called on the sending thread.
using StatusLineHook = void (*)(StatusWindow* window, const char* text);

// Installs the hook (nullptr removes it). Safe to call while other threads add lines.
void SetStatusLineHook(StatusLineHook hook);

// With a window (and a hook installed) appends text as a new line; without a window does nothing.
void AddStatusLine(StatusWindow* window, const char* text);
