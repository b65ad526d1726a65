#include "service/alerting/placeholders.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/hostroot.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/alerting/alert_time.h"
#include "service/core/text_helpers.h"

namespace {

constexpr const char* kEngineModule = "kvPXAlertEngine";
constexpr const char* kNotificationModule = "kvPXAlertNotification";

// A template line is read in pieces of at most this many characters.
constexpr int kTemplateSegmentLength = 258;
// At most this many characters of the count of <$$ERROR,n> are read.
constexpr size_t kErrorCountDigits = 49;

// What a placeholder stands for.
enum class Field {
    kServer,
    kInfo1,
    kInfo2,
    kInfo3,
    kErrorPart,  // <$$ERROR,n>, file form only
    kMessage,
    kTitle,
    kTimeLogged,
    kTimeLoggedMdy,
    kSource,
    kTimeNow,
    kTimeNowMdy,
    kOsName,
    kServicePack,
    kAlertLevel,
};

struct Placeholder {
    std::string_view name;  // with its ">" (but for <$$ERROR, whose count follows)
    Field field;
};

// The placeholders of every alert, tried before those of the alert's ErrorType.
constexpr Placeholder kGeneralPlaceholders[] = {
    {"<$$SERVER>", Field::kServer},
    {"<$$INFO>", Field::kInfo1},
    {"<$$INFO1>", Field::kInfo1},
    {"<$$INFO2>", Field::kInfo2},
    {"<$$INFO3>", Field::kInfo3},
    {"<$$ERROR,", Field::kErrorPart},
    {"<$$ERROR>", Field::kMessage},
    {"<$$TEST>", Field::kTitle},
    {"<$$TITLE>", Field::kTitle},
    {"<$$TIMELOGGED>", Field::kTimeLogged},
    {"<$$TIMELOGGED-MDY>", Field::kTimeLoggedMdy},
    {"<$$SOURCE>", Field::kSource},
    {"<$$TIMENOW>", Field::kTimeNow},
    {"<$$TIMENOW-MDY>", Field::kTimeNowMdy},
    {"<$$OSNAME>", Field::kOsName},
    {"<$$SERVICEPACK>", Field::kServicePack},
    {"<$$ALERTLEVEL>", Field::kAlertLevel},
};

struct TypedPlaceholder {
    int errorType;
    std::string_view name;
    Field field;
};

// ErrorType: 1 disk space, 2 file, service and printer checks, 4 event logs and log files, 8 performance.
constexpr TypedPlaceholder kTypedPlaceholders[] = {
    {1, "<$$DRIVE>", Field::kInfo1},
    {1, "<$$REQDISKSPACE>", Field::kInfo2},
    {1, "<$$AVAILDISKSPACE>", Field::kInfo3},

    {2, "<$$SERVICE>", Field::kInfo1},
    {2, "<$$PROCESSNAME>", Field::kInfo1},
    {2, "<$$FILENAME>", Field::kInfo1},
    {2, "<$$PRINTER>", Field::kInfo1},
    {2, "<$$SQLCONNECTIONNAME>", Field::kInfo1},
    {2, "<$$SQLBLOCKEDPID>", Field::kInfo1},
    {2, "<$$SQLLONGRUNNINGQUERY>", Field::kInfo1},
    {2, "<$$EMAIL>", Field::kInfo1},
    {2, "<$$URL>", Field::kInfo1},
    {2, "<$$FTPCHECK>", Field::kInfo1},
    {2, "<$$PORTNO>", Field::kInfo1},
    {2, "<$$CHANGEDFILES>", Field::kInfo2},
    {2, "<$$DOCUMENT>", Field::kInfo2},
    {2, "<$$PRINTQUEUELENGTH>", Field::kInfo2},
    {2, "<$$SQLQUERYNAME>", Field::kInfo2},
    {2, "<$$SQLBLOCKINGPID>", Field::kInfo2},
    {2, "<$$SQLLONGRUNNINGTIME>", Field::kInfo2},
    {2, "<$$HTTPSVR>", Field::kInfo2},
    {2, "<$$FTPSVR>", Field::kInfo2},
    {2, "<$$PORTSVR>", Field::kInfo2},
    {2, "<$$PRINTSIZE>", Field::kInfo3},
    {2, "<$$PRINTPAGES>", Field::kInfo3},
    {2, "<$$SQLLONGRUNNINGHOST>", Field::kInfo3},

    {4, "<$$EVENTLOG>", Field::kInfo1},
    {4, "<$$LOGFILE>", Field::kInfo1},
    {4, "<$$FILEPATH>", Field::kInfo2},
    {4, "<$$EVENTLOGCHECK>", Field::kInfo3},
    {4, "<$$LOGFILECHECK>", Field::kInfo3},

    {8, "<$$PERFNAME>", Field::kInfo1},
    {8, "<$$PERFTHRESHOLD>", Field::kInfo2},
    {8, "<$$PERFVALUE>", Field::kInfo3},
};

using platform::StartsWithNoCase;

size_t PlaceholderLengthIn(std::string_view text) {
    if (text.substr(0, 3) != "<$$") return 0;
    size_t close = text.find('>', 3);
    return close == std::string_view::npos ? 0 : close + 1;
}

// One walk over a template: the form's fixed inputs and the output built so far.
class Substitution {
  public:
    Substitution(int errorType, const AlertDetails& details, ValueEscaping escaping, int dateFormat,
                 bool fileForm, std::string& out)
        : errorType_(errorType),
          details_(details),
          escaping_(escaping),
          dateFormat_(dateFormat),
          fileForm_(fileForm),
          out_(out) {}

