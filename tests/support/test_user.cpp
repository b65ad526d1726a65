#include "tests/support/test_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/testing.h"

namespace kvpxtest {

TestUser::TestUser(const std::string& password) {
    if (geteuid() != 0) {
        reason_ = "making a local user needs root";
        return;
    }
    if (access("/usr/sbin/useradd", X_OK) != 0 && access("/sbin/useradd", X_OK) != 0) {
        reason_ = "useradd is missing";
        return;
    }
    name_ = "kvpxt" + std::to_string(::getpid());
    if (RunShell("useradd -M -s /bin/sh " + name_ + " >/dev/null 2>&1") != 0) {
        reason_ = "useradd failed";
        return;
    }
    created_ = true;
    if (RunShell("echo '" + name_ + ":" + password + "' | chpasswd >/dev/null 2>&1") != 0) {
        reason_ = "chpasswd failed";
        return;
    }
    struct passwd* record = getpwnam(name_.c_str());
    if (!record) {
        reason_ = "the new user cannot be looked up";
        return;
    }
    uid_ = record->pw_uid;
}

TestUser::~TestUser() {
    if (!created_) return;
    // What the user still runs (a batch a test left running) goes first: the next user made may get
    // the same uid, and a look for its processes would find these.
    for (int i = 0; i < 50 && RunShell("pkill -KILL -u " + name_ + " >/dev/null 2>&1") == 0; ++i)
        ::usleep(20000);
    RunShell("userdel -f " + name_ + " >/dev/null 2>&1");
}

bool WriteLogonPamService(const std::string& hostRoot) {
    ::mkdir((hostRoot + "/etc").c_str(), 0755);
    ::mkdir((hostRoot + "/etc/pam.d").c_str(), 0755);
    return WriteFile(hostRoot + "/etc/pam.d/kvpxlogon",
                     "auth required pam_unix.so\naccount required pam_unix.so\n");
}

}  // namespace kvpxtest
