/*
 * Tests the kvPXGen counter interface: OpenQuery gives a query handle, counters are added to it by
 * machine, object, counter and instance names, and values are read after CollectData. The platform
 * calls fix a counter's value and make collection fail, so results can be checked against known
 * numbers. A value appears only after a collection, and a rate only after two.
 */
#include "interfaces/kvPXGen/kvPXGen.h"

#include <gtest/gtest.h>

#include "platform/perfdata.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::HostTest;

TEST_F(HostTest, QueryCountersAndHandles) {
    KVGENHANDLE query = 0;
    EXPECT_EQ(kvPXGen_OpenQuery(3, &query), 0);  // only the convention 4 is known
    ASSERT_NE(kvPXGen_OpenQuery(KVPXGEN_VERSION, &query), 0);
    ASSERT_NE(query, 0u);
    // Fixes the value this counter reports, so the first collection must read back 12.
    ASSERT_TRUE(platform::SetTableCounter("\\Server\\Errors Logon", 12));

    KVGENHANDLE logon = 0, cpu = 0, missing = 99;
    EXPECT_EQ(kvPXGen_AddCounter(4, &logon, query, "", "Server", "Errors Logon", "", "", 0), 1);
    EXPECT_EQ(
        kvPXGen_AddCounter(4, &cpu, query, nullptr, "Processor", "% Processor Time", "_Total", nullptr, 0),
        1);
    // An unknown counter, an unknown machine and a handle that is not the query each return 0; the
    // first also resets the out handle to 0.
    EXPECT_EQ(kvPXGen_AddCounter(4, &missing, query, "", "Server", "Files Open", "", "", 0), 0);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(kvPXGen_AddCounter(4, &missing, query, "NOSUCHSERVER", "Server", "Errors Logon", "", "", 0), 0);
    EXPECT_EQ(kvPXGen_AddCounter(4, &missing, query + 1, "", "Server", "Errors Logon", "", "", 0), 0);

    int64_t value = 0;
    EXPECT_EQ(kvPXGen_GetCounterValue(logon, &value), 0);  // nothing collected yet
    ASSERT_NE(kvPXGen_CollectData(4, query), 0);
    ASSERT_EQ(kvPXGen_GetCounterValue(logon, &value), 1);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(kvPXGen_GetCounterValue(cpu, &value), 0);  // a rate: one sample is not enough
    ASSERT_NE(kvPXGen_CollectData(4, query), 0);
    ASSERT_EQ(kvPXGen_GetCounterValue(cpu, &value), 1);
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 100);
    EXPECT_EQ(kvPXGen_GetCounterValue(0, &value), 0);

    ASSERT_TRUE(platform::SetCollectionFailing(true));
    EXPECT_EQ(kvPXGen_CollectData(4, query), 0);
    ASSERT_TRUE(platform::SetCollectionFailing(false));

    kvPXGen_RemoveCounter(logon);
    EXPECT_EQ(kvPXGen_GetCounterValue(logon, &value), 0);
    // CloseQuery takes no handle; after it, both the query and its remaining counters are refused.
    kvPXGen_CloseQuery();
    EXPECT_EQ(kvPXGen_CollectData(4, query), 0);
    EXPECT_EQ(kvPXGen_GetCounterValue(cpu, &value), 0);

    // A new query never reuses an old handle.
    KVGENHANDLE second = 0, again = 0;
    ASSERT_NE(kvPXGen_OpenQuery(4, &second), 0);
    EXPECT_NE(second, query);
    ASSERT_EQ(kvPXGen_AddCounter(4, &again, second, "", "Server", "Errors Logon", "", "", 0), 1);
    EXPECT_NE(again, logon);
    EXPECT_NE(again, cpu);
    kvPXGen_CloseQuery();
}

}  // namespace
