// A local user made for one test with useradd (removed again at the end) and its password set with
// chpasswd, plus the PAM service file of the logon under the test's host root (pam_unix). Only root can
// do this: Available() says why not otherwise, for GTEST_SKIP.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvpxtest {

class TestUser {
  public:
    explicit TestUser(const std::string& password);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    // "" when the user exists, else the reason it could not be made.
    const std::string& Unavailable() const { return reason_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }

  private:
    std::string name_;
    std::string reason_;
    uid_t uid_ = 0;
    bool created_ = false;
};

// Writes <root>/etc/pam.d/kvpxlogon with pam_unix for auth and account; false on failure.
bool WriteLogonPamService(const std::string& hostRoot);

}  // namespace kvpxtest