    // Walks the text (a segment of a template file, or the whole template text) into the output.
    void Walk(std::string_view text) {
        size_t pos = 0;
        while (pos < text.size()) {
            // Every placeholder begins with "<": the text up to the next one is copied as it stands.
            if (text[pos] != '<') {
                const size_t next = std::min(text.find('<', pos), text.size());
                out_.append(text.substr(pos, next - pos));
                pos = next;
                continue;
            }
            bool matched = false;
            if (size_t n = MatchGeneral(text.substr(pos)); n > 0) {
                pos += n;
                matched = true;
            }
            // Two placeholders side by side both give their values in one step.
            if (pos < text.size()) {
                if (size_t n = MatchTyped(text.substr(pos)); n > 0) {
                    pos += n;
                    matched = true;
                }
            }
            if (matched) continue;
            if (size_t n = PlaceholderLengthIn(text.substr(pos)); n > 0) {
                Insert(kNotDefinedText);
                pos += n;
            } else {
                out_.push_back(text[pos]);
                ++pos;
            }
        }
    }

  private:
    // The output only grows at its end: what the escaping read of it is read once.
    void Insert(std::string_view value) { out_ += EscapeInsertedValue(value, escaping_, out_, scan_); }

    size_t MatchGeneral(std::string_view text) {
        for (const Placeholder& p : kGeneralPlaceholders) {
            if (!StartsWithNoCase(text, p.name)) continue;
            if (p.field == Field::kErrorPart) {
                if (!fileForm_) continue;  // the string form knows no count: "[not defined]"
                return InsertErrorPart(text);
            }
            InsertField(p.field);
            return p.name.size();
        }
        return 0;
    }

    size_t MatchTyped(std::string_view text) {
        for (const TypedPlaceholder& p : kTypedPlaceholders) {
            if (p.errorType == errorType_ && StartsWithNoCase(text, p.name)) {
                InsertField(p.field);
                return p.name.size();
            }
        }
        return 0;
    }

    // <$$ERROR,n>: blanks after the comma are skipped; the count runs to the next ">" or the end of the
    // text. Returns the length of the placeholder.
    size_t InsertErrorPart(std::string_view text) {
        size_t pos = std::strlen("<$$ERROR,");
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t close = text.find('>', pos);
        size_t end = close == std::string_view::npos ? text.size() : close;
        std::string count(text.substr(pos, std::min(end - pos, kErrorCountDigits)));
        long n = std::strtol(count.c_str(), nullptr, 10);
        const std::string& message = details_.message;
        if (n >= 1 && static_cast<size_t>(n) < message.size()) {
            Insert(std::string_view(message).substr(0, static_cast<size_t>(n)));
        } else {
            Insert(message);
        }
        return close == std::string_view::npos ? text.size() : close + 1;
    }

    // The time with day and month swapped when the stored order is day first.
    std::string MonthFirst(const std::string& time) const {
        if (dateFormat_ == kDateFormatMonthFirst) return time;
        char swapped[kAlertDetailTimeSize] = {};
        return SwapDateOrder(swapped, sizeof swapped, time.c_str());
    }

    void InsertField(Field field) {
        switch (field) {
            case Field::kServer:
                if (computerName_.empty()) computerName_ = platform::ComputerName();
                Insert(computerName_);
                break;
            case Field::kInfo1:
                Insert(details_.info1);
                break;
            case Field::kInfo2:
                Insert(details_.info2);
                break;
            case Field::kInfo3:
                Insert(details_.info3);
                break;
            case Field::kMessage:
                Insert(details_.message);
                break;
            case Field::kTitle:
                Insert(details_.title);
                break;
            case Field::kTimeLogged:
                Insert(details_.timeLogged);
                break;
            case Field::kTimeLoggedMdy:
                Insert(MonthFirst(details_.timeLogged));
                break;
            case Field::kSource:
                Insert(details_.source);
                break;
            case Field::kTimeNow:
                Insert(details_.timeNow);
                break;
            case Field::kTimeNowMdy:
                Insert(MonthFirst(details_.timeNow));
                break;
            case Field::kOsName:
                Insert(details_.osName);
                break;
            case Field::kServicePack:
                Insert(details_.servicePack);
                break;
            case Field::kAlertLevel:
                Insert(std::to_string(details_.levelNumber));
                break;
            case Field::kErrorPart:
                break;  // handled by InsertErrorPart
        }
    }

