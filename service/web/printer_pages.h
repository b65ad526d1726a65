// The printer management pages of the web server, behind the password logon: the print queue page
// (UlvarPrintQ.kvp), the printer status page (UlvarPrinters.kvp), the printer summary
// (UlvarPrinterSummary.kvp) and the redirect page (UlvarRedirect.kvp). They list the local printers of the
// spooler that the services-and-printers monitor watches and act on them and their documents through the
// printer operations (service/monitors/printer_ops.h).
//
// Each builder takes the page file path, the request's query text (nullptr: none) and its length, the
// client's address and the session cookie text that the logon gate made; it checks that session again,
// writes the page file and returns 1, or 0 when the page must not be sent (page file not created, session
// not found; the redirect page also without a query text or a Printer value). The action of a request is
// carried out while the page is built, before the printers are listed.
//
// Request values are matched only at the start of a parameter (letter case ignored); the query is split at
// its raw "&" and "=" before each name and value is decoded, so a name holding "&" arrives whole. An
// action is taken only for a printer that the spooler has and the monitor watches, and a document action
// only for a job id made of decimal digits. Every printer, document, user and port name is HTML-escaped in
// the page and percent-encoded in a link.
//
// Log lines: level 1, module "kvPXUlvarHTML", the builder (or OutputQueueInfo, OutputPortList) as function.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "platform/spooler.h"

// Template ids of the four pages.
inline constexpr int kTemplatePrintQueue = 104;
inline constexpr int kTemplatePrinters = 105;
inline constexpr int kTemplatePrinterRedirect = 106;
inline constexpr int kTemplatePrinterSummary = 107;

// The longest texts the pages keep: the cookie text, a printer or document name of a request, a port.
inline constexpr size_t kPrinterPageCookieLimit = 99;
inline constexpr size_t kPrinterPageNameLimit = 259;
inline constexpr size_t kRedirectPortLimit = 29;

int BuildHTMLPrintQFile(const char* pageFile, const char* query, size_t queryLength,
                        const char* clientAddress, const char* cookieText);
int BuildHTMLPrintersFile(const char* pageFile, const char* query, size_t queryLength,
                          const char* clientAddress, const char* cookieText);
int BuildHTMLPrinterSummaryFile(const char* pageFile, const char* query, size_t queryLength,
                                const char* clientAddress, const char* cookieText);
int BuildHTMLPrinterRedirectFile(const char* pageFile, const char* query, size_t queryLength,
                                 const char* clientAddress, const char* cookieText);

// The pieces of the pages.
// One row per queued document of the printer (filter and autoRefresh go into its links); the rows written,
// 0 when the printer or its queue cannot be read.
int OutputQueueInfo(std::ostream& out, const platform::PrinterInfo2& printer, const char* filter,
                    const char* autoRefresh);
// The printer block of the printer status page; 1.
int OutputPrinterDetails(std::ostream& out, const platform::PrinterInfo2& printer, const char* printerName,
                         const char* autoRefresh, const char* showPrintQ);
// The document table of one printer on the printer status page; 1.
int OutputPrinterJobList(std::ostream& out, const platform::PrinterInfo2& printer, const char* autoRefresh,
                         const char* showPrintQ);
// The cells of one summary row when the printer belongs to the pass (1: a problem, 0: none); 1.
int OutputPrinterSummary(int pass, std::ostream& out, const platform::PrinterInfo2& printer);
// The port selection list (currentPort nullptr: none given, the first option is selected).
void OutputPortList(std::ostream& out, const char* currentPort);

// The value of a request parameter (see above); nullopt when it does not occur.
std::optional<std::string> PrinterPageValue(const char* query, size_t queryLength, const char* name);
// The port that a request of the redirect page moves its printer to, as the page reads it: "" when it
// moves nothing (no Printer, no Port, an empty one or the list's first entry).
std::string RedirectPortOfRequest(const char* query, size_t queryLength);
// Every character but letters, digits and "-_.~" as "%" and two hexadecimal digits, for a link's value.
std::string LinkValue(const std::string& text);
