// The page builders of the web server: the current status page (its sections written by the monitors),
// the performance history page, the home page with the reports of the installed monitors, and the logon
// page. Each creates (overwrites) the page file it is given (Windows-form path), returns 1 when the page
// is complete and 0 when the page file cannot be created (logged). They run on web worker threads,
// several at once, each writing only its own page file.
#pragma once

#include <cstddef>
#include <ostream>

// The status page: template 126 with the sections of the file, services-and-printers, performance (its
// status table), disk space, event-log and log-file monitors, in this order; the last two under
// g_RecentRecordsLock. A monitor that is not built yet writes nothing. autoRefresh 1 checks the
// AutoRefresh box. The cookie text is not written into the page: its logout link carries the form token
// (the session id stays in the cookie).
int BuildHTMLStatusFile(const char* pageFile, int autoRefresh, const char* clientAddress,
                        const char* cookieText);

// The performance history page: template 113 with the performance monitor's history of the given number
// of records.
int BuildHTMLPerformanceLoggingFile(const char* pageFile, int records, const char* clientAddress,
                                    const char* cookieText);

// The home page: template 127 with a block of report links for each monitor that section Installed of
// kvPXWebServer.ini (home directory) names.
int BuildHome(const char* pageFile);
// The block of one installed monitor's section; 1 when written, 0 when the section was skipped (Port 0 or
// missing, no PyxonMonitorName, or no complete report).
int WriteHomeMonitorLinks(std::ostream& out, const char* section, const char* iniPath);

// The logon page: template 128; its form posts the password to the query text (the requested target and
// its parameters) when that names a page of this server ("/" and a name); any other query (an address
// elsewhere, a script) is left out, and the form posts back to the logon page.
int BuildLogon(const char* pageFile, const char* query, size_t queryLength, const char* cookie);

// WebJSRefreshTime seconds in milliseconds (missing or 0: 15 s).
long StatusRefreshIntervalMs();
