/*
 * Checks that every OdbcInstallerLibrary object adds one to the shared load count while it lives
 * and takes it back when destroyed.
 */
#include "common/odbc_installer.h"

#include <gtest/gtest.h>

namespace {

TEST(OdbcInstallerLibrary, LoadsAndFreesArePaired) {
    EXPECT_EQ(OdbcInstallerLibrary::LoadCount(), 0);
    {
        OdbcInstallerLibrary first;
        OdbcInstallerLibrary second;
        EXPECT_EQ(OdbcInstallerLibrary::LoadCount(), 2);
    }
    EXPECT_EQ(OdbcInstallerLibrary::LoadCount(), 0);
}

}  // namespace
