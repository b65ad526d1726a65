/*
 * Produces the starter text of an alert definition file for one of three delivery kinds: a SysLog
 * message, an SMTP mail and an HTTP request. Each template is a list of lines joined by Lines with
 * CRLF breaks; lines beginning with # are explanatory comments, lines beginning with PX- are
 * keyword settings with placeholder values for the user to replace, and the remaining lines are
 * message text with <$$...> placeholders. AlertEngineTemplate picks the template by kind.
 */
#include "config/pages/alert_engine_templates.h"

#include <initializer_list>

#include "service/alerting/alert_engine_context.h"

namespace {

// Joins lines with CRLF between them and no break after the last. Example: {"a", "", "b"} gives
// "a\r\n\r\nb", an empty entry becoming a blank line; an empty list gives "".
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    bool first = true;
    for (const char* line : lines) {
        if (!first) text += "\r\n";
        text += line;
        first = false;
    }
    return text;
}

// One section: the server, UDP port, severity and facility keywords followed by a single message
// line.
std::string SysLogTemplate() {
    return Lines({
        "# SysLog Alert File",
        "#",
        "# This file sends an alert as a SysLog message to a SysLog server (or to any system that accepts",
        "# SysLog messages). Placeholders such as <$$ERROR>, <$$SERVER> or <$$TIMELOGGED> are expanded by",
        "# the Alert Engine with the details of the alert before the message is sent.",
        "#",
        "# The keyword lines below (beginning PX-) tell the Alert Engine how to reach the SysLog server:",
        "# its name or address, the UDP port, and the severity and facility numbers of the message. Every",
        "# other line that is not a comment is the text of the message.",
        "#",
        "# The parameters are described in the Alert Engine section of the Kolvane Pyxon Monitor help file.",
        "",
        "PX-SERVER: Name-Or-Address-Of-Your-SysLog-Server",
        "PX-PORT: 514",
        "PX-SYSLOGSEVERITY: 1",
        "PX-SYSLOGFACILITY: 14",
        "",
        "The error <$$ERROR> occurred on server <$$SERVER> at <$$TIMELOGGED>",
    });
}

// Three alternative sections using the same keywords; the header lines tell the user to keep one
// and remove or comment out the rest, since each repeats PX-SERVER, PX-PORT, PX-SENDFROM,
// PX-SENDTO and PX-SUBJECT.
std::string SmtpTemplate() {
    return Lines({
        "# SMTP Alert File",
        "#",
        "# This file sends an alert as an e-mail of your own format to an SMTP server, or to an SMS",
        "# gateway that accepts e-mail and forwards it as a text message to a mobile phone. Placeholders",
        "# such as <$$ERROR,100> (the first 100 characters of the alert) or <$$SERVER> are expanded by the",
        "# Alert Engine before the mail is sent.",
        "#",
        "# Several sections are given below, one for each kind of gateway. Keep the section you need and",
        "# remove (or comment out with #) the sections that are not required.",
        "",
        "# ---- SMS gateway: account and phone number in the subject ----",
        "PX-SERVER: Name-Or-Address-Of-Your-SMTP-Server",
        "PX-PORT: 25",
        "PX-SENDFROM: Your-E-mail-Address",
        "PX-SENDTO: Gateway-E-mail-Address",
        "PX-SUBJECT: Account-Name Account-Password Target-Phone-Number",
        "",
        "<$$ERROR,100> occurred on server <$$SERVER>",
        "",
        "# ---- SMS gateway: phone number in the address, account in the body ----",
        "PX-SERVER: Name-Or-Address-Of-Your-SMTP-Server",
        "PX-PORT: 25",
        "PX-SENDFROM: Your-E-mail-Address",
        "PX-SENDTO: Target-Phone-Number@Gateway-Mail-Domain",
        "PX-SUBJECT: Alert",
        "",
        "user=Account-Name",
        "password=Account-Password",
        "text=<$$ERROR,100> occurred on server <$$SERVER>",
        "",
        "# ---- Generic ----",
        "PX-SERVER: Name-Or-Address-Of-Your-SMTP-Server",
        "PX-PORT: 25",
        "PX-SENDFROM: Your-E-mail-Address",
        "PX-SENDTO: Providers-E-mail-Address",
        "PX-SUBJECT: Subject-Line",
        "",
        "E-mail text (body) goes here - e.g. <$$ERROR,100> occurred on server <$$SERVER>",
    });
}

