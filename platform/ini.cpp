#include "platform/ini.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace {

enum class Kind { kOther, kSection, kKey };

struct Line {
    std::string text;
    Kind kind = Kind::kOther;
    std::string name;
    std::string value;
    bool comment = false;  // a key whose name begins with ";": found by its name, never listed
};

// What a read hands out: the stored value without one pair of matching enclosing quotes (single or
// double), as the platform's profile read does; the stored text itself is never changed.
std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// The text without the blanks and tabs around it (TrimBlanks, as a view into text).
std::string_view BlanksTrimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const size_t b = text.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(kBlanks) - b + 1);
}

// What one line of a file is (views into text): a section header and its name, a key line (within a
// section) with its name and value, or anything else. inSection: whether a section header came before;
// set by a header.
struct LineParts {
    Kind kind = Kind::kOther;
    std::string_view name;
    std::string_view value;
    bool comment = false;
};

LineParts PartsOf(std::string_view text, bool& inSection) {
    LineParts parts;
    const std::string_view t = BlanksTrimmed(text);
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        parts.kind = Kind::kSection;
        parts.name = BlanksTrimmed(t.substr(1, close == std::string_view::npos ? close : close - 1));
        inSection = true;
    } else if (inSection && !t.empty()) {
        size_t eq = t.find('=');
        const std::string_view name =
            eq == std::string_view::npos ? std::string_view() : BlanksTrimmed(t.substr(0, eq));
        if (!name.empty()) {
            parts.kind = Kind::kKey;
            parts.name = name;
            parts.value = Unquoted(BlanksTrimmed(t.substr(eq + 1)));
            parts.comment = t[0] == ';';
        }
    }
    return parts;
}

// Calls each(line) for every line of content, without its line end (LF or CR LF).
template <class Each>
void ForEachLine(std::string_view content, Each each) {
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        size_t end = nl == std::string_view::npos ? content.size() : nl;
        std::string_view text = content.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        pos = nl == std::string_view::npos ? content.size() : nl + 1;
        if (!each(text)) return;
    }
}

std::vector<Line> Parse(const std::string& content) {
    std::vector<Line> lines;
    bool inSection = false;
    ForEachLine(content, [&](std::string_view text) {
        const LineParts parts = PartsOf(text, inSection);
        Line& line = lines.emplace_back();
        line.text.assign(text);
        line.kind = parts.kind;
        line.name.assign(parts.name);
        line.value.assign(parts.value);
        line.comment = parts.comment;
        return true;
    });
    return lines;
}

std::string Serialise(const std::vector<Line>& lines) {
    std::string out;
    for (auto& l : lines) {
        out += l.text;
        out += "\r\n";
    }
    return out;
}

// The first section of that name: [begin, end) are its lines after the header; false when missing.
bool FindSection(const std::vector<Line>& lines, const std::string& name, size_t& header, size_t& end) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Kind::kSection && EqualsNoCase(lines[i].name, name)) {
            header = i;
            end = i + 1;
            while (end < lines.size() && lines[end].kind != Kind::kSection) ++end;
            return true;
        }
    }
    return false;
}

const Line* FindKey(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
    size_t header, end;
    if (!FindSection(lines, section, header, end)) return nullptr;
    for (size_t i = header + 1; i < end; ++i) {
        if (lines[i].kind == Kind::kKey && EqualsNoCase(lines[i].name, key)) return &lines[i];
    }
    return nullptr;
}

std::string Clean(const char* text) {
    std::string s = text ? text : "";
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

std::mutex& FileMutex(const std::string& native) {
    static std::mutex tableMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto& slot = table[native];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// Reads and parses the file (its translated path) under its lock; false (last error set) when it cannot
// be read.
bool Load(const std::string& native, std::vector<Line>& lines) {
    std::string content;
    if (!ReadWholeNativeFile(native, content)) return false;
    lines = Parse(content);
    return true;
}

// Load of a file named by its Windows-form path: the path as written when the file is there so (no look-up
// of its name in other letter case), else as ToNativePath finds it.
bool LoadFile(const std::string& file, std::vector<Line>& lines) {
    std::string native;
    if (ToNativePathAsWritten(file, native)) {
        std::lock_guard<std::mutex> lock(FileMutex(native));
        const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::string content;
            if (!ReadOpenFile(fd, content)) return false;
            lines = Parse(content);
            return true;
        }
    }
    if (!ToNativePath(file, native)) return false;
    std::lock_guard<std::mutex> lock(FileMutex(native));
    return Load(native, lines);
}

uint32_t CopyOut(std::string_view text, char* buf, uint32_t size) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
    if (n > 0) std::memcpy(buf, text.data(), n);  // an empty view may have no data at all
    buf[n] = '\0';
    return n;
}

