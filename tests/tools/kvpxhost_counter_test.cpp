/*
 * Sets, fails and removes performance counters with kvPXHost and checks both the tool's listing
 * and the table that platform::ReadCounterTable reads in this process. Each Run passes the test's
 * root as KVPX_HOST_ROOT and captures stdout and stderr together, overwriting the previous output.
 * Usage errors exit 2 and a missing counter exits 1.
 */
#include <string>

#include "platform/perfdata.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

class KvpxHostCounterTest : public HostTest {
  protected:
    int Run(const std::string& args, std::string* out = nullptr) {
        std::string o = root / "stdout.txt";
        // The root is single-quoted so that a temporary path with spaces survives the shell.
        int rc = RunShell("KVPX_HOST_ROOT='" + root.path() + "' " + BuiltProgram("tools/kvpxhost/kvPXHost") +
                          " " + args + " > " + o + " 2>&1");
        if (out) *out = ReadFile(o);
        return rc;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(KvpxHostCounterTest, SetListFailRemove) {
    ASSERT_EQ(Run("counter set '\\Server\\Errors Logon' 42"), 0);
    ASSERT_EQ(Run("counter set '\\Print Queue(_Total)\\Jobs' -3"), 0);
    std::string out;
    ASSERT_EQ(Run("counter list", &out), 0);
    EXPECT_TRUE(Has(out, "\\Server\\Errors Logon\t42\n")) << out;
    EXPECT_TRUE(Has(out, "\\Print Queue(_Total)\\Jobs\t-3\n")) << out;
    // These two counters are listed although this test never set them.
    EXPECT_TRUE(Has(out, "\\Memory\\Available Bytes\t")) << out;
    EXPECT_TRUE(Has(out, "\\Processor(_Total)\\% Processor Time\t")) << out;
    EXPECT_FALSE(Has(out, "collection\tfailing")) << out;

    ASSERT_EQ(Run("counter fail '\\Server\\Errors Logon'"), 0);
    ASSERT_EQ(Run("counter list", &out), 0);
    // A failing counter shows N/A and its own "failing" flag instead of a value.
    EXPECT_TRUE(Has(out, "\\Server\\Errors Logon\tN/A\tfailing\n")) << out;
    ASSERT_EQ(Run("counter fail '\\Server\\Errors Logon' off"), 0);
    ASSERT_EQ(Run("counter fail all"), 0);
    ASSERT_EQ(Run("counter list", &out), 0);
    // With collection failing, the listing opens with "collection\tfailing", and every counter
    // reads N/A without a flag of its own.
    EXPECT_EQ(out.rfind("collection\tfailing\n", 0), 0u) << out;
    EXPECT_TRUE(Has(out, "\\Server\\Errors Logon\tN/A\n")) << out;

    // The service's side sees the same table.
    platform::CounterTableState state;
    ASSERT_TRUE(platform::ReadCounterTable(root.path(), state));
    EXPECT_TRUE(state.collectionFailing);
    // Only the two counters set above are in the table; the built-in ones listed earlier are not
    // stored there.
    ASSERT_EQ(state.counters.size(), 2u);
    ASSERT_EQ(Run("counter fail all off"), 0);

    ASSERT_EQ(Run("counter remove '\\Server\\Errors Logon'"), 0);
    // A second remove of the same counter finds nothing and exits 1.
    EXPECT_EQ(Run("counter remove '\\Server\\Errors Logon'"), 1);
    ASSERT_EQ(Run("counter list", &out), 0);
    EXPECT_FALSE(Has(out, "Errors Logon")) << out;
}

TEST_F(KvpxHostCounterTest, BadUsage) {
    EXPECT_EQ(Run("counter"), 2);
    EXPECT_EQ(Run("counter set '\\Server\\Errors Logon' many"), 2);
    // A path without the leading "\Object\" form, or one that names a machine, is refused as
    // usage.
    EXPECT_EQ(Run("counter set 'Server' 1"), 2);
    EXPECT_EQ(Run("counter set '\\\\FS1\\Server\\Errors Logon' 1"), 2);
    EXPECT_EQ(Run("counter fail"), 2);
    EXPECT_EQ(Run("counter fail all later"), 2);
}

}  // namespace