    int errorType_;
    const AlertDetails& details_;
    ValueEscaping escaping_;
    int dateFormat_;
    bool fileForm_;
    std::string& out_;
    EscapingScan scan_;
    std::string computerName_;
};

// The missing-template error is logged as an error once per process, later only in detail.
std::atomic<bool> g_missingTemplateLogged{false};

std::string WithoutOuterQuotes(const char* path) {
    std::string_view p(path);
    if (!p.empty() && p.front() == '"') p.remove_prefix(1);
    if (!p.empty() && p.back() == '"') p.remove_suffix(1);
    return std::string(p);
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FILE* OpenWindowsPath(const std::string& path, const char* mode) {
    std::string native;
    if (!platform::ToNativePath(path, native)) return nullptr;
    return std::fopen(native.c_str(), mode);
}

}  // namespace

int GetPlaceholderLength(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<int>(PlaceholderLengthIn(text));
}

namespace {

// Script files edited on the administrator's side end their lines in CR LF; /bin/sh would take the CR as
// part of the line's last word (a redirection to "out\r"), so a shell script's lines end in LF alone.
void DropCarriageReturnAtLineEnd(char* segment, FILE* input) {
    size_t n = std::strlen(segment);
    if (n >= 2 && segment[n - 2] == '\r' && segment[n - 1] == '\n') {
        segment[n - 2] = '\n';
        segment[n - 1] = '\0';
    } else if (n >= 1 && segment[n - 1] == '\r') {
        int next = std::fgetc(input);
        if (next == '\n')
            segment[n - 1] = '\n';
        else if (next != EOF)
            std::ungetc(next, input);
    }
}

}  // namespace

int SubstituteParams(int ErrorType, const char* templatePath, const char* outputPath,
                     const AlertDetails& details, ValueEscaping escaping, bool* outputFailed) {
    static const int dateFormat = ReadDateFormat();
    if (outputFailed != nullptr) *outputFailed = false;
    std::string templateFile = WithoutOuterQuotes(templatePath != nullptr ? templatePath : "");
    std::string outputFile = outputPath != nullptr ? outputPath : "";

    FilePtr input(OpenWindowsPath(templateFile, "re"));
    if (!input) {
        int level = g_missingTemplateLogged.exchange(true) ? KVPXLOG_DETAIL : KVPXLOG_ERROR;
        kvPXLog_Write(level, 0, 0, kEngineModule, "SubstituteParams", "sss",
                      "Unable to open the Alert Engine script file ", templateFile.c_str(),
                      ". Please check this file exists and is accessible to the Pyxon Monitor");
        return 0;
    }
    FilePtr output(OpenWindowsPath(outputFile, "we"));
    if (!output) {
        if (outputFailed != nullptr) *outputFailed = true;
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kEngineModule, "SubstituteParams", "sss",
                      "Unable to create the Alert Engine script file ", outputFile.c_str(),
                      ". The file cannot be craeted/opened");
        return 0;
    }

    // The whole output is kept: the shell modes read their quoting context from everything before the
    // insertion point, also across lines.
    std::string out;
    size_t written = 0;
    bool writeFailed = false;
    Substitution substitution(ErrorType, details, escaping, dateFormat, true, out);
    char segment[kTemplateSegmentLength + 1];
    try {
        while (std::fgets(segment, sizeof segment, input.get()) != nullptr) {
            if (escaping == ValueEscaping::kShellScript) DropCarriageReturnAtLineEnd(segment, input.get());
            substitution.Walk(segment);
            if (std::fwrite(out.data() + written, 1, out.size() - written, output.get()) !=
                out.size() - written) {
                writeFailed = true;
                break;
            }
            written = out.size();
        }
    } catch (const std::bad_alloc&) {
        writeFailed = true;
    }
    const bool outputWritten = !writeFailed;
    if (std::ferror(input.get())) writeFailed = true;
    const bool closed = std::fclose(output.release()) == 0;
    if (!closed) writeFailed = true;
    if (writeFailed && outputFailed != nullptr) *outputFailed = !outputWritten || !closed;
    if (writeFailed) {
        // A half-written script must not be run as if it were complete.
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kEngineModule, "SubstituteParams", "ss",
                      "Unable to write the Alert Engine script file ", outputFile.c_str());
        return 0;
    }
    return 1;
}

int SubstituteParamsForString_Dynamic(int ErrorType, const char* templateText, std::string& result,
                                      const AlertDetails& details, ValueEscaping escaping) {
    static const int dateFormat = ReadDateFormat();
    result.clear();
    if (templateText == nullptr) return 0;
    try {
        std::string out;
        Substitution substitution(ErrorType, details, escaping, dateFormat, false, out);
        substitution.Walk(templateText);
        result = std::move(out);
        return 1;
    } catch (const std::bad_alloc&) {
        result.clear();
        result.shrink_to_fit();
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kNotificationModule, "SubstituteParamsForString_Dynamic", "s",
                      "Insufficient memory available to allocate message string");
        return 0;
    }
}
