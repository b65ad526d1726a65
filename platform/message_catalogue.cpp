// Message catalogues of the event sources (declared in platform/eventlog.h): the stand-in for message
// DLLs and for the platform's message formatter.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/hostroot.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Catalogue files given by a bare name are looked up in this directory under the host root;
// MessageCatalogueDirectory creates it on first use.
constexpr const char* kCatalogueDirectory = "messages";

// A name with no backslash, slash or colon counts as bare and goes to the catalogue directory; any
// other name is translated with ToNativePath.
bool IsBareName(const std::string& path) {
    return !path.empty() && path.find_first_of("\\/:") == std::string::npos;
}

// "ID=TEXT": the id in decimal or 0x-hexadecimal, at most 32 bits.
bool ParseLine(const std::string& line, uint32_t& id, std::string& text) {
    // The id is the text before the first "=", with blanks and tabs trimmed on both sides; the
    // text is everything after it, untrimmed, and may itself hold "=". Example: "  0x1F = Disk
    // full" gives id 31 and text " Disk full". A line that starts with "=" is refused.
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string number = line.substr(0, eq);
    while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.pop_back();
    size_t start = number.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    number = number.substr(start);
    int base = 10;
    // A bare "0x" is not a prefix here, because the size must exceed 2, so it stays decimal and
    // then fails the digit check below.
    if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
        base = 16;
        number = number.substr(2);
    }
    // The ten-digit cap keeps strtoull within range; the UINT32_MAX check then refuses larger
    // values such as 4294967296.
    if (number.empty() || number.size() > 10 ||
        number.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    unsigned long long value = std::strtoull(number.c_str(), nullptr, base);
    if (value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    text = line.substr(eq + 1);
    return true;
}

// Blank lines and lines whose first non-blank character is "#" or ";" are skipped by Load and
// copied unchanged by SetCatalogueMessage.
bool IsComment(const std::string& line) {
    size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos || line[first] == '#' || line[first] == ';';
}

// The lines of a catalogue file, CR LF or LF ended; false with the last error set when it cannot be read.
bool ReadLines(const std::string& native, std::vector<std::string>& lines) {
    // Binary mode keeps the bytes as stored; the CR of a CR LF line ending is removed by hand
    // below.
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        // Callers clear errno before the call, so a failed open that set no errno still reports a
        // missing file.
        SetLastErrorFromErrno(errno ? errno : ENOENT);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // bad() tells a read error apart from the normal end of file, which also ends the getline
    // loop.
    if (in.bad()) {
        SetLastError(kErrorReadFault);
        return false;
    }
    return true;
}

}  // namespace

std::string MessageCatalogueDirectory() {
    EnsureHostDir(kCatalogueDirectory);
    return HostPath(kCatalogueDirectory) + "/";
}

bool MessageFileNativePath(const std::string& path, std::string& native) {
    if (IsBareName(path)) {
        native = MessageCatalogueDirectory() + path;
        return true;
    }
    return ToNativePath(path, native);
}

std::string EventSourceKey(const std::string& log, const std::string& source) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log + "\\" + source;
}

