/*
 * Records network messages in a single spool file under the host root instead of delivering them.
 * NetMessageBufferSend escapes the server, recipient and text into one tab-separated line and
 * appends it while holding an exclusive flock. ReadMessageSpoolLines reads the whole file under a
 * shared lock, and ReadMessageSpool splits those lines back into fields. ClearMessageSpool
 * truncates the file under an exclusive lock. LockedSpool ties the descriptor and its lock to a
 * scope, so every return from these functions releases the lock.
 */
#include "platform/messenger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/hostroot.h"
#include "platform/text.h"

namespace platform {
namespace {

std::string SpoolPath() {
    return HostPath("messenger.spool");
}

bool IsFailName(const std::string& name) {
    // Example: with the setting "alice, BOB", the name "bob" matches. Empty entries, such as ",,"
    // or a trailing comma, never match, and an empty setting matches nothing.
    std::string list = HostSetting("messenger_fail_names");
    size_t pos = 0;
    // Looping up to pos == size lets the last entry after the final comma be read too.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string entry = TrimBlanks(list.substr(pos, comma - pos));
        if (!entry.empty() && EqualsNoCase(entry, name)) return true;
        pos = comma + 1;
    }
    return false;
}

// An open, locked spool file; closed (and so unlocked) at the end of the scope.
class LockedSpool {
  public:
    LockedSpool(int flags, int lockKind) {
        // O_NOFOLLOW refuses a symlink at the spool path, and mode 0600 applies only when O_CREAT
        // creates the file. error_ saves errno before close can change it.
        fd_ = ::open(SpoolPath().c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // flock waits until the lock is granted. An interrupted wait is retried; any other failure
        // closes the file and is reported through error().
        while (flock(fd_, lockKind) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~LockedSpool() {
        if (fd_ >= 0) ::close(fd_);
    }
    LockedSpool(const LockedSpool&) = delete;
    LockedSpool& operator=(const LockedSpool&) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// write may accept only part of the buffer, so the loop continues from where it stopped; on
// failure errno is left for the caller.
bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A real backslash is doubled, so a tab becomes the two characters "\" and "t", while a backslash
// followed by t becomes "\\t". UnescapeSpoolField can therefore always tell the two apart.
std::string EscapeSpoolField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeSpoolField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // A backslash at the very end is kept as it is, and an unknown escape such as "\x" yields
        // just "x".
        if (c != '\\' || i + 1 == field.size()) {
            out += c;
            continue;
        }
        char n = field[++i];
        switch (n) {
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            default:
                out += n;  // "\\" and anything unexpected
        }
    }
    return out;
}

uint32_t NetMessageBufferSend(const char* serverName, const char* messageName, const char* /*fromName*/,
                              const char* buffer, uint32_t bufferLength) {
    // A null buffer is accepted only with length zero, which gives an empty text.
    if (!messageName || !*messageName || (!buffer && bufferLength > 0)) {
        SetLastError(kErrorInvalidParameter);
        return kErrorInvalidParameter;
    }
    if (IsFailName(TrimBlanks(messageName))) {
        SetLastError(kNerrNameNotFound);
        return kNerrNameNotFound;
    }
    // The text is taken as exactly bufferLength bytes, so it may hold NULs and need not be
    // NUL-terminated.
    std::string line = EscapeSpoolField(serverName ? serverName : "") + "\t" + EscapeSpoolField(messageName) +
                       "\t" + EscapeSpoolField(std::string(buffer ? buffer : "", bufferLength)) + "\n";
    LockedSpool spool(O_WRONLY | O_APPEND | O_CREAT, LOCK_EX);
    if (spool.fd() < 0) return SetLastErrorFromErrno(spool.error());
    // A line that a full disk cut short is cut off again (the spool is locked, so the end is ours): a
    // reader never finds half a message, and the next one starts a line of its own.
    struct stat st {};
    // The size before the write marks where this line begins, so a partial write can be cut back
    // to it.
    if (::fstat(spool.fd(), &st) != 0) return SetLastErrorFromErrno(errno);
    if (!WriteAll(spool.fd(), line)) {
        // The write's errno is saved before ftruncate can overwrite it, so the write error is the
        // one reported.
        const int err = errno;
        if (::ftruncate(spool.fd(), st.st_size) != 0) {
        }
        return SetLastErrorFromErrno(err);
    }
    return kErrorSuccess;
}

bool ReadMessageSpoolLines(std::vector<std::string>& lines) {
    lines.clear();
    LockedSpool spool(O_RDONLY, LOCK_SH);
    // A missing spool reads as no messages and counts as success; any other open or lock failure
    // returns false.
    if (spool.fd() < 0) return spool.error() == ENOENT;
    std::string content;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(spool.fd(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    // Lines are split at LF. A last line without an LF is still returned, and no empty line
    // follows a final LF.
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string::npos) nl = content.size();
        lines.push_back(content.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return true;
}

bool ReadMessageSpool(std::vector<SpooledMessage>& messages) {
    messages.clear();
    std::vector<std::string> lines;
    if (!ReadMessageSpoolLines(lines)) return false;
    for (const std::string& line : lines) {
        SpooledMessage m;
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
        // Tabs inside fields are always escaped, so the first two raw tabs are the separators.
        if (t2 == std::string::npos) continue;  // not a line of ours
        m.server = UnescapeSpoolField(line.substr(0, t1));
        m.recipient = UnescapeSpoolField(line.substr(t1 + 1, t2 - t1 - 1));
        m.text = UnescapeSpoolField(line.substr(t2 + 1));
        messages.push_back(std::move(m));
    }
    return true;
}

bool ClearMessageSpool() {
    // Without O_TRUNC the file is emptied only after the exclusive lock is held, so clearing waits
    // for readers holding the shared lock. O_CREAT lets clearing a missing spool succeed.
    LockedSpool spool(O_WRONLY | O_CREAT, LOCK_EX);
    if (spool.fd() < 0) return false;
    return ftruncate(spool.fd(), 0) == 0;
}

}  // namespace platform