// Holds GET and POST gateway sections, then a generic part with request-header keywords and
// example GET and POST requests; the success and error text keywords are marked optional within
// the text itself.
std::string HttpTemplate() {
    return Lines({
        "# HTTP Alert File",
        "#",
        "# This file sends an alert by HTTP to a web server, typically an SMS gateway that forwards it as a",
        "# text message to a mobile phone. Placeholders such as <$$ERROR,100> or <$$SERVER> are expanded",
        "# by the Alert Engine before the request is sent.",
        "#",
        "# Several sections are given below, one for each kind of gateway. Keep the section you need and",
        "# remove (or comment out with #) the sections that are not required. PX-PARAM lines are sent as",
        "# the form parameters of the request, in the order given.",
        "",
        "# ---- SMS gateway reached by HTTP GET ----",
        "PX-HTTPServer: Gateway-Web-Server-Name",
        "PX-PORT: 80",
        "PX-METHOD: GET ",
        "PX-URL: /Gateway-Page",
        "PX-PARAM: user=Account-Name",
        "PX-PARAM: password=Account-Password",
        "PX-PARAM: to=Target-Phone-Number",
        "PX-PARAM: text=<$$ERROR,100> on <$$SERVER>",
        "PX-HTTPRESULT: 200",
        "PX-SUCCESSTEXT: Text-The-Gateway-Returns-On-Success",
        "",
        "# ---- SMS gateway reached by HTTP POST ----",
        "PX-HTTPServer: Gateway-Web-Server-Name",
        "PX-PORT: 80",
        "PX-METHOD: POST",
        "PX-URL: /Gateway-Page",
        "PX-PARAM: account=Account-Name",
        "PX-PARAM: pin=Account-Password",
        "PX-PARAM: number=Target-Phone-Number",
        "PX-PARAM: text=<$$ERROR,100> on <$$SERVER>",
        "PX-HTTPRESULT: 200",
        "PX-ERRORTEXT: Text-The-Gateway-Returns-On-Failure",
        "",
        "# ---- Generic ----",
        "# The request header:",
        "PX-CONTENTTYPE: application/x-www-form-urlencoded",
        "PX-ACCEPTLANGUAGE: en-gb",
        "PX-ACCEPTCHARSET: utf-8",
        "PX-ACCEPTENCODING: gzip, deflate",
        "PX-AGENT: Mozilla/4.0 (compatible; Kolvane Pyxon Monitor)",
        "PX-HTTPVER: HTTP/1.1",
        "PX-CONNECTION: Keep-Alive",
        "",
        "# An example GET request:",
        "PX-HTTPServer: Providers-Web-Server-Name",
        "PX-PORT: 80",
        "PX-METHOD: GET ",
        "PX-URL: /Providers-Page",
        "PX-PARAM: param1=value1-without-leading-&",
        "PX-PARAM: param2=value2-without-leading-&",
        "PX-PARAM: param3=value3-without-leading-&",
        "PX-HTTPRESULT: Numeric-HTTP-Response-Normally-200",
        "PX-SUCCESSTEXT: Unique-Text-Returned-From-Server-Indicating-Success-(Optional)",
        "PX-ERRORTEXT: Unique-Text-Returned-From-Server-Indicating-Failure-(Optional)",
        "",
        "# An example POST request:",
        "PX-HTTPServer: Providers-Web-Server-Name",
        "PX-PORT: 80",
        "PX-METHOD: POST",
        "PX-URL: /Providers-Page",
        "PX-PARAM: param1=value1-without-leading-&",
        "PX-PARAM: param2=value2-without-leading-&",
        "PX-PARAM: param3=value3-without-leading-&",
        "PX-HTTPRESULT: Numeric-HTTP-Response-Normally-200",
        "PX-SUCCESSTEXT: Unique-Text-Returned-From-Server-Indicating-Success-(Optional)",
        "PX-ERRORTEXT: Unique-Text-Returned-From-Server-Indicating-Failure-(Optional)",
    });
}

}  // namespace

// Builds the text anew on each call, so callers can edit the returned string freely.
std::string AlertEngineTemplate(int kind) {
    switch (kind) {
        case kAlertEngineSysLog:
            return SysLogTemplate();
        case kAlertEngineSMTP:
            return SmtpTemplate();
        case kAlertEngineHTTP:
            return HttpTemplate();
        // Any kind outside the three constants yields an empty template.
        default:
            return "";
    }
}
