/*
 * Logs local users on by checking a password through PAM and fills a LogonToken from the account
 * record: name, uid, gid, home and supplementary groups. LogonUser needs an effective uid of 0. It
 * looks the account up and makes sure the PAM service file exists under
 * HostPath(kLogonPamDirectory), writing a pam_unix default when it is absent. It then loads libpam
 * once and runs authenticate and account checks through a conversation that answers only password
 * prompts. Each failure returns nullptr with the last error set.
 */
#include "platform/logon.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/errors.h"
#include "platform/hostroot.h"

namespace platform {

namespace {

constexpr const char* kDefaultPamService =
    "# The logon of local users by the monitor's command session.\n"
    "auth     required pam_unix.so\n"
    "account  required pam_unix.so\n";

// The account record of a user; false when there is none.
bool LookUpAccount(const std::string& user, LogonToken& token) {
    // sysconf gives -1 when it has no suggested size, so the buffer then starts at 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd record {};
    struct passwd* found = nullptr;
    for (;;) {
        const int rc = getpwnam_r(user.c_str(), &record, buffer.data(), buffer.size(), &found);
        // ERANGE means the record did not fit: the buffer doubles, 16384 to 32768 and so on, until
        // it reaches 1 MiB; a further ERANGE then counts as no account.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) return false;
        break;
    }
    token.user = record.pw_name;
    token.uid = record.pw_uid;
    token.gid = record.pw_gid;
    token.home = record.pw_dir ? record.pw_dir : "";
    // getgrouplist returns -1 when the array is too small and may raise n to the count it needs.
    // The next try takes that count, or doubles (32, 64, 128…). After eight failures the lookup
    // returns false, so such a user looks like a missing account.
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        token.groups.assign(size_t(count), 0);
        int n = count;
        if (getgrouplist(record.pw_name, record.pw_gid, token.groups.data(), &n) >= 0) {
            token.groups.resize(size_t(n));
            return true;
        }
        count = n > count ? n : count * 2;
    }
    return false;
}

// Answers PAM's password prompt with the password and nothing else.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || !responses) return PAM_CONV_ERR;
    // calloc leaves resp null for the prompts that are skipped; the array and its strings are
    // handed to PAM, which frees them with free.
    auto* answers = static_cast<pam_response*>(calloc(size_t(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    const auto* password = static_cast<const std::string*>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF) continue;  // no other prompt is answered
        answers[i].resp = strdup(password->c_str());
        if (!answers[i].resp) {
            // On a failed strdup the array never reaches PAM, so the copies already made are wiped
            // of the password and freed here.
            for (int j = 0; j < i; ++j) {
                if (answers[j].resp) {
                    explicit_bzero(answers[j].resp, strlen(answers[j].resp));
                    free(answers[j].resp);
                }
            }
            free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// libpam, loaded on the first logon and kept: most processes never log a user on, and the library with
// what it pulls in (audit, capabilities) would otherwise sit in each of them.
struct PamLibrary {
    decltype(&::pam_start_confdir) start = nullptr;
    decltype(&::pam_authenticate) authenticate = nullptr;
    decltype(&::pam_acct_mgmt) acctMgmt = nullptr;
    decltype(&::pam_end) end = nullptr;
    decltype(&::pam_set_item) setItem = nullptr;
};

// Where PAM would sleep after a failed check (the delay that modules such as pam_unix and pam_faildelay ask
// for): the callers slow guessing themselves, by refusing an address's next attempts at once for a while,
// and a sleep here would only hold the calling thread (a web worker) from its other clients.
void SkipFailureDelay(int /*status*/, unsigned /*delayMicroseconds*/, void* /*data*/) {}

const PamLibrary* LoadPam() {
    static std::once_flag once;
    // The handle is opened once; a failed load stays failed for the life of the process, and later
    // logons get nullptr without another dlopen.
    static const PamLibrary* loaded = nullptr;  // never unloaded: its modules may keep state
    std::call_once(once, [] {
        void* handle = ::dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto* pam = new PamLibrary;
        pam->start = reinterpret_cast<decltype(pam->start)>(::dlsym(handle, "pam_start_confdir"));
        pam->authenticate =
            reinterpret_cast<decltype(pam->authenticate)>(::dlsym(handle, "pam_authenticate"));
        pam->acctMgmt = reinterpret_cast<decltype(pam->acctMgmt)>(::dlsym(handle, "pam_acct_mgmt"));
        pam->end = reinterpret_cast<decltype(pam->end)>(::dlsym(handle, "pam_end"));
        pam->setItem = reinterpret_cast<decltype(pam->setItem)>(::dlsym(handle, "pam_set_item"));
        // The library is accepted only if all five symbols resolve; otherwise it is closed again
        // and loaded stays nullptr.
        if (pam->start && pam->authenticate && pam->acctMgmt && pam->end && pam->setItem) {
            loaded = pam;
        } else {
            delete pam;
            ::dlclose(handle);
        }
    });
    return loaded;
}

bool EnsurePamService(const std::string& directory) {
    const std::string file = directory + "/" + kLogonPamService;
    struct stat st {};
    // Any file already there is kept as it is, including one edited by hand; only when stat fails
    // is the default written.
    if (stat(file.c_str(), &st) == 0) return true;
    if (!EnsureHostDir(kLogonPamDirectory)) return false;
    return WriteFileAtomically(file, kDefaultPamService, 0644);
}

}  // namespace

bool MayRunAsOtherUsers() {
    return geteuid() == 0;
}

bool LocalAccountExists(const std::string& user) {
    LogonToken token;
    return !user.empty() && LookUpAccount(user, token);
}

std::unique_ptr<LogonToken> LogonUser(const std::string& user, const std::string& password) {
    try {
        if (!MayRunAsOtherUsers()) {
            SetLastError(kErrorPrivilegeNotHeld);
            return nullptr;
        }
        auto token = std::make_unique<LogonToken>();
        if (user.empty() || !LookUpAccount(user, *token)) {
            SetLastError(kErrorLogonFailure);
            return nullptr;
        }
        const std::string directory = HostPath(kLogonPamDirectory);
        if (!EnsurePamService(directory)) {
            SetLastError(kErrorLogonFailure);
            return nullptr;
        }
        const PamLibrary* library = LoadPam();
        if (!library) {
            SetLastError(kErrorLogonFailure);
            return nullptr;
        }
        // The password reaches Converse through appdata_ptr, which is a plain void*; Converse only
        // reads it.
        struct pam_conv conversation {
            Converse, const_cast<std::string*>(&password)
        };
        pam_handle_t* pam = nullptr;
        int rc =
            library->start(kLogonPamService, token->user.c_str(), &conversation, directory.c_str(), &pam);
        if (rc == PAM_SUCCESS) {
            void (*skip)(int, unsigned, void*) = SkipFailureDelay;
            rc = library->setItem(pam, PAM_FAIL_DELAY, reinterpret_cast<const void*>(skip));
        }
        // PAM_DISALLOW_NULL_AUTHTOK makes the modules refuse an account whose password is empty.
        if (rc == PAM_SUCCESS) rc = library->authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (rc == PAM_SUCCESS) rc = library->acctMgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        // pam_end runs with the last status whenever start produced a handle, on success and on
        // failure alike.
        if (pam) library->end(pam, rc);
        if (rc != PAM_SUCCESS) {
            SetLastError(rc == PAM_BUF_ERR ? kErrorNotEnoughMemory : kErrorLogonFailure);
            return nullptr;
        }
        return token;
    } catch (const std::bad_alloc&) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

std::string LoadUserProfile(const LogonToken& token) {
    struct stat st {};
    // A home of "/home/ann" that is missing or is not a directory gives "/".
    if (!token.home.empty() && stat(token.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return token.home;
    return "/";
}

}  // namespace platform
