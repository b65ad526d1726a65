// The recent-errors page and the configuration-check page. The recent-errors table (UlvarErrors.htm of
// the web directory) is rebuilt from the alert message files after each alert and at the start of the
// web server, and wrapped into a page on request. A rebuild lists the alert files that exist and reads
// only those that changed since the one before (the rows are kept in memory), so it costs what the stored
// alerts cost whatever the ring size; it writes the table beside its place and renames it over the old one
// under g_ErrorsTableLock, and a page opens the table under the same lock: no file is read while the lock
// is held, and a page always copies one whole table.
// The configuration-check page shows the monitors' configuration status file and raises a test alert.
// Every text of an alert file or of the status file is HTML-escaped where it enters a page.
//
// Log lines: module "kvPXSharedHTML".
#pragma once

#include <cstddef>
#include <ostream>

// Rebuilds the table file ("UlvarErrors.htm.new" renamed over it). 1 when written, 0 when it cannot be
// created (the previous one is left in place). Rebuilds run one at a time.
int BuildHTMLErrorFile();
// The same for the web server's start (g_WebServerSeams.rebuildErrorsTable).
void RebuildErrorsTable();

// The recent-errors page: the head of template 112 and the table file.
// 0 when the page cannot be written or the table file is missing.
int BuildCompleteHTMLErrorFile(const char* pageFile, const char* clientAddress, const char* cookieText);
void WriteErrorsPageHeader(std::ostream& out, int alertCount, const char* cookieText);
void WriteErrorsPageEnd(std::ostream& out);
// One table row of an alert message file (Windows-form path); 0 (no row) when it has no Time.
int WritePageDetail_Error(std::ostream& out, const char* alertFile);

// The configuration-check page; a query with hTriggerAlert raises a test alert (ErrorType 15) at the
// level mask of hAlertLevel first. 0 when the page file cannot be created.
int BuildHTMLConfigCheck(const char* pageFile, const char* query, size_t queryLength,
                         const char* clientAddress, const char* cookieText);