uint32_t CopyList(const std::vector<std::string>& names, char* buf, uint32_t size) {
    std::string list;
    for (auto& n : names) {
        list += n;
        list += '\0';
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        if (list.empty() && size >= 2) buf[1] = '\0';
        return static_cast<uint32_t>(list.size());
    }
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, list.data(), size - 2);
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return size - 2;
}

std::vector<std::string> KeysOf(const std::vector<Line>& lines, const std::string& section) {
    std::vector<std::string> keys;
    size_t header, end;
    if (!FindSection(lines, section, header, end)) return keys;
    // Every key line, in file order, a name that stands twice listed twice; comment lines are not listed.
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == Kind::kKey && !lines[i].comment) keys.push_back(lines[i].name);
    return keys;
}

std::vector<std::string> SectionsOf(const std::vector<Line>& lines) {
    std::vector<std::string> names;
    for (auto& l : lines) {
        if (l.kind != Kind::kSection) continue;
        bool seen = std::any_of(names.begin(), names.end(), [&](auto& n) { return EqualsNoCase(n, l.name); });
        if (!seen) names.push_back(l.name);
    }
    return names;
}

}  // namespace

namespace {

uint32_t GetFrom(const std::vector<Line>* lines, const char* section, const char* key,
                 const char* defaultValue, char* buf, uint32_t size) {
    if (!buf || size == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    if (!section) return CopyList(lines ? SectionsOf(*lines) : std::vector<std::string>{}, buf, size);
    if (!key) return CopyList(lines ? KeysOf(*lines, section) : std::vector<std::string>{}, buf, size);
    const Line* line = lines ? FindKey(*lines, section, key) : nullptr;
    if (line) return CopyOut(line->value, buf, size);
    return CopyOut(defaultValue ? defaultValue : "", buf, size);
}

int DigitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The integer at the start of a value (decimal, or hexadecimal after "0x"); the default for an empty one.
int IntOf(const std::string& value, int defaultValue) {
    if (value.empty()) return defaultValue;
    const char* p = value.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    long long n = 0;
    for (int d = DigitOf(*p); d < base; d = DigitOf(*++p)) {
        n = n * base + d;
        if (n > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) n = -n;
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

}  // namespace

struct IniReadScope::Reading {
    // Shared with the snapshots made from it, which keep it when the scope reads the file again.
    std::shared_ptr<const std::vector<Line>> lines;
};

namespace {
// The innermost read scope of this thread (each names its outer one).
thread_local IniReadScope* t_innermostScope = nullptr;
}  // namespace

struct IniReadScopeAccess {
    // The innermost scope of this thread for file, or nullptr.
    static IniReadScope* Find(const std::string& file) {
        for (IniReadScope* scope = t_innermostScope; scope != nullptr; scope = scope->outer_)
            if (scope->file_ == file) return scope;
        return nullptr;
    }
    // The scope's reading, made now when there is none; nullptr when the file cannot be read.
    static const std::shared_ptr<const std::vector<Line>>* Lines(IniReadScope& scope) {
        if (!scope.reading_) {
            auto lines = std::make_shared<std::vector<Line>>();
            if (!LoadFile(scope.file_, *lines)) return nullptr;
            scope.reading_ = std::make_unique<IniReadScope::Reading>(IniReadScope::Reading{std::move(lines)});
        }
        return &scope.reading_->lines;
    }
    // A write of file by this thread: its readings are read again.
    static void Forget(const std::string& file) {
        for (IniReadScope* scope = t_innermostScope; scope != nullptr; scope = scope->outer_)
            if (scope->file_ == file) scope->reading_.reset();
    }
};

IniReadScope::IniReadScope(std::string file) : file_(std::move(file)), outer_(t_innermostScope) {
    t_innermostScope = this;
}

IniReadScope::~IniReadScope() {
    t_innermostScope = outer_;
}

namespace {

// Calls use(lines) with the lines of file as a read gives them now (nullptr when it cannot be read): from
// the thread's read scope of the file when there is one, else read and parsed for this call.
template <class Use>
auto WithLines(const std::string& file, Use use) {
    if (IniReadScope* scope = IniReadScopeAccess::Find(file)) {
        const std::shared_ptr<const std::vector<Line>>* lines = IniReadScopeAccess::Lines(*scope);
        return use(lines ? lines->get() : nullptr);
    }
    std::vector<Line> lines;
    const bool loaded = LoadFile(file, lines);
    return use(loaded ? &lines : nullptr);
}

}  // namespace

uint32_t IniGetString(const char* section, const char* key, const char* defaultValue, char* buf,
                      uint32_t size, const std::string& file) {
    if (!buf || size == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    return WithLines(file, [&](const std::vector<Line>* lines) {
        return GetFrom(lines, section, key, defaultValue, buf, size);
    });
}

std::string IniGetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                         const std::string& file) {
    return WithLines(file, [&](const std::vector<Line>* lines) {
        const Line* line = lines ? FindKey(*lines, section, key) : nullptr;
        return line ? line->value : defaultValue;
    });
}

int IniGetInt(const std::string& section, const std::string& key, int defaultValue, const std::string& file) {
    return IntOf(IniGetString(section, key, "", file), defaultValue);
}

struct IniSnapshot::Lines {
    std::shared_ptr<const std::vector<Line>> lines;  // a scope's reading is shared, not copied
};

namespace {

// The lines of the files that snapshots were taken of lately, with the text they were parsed from: a
// snapshot of a file whose text is the same again (a page that reads the same settings file each time)
// takes them instead of parsing the text anew. The file is still read for every snapshot, so what it
// says is always what a snapshot sees.
class ParsedFiles {
  public:
    std::shared_ptr<const std::vector<Line>> Lines(const std::string& native, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (Entry& entry : entries_) {
                if (entry.native == native && entry.text == text) {
                    entry.used = ++uses_;
                    return entry.lines;
                }
            }
        }
        auto lines = std::make_shared<const std::vector<Line>>(Parse(text));
        std::lock_guard<std::mutex> lock(lock_);
        Entry* slot = nullptr;
        for (Entry& entry : entries_) {
            if (entry.native == native) {
                slot = &entry;
                break;
            }
        }
        if (!slot && entries_.size() < kMostFiles) slot = &entries_.emplace_back();
        if (!slot) {
            slot = &entries_.front();
            for (Entry& entry : entries_)
                if (entry.used < slot->used) slot = &entry;
        }
        slot->native = native;
        slot->text = text;
        slot->lines = lines;
        slot->used = ++uses_;
        return lines;
    }

  private:
    static constexpr size_t kMostFiles = 4;
    struct Entry {
        std::string native;
        std::string text;
        std::shared_ptr<const std::vector<Line>> lines;
        uint64_t used = 0;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    uint64_t uses_ = 0;
};

}  // namespace

IniSnapshot::IniSnapshot(const std::string& file) {
    if (IniReadScope* scope = IniReadScopeAccess::Find(file)) {
        if (const std::shared_ptr<const std::vector<Line>>* lines = IniReadScopeAccess::Lines(*scope))
            lines_ = std::make_unique<Lines>(Lines{*lines});
        return;
    }
    std::string native;
    if (!ToNativePath(file, native)) return;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(FileMutex(native));
        if (!ReadWholeNativeFile(native, text)) return;
    }
    static ParsedFiles* parsed = new ParsedFiles;  // lives as long as the process
    lines_ = std::make_unique<Lines>(Lines{parsed->Lines(native, text)});
}

IniSnapshot::IniSnapshot(Content content)
    : lines_(std::make_unique<Lines>(Lines{std::make_shared<const std::vector<Line>>(Parse(content.text))})) {
}

IniSnapshot::~IniSnapshot() = default;

uint32_t IniGetStringFromText(const std::string& text, const char* section, const char* key,
                              const char* defaultValue, char* buf, uint32_t size) {
    if (!buf || size == 0 || !section || !key) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    // As FindKey: the first section of the name, and in it the first key of the name.
    bool inSection = false;
    bool inWanted = false;
    bool found = false;
    std::string_view value;
    ForEachLine(text, [&](std::string_view line) {
        const LineParts parts = PartsOf(line, inSection);
        if (parts.kind == Kind::kSection) {
            if (inWanted) return false;
            inWanted = EqualsNoCase(parts.name, section);
        } else if (inWanted && parts.kind == Kind::kKey && EqualsNoCase(parts.name, key)) {
            found = true;
            value = parts.value;
            return false;
        }
        return true;
    });
    return CopyOut(found ? value : std::string_view(defaultValue ? defaultValue : ""), buf, size);
}

uint32_t IniSnapshot::GetString(const char* section, const char* key, const char* defaultValue, char* buf,
                                uint32_t size) const {
    return GetFrom(lines_ ? lines_->lines.get() : nullptr, section, key, defaultValue, buf, size);
}

std::string IniSnapshot::GetString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    const Line* line = lines_ ? FindKey(*lines_->lines, section, key) : nullptr;
    return line ? line->value : defaultValue;
}

int IniSnapshot::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
    const Line* line = lines_ ? FindKey(*lines_->lines, section, key) : nullptr;
    return IntOf(line ? line->value : "", defaultValue);
}

