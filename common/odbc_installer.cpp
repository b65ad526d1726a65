#include "common/odbc_installer.h"

namespace {

int g_OdbcInstallerLoads = 0;  // under OdbcInstallerLoadLock

}  // namespace

platform::CriticalSection& OdbcInstallerLoadLock() {
    // Never destroyed: a thread that had to be left running at shut-down may still free its library.
    static platform::CriticalSection& lock = *new platform::CriticalSection;
    return lock;
}

OdbcInstallerLibrary::OdbcInstallerLibrary() {
    platform::CriticalSectionGuard guard(OdbcInstallerLoadLock());
    ++g_OdbcInstallerLoads;
}

OdbcInstallerLibrary::~OdbcInstallerLibrary() {
    platform::CriticalSectionGuard guard(OdbcInstallerLoadLock());
    --g_OdbcInstallerLoads;
}

int OdbcInstallerLibrary::LoadCount() {
    platform::CriticalSectionGuard guard(OdbcInstallerLoadLock());
    return g_OdbcInstallerLoads;
}
