// The ODBC installer library that the monitor threads and the web server thread hold while they run.
#pragma once

#include "platform/sync.h"

// The lock under which the library is loaded and freed (the service's g_LibraryLoadLock is this lock).
platform::CriticalSection& OdbcInstallerLoadLock();

// Nothing is loaded on this platform: the load is counted under OdbcInstallerLoadLock so that loads and
// frees stay paired, and freed when the object ends (every way the thread ends).
class OdbcInstallerLibrary {
  public:
    OdbcInstallerLibrary();
    ~OdbcInstallerLibrary();
    OdbcInstallerLibrary(const OdbcInstallerLibrary&) = delete;
    OdbcInstallerLibrary& operator=(const OdbcInstallerLibrary&) = delete;
    // Libraries held now by all threads.
    static int LoadCount();
};
