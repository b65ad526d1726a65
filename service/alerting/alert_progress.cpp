#include "service/alerting/alert_progress.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "common/settings_schema.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

namespace alertfile = schema::alerting::alertfile;
constexpr const char* kMailSentKey = alertfile::MailSentTo;
constexpr const char* kDelayedSentKey = alertfile::DelayedMailSentTo;
constexpr const char* kRetryKey = alertfile::MailRetry;
constexpr const char* kDelayedKey = alertfile::SMTPDelayed;
constexpr const char* kChannels[] = {kChannelEMail,    kChannelNetSend,     kChannelDataFile,
                                     kChannelDatabase, kChannelAlertEngine, kChannelAlertLog};

// Splits "key=value" with the blanks around both trimmed; false for a line without "=".
bool SplitLine(const std::string& line, std::string& key, std::string& value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    auto trim = [](std::string s) {
        size_t b = s.find_first_not_of(" \t\r\n");
        size_t e = s.find_last_not_of(" \t\r\n");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// One line appended with a single write; it lands in the file's last, and only, section.
bool AppendLine(const std::string& alertFilePath, const std::string& line) {
    std::string native;
    if (!platform::ToNativePath(alertFilePath, native)) return false;
    int fd = ::open(native.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        platform::SetLastErrorFromErrno(errno);
        return false;
    }
    std::string text = line;
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    text += "\r\n";
    // A file whose last line is unfinished gets its line end first, so the mark stays a line of its own.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') text = "\r\n" + text;
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) platform::SetLastErrorFromErrno(errno);
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

// Rewrites the file: lines for which drop holds are left out, then extra lines are added at the end.
template <class Drop>
bool Rewrite(const std::string& alertFilePath, Drop drop, const std::vector<std::string>& extra) {
    std::string text;
    if (!platform::ReadWholeFile(alertFilePath, text)) return false;
    std::string out;
    for (const std::string& line : Lines(text)) {
        std::string key, value;
        if (SplitLine(line, key, value) && drop(key)) continue;
        out += line + "\r\n";
    }
    for (const std::string& line : extra) out += line + "\r\n";
    return platform::ReplaceFileAtomically(alertFilePath, out);
}

}  // namespace

AlertProgress ReadAlertProgress(const std::string& alertFilePath) {
    AlertProgress progress;
    std::string text;
    if (!platform::ReadWholeFile(alertFilePath, text)) return progress;
    for (const std::string& line : Lines(text)) {
        std::string key, value;
        if (!SplitLine(line, key, value)) continue;
        if (strcasecmp(key.c_str(), kMailSentKey) == 0) {
            progress.mailSent.insert(value);
        } else if (strcasecmp(key.c_str(), kDelayedSentKey) == 0) {
            progress.delayedSent.insert(value);
        } else if (strcasecmp(key.c_str(), kRetryKey) == 0) {
            progress.mailRetry = value == "Y";
        } else if (value == "Y") {
            for (const char* channel : kChannels)
                if (strcasecmp(key.c_str(), channel) == 0) progress.channels.insert(channel);
        }
    }
    return progress;
}

bool MarkChannelDone(const std::string& alertFilePath, const char* channel) {
    return AppendLine(alertFilePath, std::string(channel) + "=Y");
}

bool MarkMailSent(const std::string& alertFilePath, const std::string& entry, bool delayed) {
    return AppendLine(alertFilePath, std::string(delayed ? kDelayedSentKey : kMailSentKey) + "=" + entry);
}

bool FlagMailForRetry(const std::string& alertFilePath) {
    return Rewrite(alertFilePath,
                   [](const std::string& key) {
                       return strcasecmp(key.c_str(), kDelayedKey) == 0 ||
                              strcasecmp(key.c_str(), kRetryKey) == 0;
                   },
                   {std::string(kDelayedKey) + "=TRUE", std::string(kRetryKey) + "=Y"});
}

bool ClearMailRetry(const std::string& alertFilePath) {
    return Rewrite(alertFilePath,
                   [](const std::string& key) {
                       return strcasecmp(key.c_str(), kDelayedKey) == 0 ||
                              strcasecmp(key.c_str(), kRetryKey) == 0 ||
                              strcasecmp(key.c_str(), kDelayedSentKey) == 0;
                   },
                   {std::string(kDelayedKey) + "=FALSE"});
}
