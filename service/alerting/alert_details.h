// The details of one alert that placeholder substitution reads, and how they are filled from an alert
// message file. Shared by the service and the configuration utility.
#pragma once

#include <cstddef>
#include <string>

// Room of each fixed-size detail text, counting the NUL: a longer text is cut to one character less.
constexpr size_t kAlertDetailTextSize = 256;
// Room of the two time texts, counting the NUL.
constexpr size_t kAlertDetailTimeSize = 30;

struct AlertDetails {
    std::string message;     // the alert's Message, whole
    std::string title;       // ErrorTitle
    std::string timeLogged;  // Time, in DateFormat order
    std::string timeNow;     // FormatTimeNow when the record was filled
    std::string info1;       // AdditionalInfo1 .. 3: meaning depends on the ErrorType
    std::string info2;
    std::string info3;
    std::string source;       // AppName
    std::string osName;       // AlertOsName
    std::string servicePack;  // AlertServicePack
    int levelNumber = 0;      // AlertLevelFromMask of the AlertLevel mask
};

// The Windows name that alert details show, from the host's version: 4.x "Windows NT v4.0", 5.0
// "Windows 2000", 5.1 "Windows XP", other 5.x "Windows XP or 2003 Server", 3.51 "Windows NT v3.51",
// anything else "N/A".
std::string AlertOsName(int majorVersion, int minorVersion);
// The same for this host.
std::string AlertOsName();
// The host's service-pack text, or "[None]" when it has none.
std::string AlertServicePack();

// Fills details from an alert message file (a Windows-form path; section "Default"): Message, Time,
// AppName, ErrorTitle and AdditionalInfo1 to 3 with "N/A" for a missing key (and a missing file), the
// level number from AlertLevel (missing: 0), the time now, the OS name and the service pack of this
// host. The texts keep the sizes above. Returns 1.
int FillAlertDetailsFromFile(const std::string& alertFilePath, AlertDetails& details);