int IniWriteString(const char* section, const char* key, const char* value, const std::string& file) {
    if (!section) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    IniReadScopeAccess::Forget(file);
    std::string native;
    if (!ToNativePath(file, native)) return 0;
    std::lock_guard<std::mutex> lock(FileMutex(native));
    std::vector<Line> lines;
    if (!Load(native, lines)) {
        if (GetLastError() != kErrorFileNotFound) return 0;
        if (!key || !value) return 1;  // nothing to delete
        lines.clear();
    }
    std::string sec = Clean(section);
    size_t header, end;
    bool found = FindSection(lines, sec, header, end);
    if (!key) {
        if (!found) return 1;
        while (FindSection(lines, sec, header, end)) lines.erase(lines.begin() + header, lines.begin() + end);
        return ReplaceNativeFileAtomically(native, Serialise(lines)) ? 1 : 0;
    }
    std::string k = Clean(key);
    if (!value) {
        if (!found) return 1;
        auto before = lines.size();
        for (size_t i = end; i-- > header + 1;) {
            if (lines[i].kind == Kind::kKey && EqualsNoCase(lines[i].name, k)) lines.erase(lines.begin() + i);
        }
        if (lines.size() == before) return 1;
        return ReplaceNativeFileAtomically(native, Serialise(lines)) ? 1 : 0;
    }
    std::string v = Clean(value);
    if (!found) {
        Line h;
        h.text = "[" + sec + "]";
        h.kind = Kind::kSection;
        h.name = sec;
        lines.push_back(h);
        header = lines.size() - 1;
        end = lines.size();
    }
    bool replaced = false;
    for (size_t i = header + 1; i < end; ++i) {
        if (lines[i].kind == Kind::kKey && EqualsNoCase(lines[i].name, k)) {
            lines[i].text = lines[i].name + "=" + v;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        size_t at = end;
        while (at > header + 1 && TrimBlanks(lines[at - 1].text).empty()) --at;
        Line l;
        l.text = k + "=" + v;
        l.kind = Kind::kKey;
        l.name = k;
        lines.insert(lines.begin() + at, l);
    }
    return ReplaceNativeFileAtomically(native, Serialise(lines)) ? 1 : 0;
}

bool IniKeys(const std::string& section, const std::string& file, std::vector<std::string>& keys) {
    std::string native;
    if (!ToNativePath(file, native)) return false;
    std::vector<Line> lines;
    std::lock_guard<std::mutex> lock(FileMutex(native));
    if (!Load(native, lines)) return false;
    keys = KeysOf(lines, section);
    return true;
}

bool IniSections(const std::string& file, std::vector<std::string>& sections) {
    std::string native;
    if (!ToNativePath(file, native)) return false;
    std::vector<Line> lines;
    std::lock_guard<std::mutex> lock(FileMutex(native));
    if (!Load(native, lines)) return false;
    sections = SectionsOf(lines);
    return true;
}

}  // namespace platform