// Each "%NAME%" whose name is set in the environment is replaced by its value. A missing closing
// "%" copies the rest of the text unchanged. Example with b unset: "a%b%c" keeps its first "%" and
// "b", then restarts at the second "%", which finds no partner, so the result is "a%b%c". An empty
// name, as in "%%", is never looked up.
std::string ExpandEnvironmentText(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('%', pos);
        if (open == std::string::npos) break;
        size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        out.append(text, pos, open - pos);
        std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            pos = close + 1;
        } else {
            // Not a variable: the first "%" stays, and the second may open the next name.
            out += '%';
            out += name;
            pos = close;
        }
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Inserts are %1 to %99, taken 1-based from inserts. Example: "%1 of %2!d!" with {"a","b"} gives
// "a of b", and the "!d!" directive is dropped. With ignoreInserts set, or a number above
// inserts.size(), the whole reference is copied verbatim, directive included. A lone "%" at the
// end is copied as it is.
std::string FormatMessageText(const std::string& text, const std::vector<std::string>& inserts,
                              bool ignoreInserts) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char next = text[i + 1];
        if (next >= '1' && next <= '9') {
            size_t end = i + 2;
            // At most two digits are read: "%123" is insert 12 followed by a literal "3".
            if (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            size_t number = std::strtoul(text.substr(i + 1, end - i - 1).c_str(), nullptr, 10);
            // A "!format!" directive belongs to the insert.
            size_t after = end;
            if (after < text.size() && text[after] == '!') {
                // Without a closing "!", the directive is not consumed, and the "!" and what
                // follows are copied as plain text.
                size_t close = text.find('!', after + 1);
                if (close != std::string::npos) after = close + 1;
            }
            if (ignoreInserts || number > inserts.size()) {
                out.append(text, i, after - i);
            } else {
                out += inserts[number - 1];
            }
            // The loop's ++i then lands on the first character after the reference.
            i = after - 1;
            continue;
        }
        ++i;
        switch (next) {
            case '0':
                // "%0" ends the message at once, and nothing from the rest of the text is added.
                return out;
            case 'n':
                out += "\r\n";
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += ' ';
                break;
            default:
                out += next;  // "%%", "%.", "%!" and any other character
        }
    }
    return out;
}

bool MessageCatalogue::Load(const std::string& path) {
    // The old messages are dropped first, and the new ones are built in a local map that is moved
    // in only on success, so a failed load leaves the catalogue empty rather than half loaded. If
    // an id appears twice, the later line wins.
    messages_.clear();
    std::string native;
    if (!MessageFileNativePath(path, native)) return false;
    std::vector<std::string> lines;
    // ReadLines relies on errno being zero unless the open itself set it.
    errno = 0;
    if (!ReadLines(native, lines)) return false;
    std::map<uint32_t, std::string> messages;
    for (const std::string& line : lines) {
        if (IsComment(line)) continue;
        uint32_t id = 0;
        std::string text;
        if (!ParseLine(line, id, text)) {
            SetLastError(kErrorBadFormat);
            return false;
        }
        messages[id] = text;
    }
    messages_ = std::move(messages);
    return true;
}

bool MessageCatalogue::Find(uint32_t id, std::string& text) const {
    auto it = messages_.find(id);
    if (it == messages_.end()) return false;
    text = it->second;
    return true;
}

bool MessageCatalogue::Format(uint32_t id, const std::vector<std::string>& inserts, std::string& out,
                              bool ignoreInserts) const {
    std::string text;
    if (!Find(id, text)) {
        // An id that is not in the catalogue falls back to the system error text; an empty text
        // means the id is unknown everywhere.
        text = ErrorText(id);
        if (text.empty()) {
            SetLastError(kErrorInvalidParameter);  // no such message
            return false;
        }
        out = text;  // system texts hold no inserts
        return true;
    }
    out = FormatMessageText(text, inserts, ignoreInserts);
    return true;
}

// Each message must fit on one line, so text holding CR or LF is refused. The first line with this
// id is replaced in place and later lines with the same id are dropped. Comments and unparsable
// lines are kept as they are. A new id is appended at the end, always written in decimal, and the
// file is replaced atomically with mode 0600.
bool SetCatalogueMessage(const std::string& path, uint32_t id, const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::string native;
    if (!MessageFileNativePath(path, native)) return false;
    std::vector<std::string> lines;
    errno = 0;
    // When the read fails with kErrorFileNotFound, lines stays empty and the file is written from
    // scratch.
    if (!ReadLines(native, lines) && GetLastError() != kErrorFileNotFound) return false;
    std::ostringstream content;
    bool replaced = false;
    for (const std::string& line : lines) {
        uint32_t lineId = 0;
        std::string old;
        if (!IsComment(line) && ParseLine(line, lineId, old) && lineId == id) {
            if (replaced) continue;
            content << id << '=' << text << '\n';
            replaced = true;
        } else {
            content << line << '\n';
        }
    }
    if (!replaced) content << id << '=' << text << '\n';
    errno = 0;
    if (!WriteFileAtomically(native, content.str(), 0600)) {
        SetLastErrorFromErrno(errno ? errno : EIO);
        return false;
    }
    return true;
}

}  // namespace platform
