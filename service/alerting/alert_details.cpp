/*
 * Builds an AlertDetails record from an alert message file and facts about this host. The file is
 * read once into a snapshot. The message is read whole and every other text through a buffer of
 * its fixed room. The host's version numbers and service-pack text are mapped to display texts,
 * and the time of filling is added.
 */
#include "service/alerting/alert_details.h"

#include <cstdint>
#include <vector>

#include "common/settings_schema.h"
#include "platform/hostroot.h"
#include "platform/ini.h"
#include "service/alerting/alert_time.h"
#include "service/core/text_helpers.h"

namespace {

namespace alertfile = schema::alerting::alertfile;
constexpr const char* kSection = alertfile::kSection;
constexpr const char* kMissing = "N/A";

// The buffer starts zero-filled and GetString is given its size; the result is the text up to the
// first NUL, with "N/A" as the default for a missing key.
std::string ReadText(const platform::IniSnapshot& file, const char* key, size_t size) {
    std::vector<char> buffer(size, '\0');
    file.GetString(kSection, key, kMissing, buffer.data(), static_cast<uint32_t>(size));
    return buffer.data();
}

}  // namespace

// Checks major 4 first, then 5 by minor, then the single 3.51 case. E.g. 5.2 falls to the general
// 5.x text, and 6.1 matches nothing and gives "N/A".
std::string AlertOsName(int majorVersion, int minorVersion) {
    if (majorVersion == 4) return "Windows NT v4.0";
    if (majorVersion == 5) {
        if (minorVersion == 0) return "Windows 2000";
        if (minorVersion == 1) return "Windows XP";
        return "Windows XP or 2003 Server";
    }
    if (majorVersion == 3 && minorVersion == 51) return "Windows NT v3.51";
    return "N/A";
}

std::string AlertOsName() {
    return AlertOsName(platform::WindowsMajorVersion(), platform::WindowsMinorVersion());
}

// An empty service-pack text is shown as "[None]".
std::string AlertServicePack() {
    std::string text = platform::ServicePackText();
    return text.empty() ? "[None]" : text;
}

int FillAlertDetailsFromFile(const std::string& alertFilePath, AlertDetails& details) {
    // One reading of the file for all its keys (it is only ever replaced whole).
    const platform::IniSnapshot file(alertFilePath);
    // The message has no fixed room: it is read whole, however long the alert's text was.
    details.message = file.GetString(kSection, alertfile::Message.name, kMissing);
    details.timeLogged = ReadText(file, alertfile::Time, kAlertDetailTimeSize);
    details.source = ReadText(file, alertfile::AppName, kAlertDetailTextSize);
    details.title = ReadText(file, alertfile::ErrorTitle, kAlertDetailTextSize);
    details.info1 = ReadText(file, alertfile::AdditionalInfo.Format(1).c_str(), kAlertDetailTextSize);
    details.info2 = ReadText(file, alertfile::AdditionalInfo.Format(2).c_str(), kAlertDetailTextSize);
    details.info3 = ReadText(file, alertfile::AdditionalInfo.Format(3).c_str(), kAlertDetailTextSize);
    // A missing key reads 0; the int is reinterpreted as an unsigned mask before
    // AlertLevelFromMask maps it to a level number.
    int mask = file.GetInt(kSection, alertfile::AlertLevel.name, 0);
    details.levelNumber = AlertLevelFromMask(static_cast<uint32_t>(mask));
    // The computed texts are cut to one less than their room, like the file texts, leaving space
    // for the NUL.
    std::string now = FormatTimeNow();
    details.timeNow = now.substr(0, kAlertDetailTimeSize - 1);
    details.osName = AlertOsName().substr(0, kAlertDetailTextSize - 1);
    details.servicePack = AlertServicePack().substr(0, kAlertDetailTextSize - 1);
    return 1;
}
