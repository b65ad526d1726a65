// The logon of a local user, in place of the platform's user logon and profile loading: the user name and
// password are checked through PAM (the service file "kvpxlogon" in the host root's etc/pam.d, written with
// pam_unix when it is missing), and the token is the account as the system knows it: uid, primary gid,
// supplementary groups, home directory. A process started with the token runs with that account's rights
// (platform/process.h, StartProcessAs) and never with the service's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The name of the PAM service and its directory under the host root.
inline constexpr const char* kLogonPamService = "kvpxlogon";
inline constexpr const char* kLogonPamDirectory = "etc/pam.d";

struct LogonToken {
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one included
    std::string home;           // the profile: the home directory ("/" when it is missing)
};

// Checks the password of a local user and gives the user's token. nullptr on failure with
// GetLastError() set: kErrorLogonFailure for an unknown user or a wrong password (or a locked or expired
// account, or when PAM cannot be loaded), kErrorPrivilegeNotHeld when this process may not run programs as
// other users (not root), kErrorNotEnoughMemory. The password is handed to PAM only; it is never kept, logged
// or shown.
std::unique_ptr<LogonToken> LogonUser(const std::string& user, const std::string& password);

// Whether a local account of that name exists (the account look-up of granting rights).
bool LocalAccountExists(const std::string& user);

// The profile of the token: its home directory when it is a directory, else "/".
std::string LoadUserProfile(const LogonToken& token);

// Whether this process may start programs as another user.
bool MayRunAsOtherUsers();

}  // namespace platform
