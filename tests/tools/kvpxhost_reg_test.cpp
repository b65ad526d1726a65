/*
 * Exercises kvPXHost's reg command: typed set and get, deletion of values and whole keys, a text
 * dump that import reads back, and a check of stored settings against the settings schema. Each
 * test writes to its own host root, and Run can aim at a second root for the round trip between
 * hosts. Names of keys and values match regardless of case, while the dump keeps the case they
 * were first stored with. Usage errors exit 2, and missing values, keys or files exit 1.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "tests/support/testing.h"

namespace {

using kvpxtest::BuiltProgram;
using kvpxtest::HostTest;
using kvpxtest::ReadFile;
using kvpxtest::RunShell;

// The key that most cases write below; it holds spaces, so every use is wrapped in Q.
const std::string kCV = "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion";

class KvpxHostRegTest : public HostTest {
  protected:
    // Runs kvPXHost on the given host root (default: the test's) and returns its exit code; out gets
    // standard output, err standard error.
    int Run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
            const std::string& hostRoot = "") {
        std::string o = root / "stdout.txt", e = root / "stderr.txt";
        // An empty hostRoot selects the test's own root.
        std::string env = "KVPX_HOST_ROOT='" + (hostRoot.empty() ? root.path() : hostRoot) + "' ";
        int rc =
            RunShell(env + BuiltProgram("tools/kvpxhost/kvPXHost") + " " + args + " > " + o + " 2> " + e);
        if (out) *out = ReadFile(o);
        if (err) *err = ReadFile(e);
        return rc;
    }
    // Single quotes keep spaces and backslashes as given; Q only works for strings without a
    // single quote.
    std::string Q(const std::string& s) { return "'" + s + "'"; }
};

TEST_F(KvpxHostRegTest, GetPrintsEachTypeAloneAndFailsWhenMissing) {
    struct Case {
        std::string name, type, data, printed;
    } cases[] = {
        {"HTTPListenPortNo", "dword", "8080", "8080\n"},
        {"Hex", "dword", "0xFFFFFFFF", "4294967295\n"},
        {"DataDirectory", "string", "C:\\KVPX Data", "C:\\KVPX Data\n"},
        {"Data2", "binary", "00A1ff", "00a1ff\n"},
        {"Empty", "binary", "", "\n"},
    };
    // Each value is printed alone: a dword in decimal (0xFFFFFFFF as 4294967295), binary as
    // lower-case hex, and an empty binary as a bare newline.
    for (auto& c : cases) {
        ASSERT_EQ(Run("reg set " + Q(kCV) + " " + c.name + " " + c.type + " " + Q(c.data)), 0) << c.name;
        std::string out;
        EXPECT_EQ(Run("reg get " + Q(kCV) + " " + c.name, &out), 0) << c.name;
        EXPECT_EQ(out, c.printed) << c.name;
    }
    ASSERT_EQ(Run("reg set " + Q(kCV) + " Servers multi FS1 'FS 2'"), 0);
    std::string out, err;
    // The value is asked for as "servers": the name matches regardless of case, and a multi value
    // prints one string per line.
    EXPECT_EQ(Run("reg get " + Q(kCV) + " servers", &out), 0);
    EXPECT_EQ(out, "FS1\nFS 2\n");
    // A missing value exits 1 and writes nothing to stdout.
    EXPECT_EQ(Run("reg get " + Q(kCV) + " Missing", &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Run("reg get 'Software\\Nowhere' Missing", &out), 1);

    // Bad input is a usage error and writes nothing.
    for (std::string bad :
         {"dword 4294967296", "dword -1", "dword 12x", "binary abc", "binary zz", "float 1", "string"}) {
        // Refused in turn: a dword that overflows, a negative or a non-numeric dword, binary with
        // an odd number of digits or non-hex digits, an unknown type, and a string with no data.
        EXPECT_EQ(Run("reg set " + Q(kCV) + " Bad " + bad), 2) << bad;
    }
    // None of the refused sets created the value.
    EXPECT_EQ(Run("reg get " + Q(kCV) + " Bad"), 1);
    EXPECT_EQ(Run("reg"), 2);
    EXPECT_EQ(Run("reg frobnicate"), 2);
}

TEST_F(KvpxHostRegTest, DeleteRemovesAValueOrAWholeKey) {
    ASSERT_EQ(Run("reg set " + Q(kCV + "\\Disk Space\\Disk1") + " Drive string C"), 0);
    ASSERT_EQ(Run("reg set " + Q(kCV) + " Keep dword 1"), 0);
    ASSERT_EQ(Run("reg set " + Q(kCV) + " Gone dword 1"), 0);
    // The value is deleted through an upper-case name; deleting it again exits 1.
    EXPECT_EQ(Run("reg delete " + Q(kCV) + " GONE"), 0);
    EXPECT_EQ(Run("reg delete " + Q(kCV) + " Gone"), 1);
    // Deleting a key takes its subkeys with it, which is why Disk1 is missing from the dump below.
    EXPECT_EQ(Run("reg delete " + Q(kCV + "\\disk space")), 0);
    EXPECT_EQ(Run("reg delete " + Q(kCV + "\\disk space")), 1);
    EXPECT_EQ(Run("reg delete ''"), 2);
    std::string out;
    ASSERT_EQ(Run("reg dump " + Q(kCV), &out), 0);
    // Dumping the key shows it and its one remaining value, with no subkey sections left.
    EXPECT_EQ(out, "[" + kCV + "]\n\"Keep\"=dword:1\n");
}

TEST_F(KvpxHostRegTest, DumpKeepsStoredCaseAndImportRoundTrips) {
    // The dump format: each key is a bracketed line, including empty parent keys, followed by its
    // values as "name"=type:data and a blank line. Backslashes, quotes, newlines, tabs and control
    // bytes in text are escaped; bytes above ASCII stay raw. Multi strings are comma-separated
    // quoted items and may be empty, and the empty name is the key's default value.
    const std::string dump =
        "[Software]\n"
        "\n"
        "[Software\\Holmar]\n"
        "\n"
        "[Software\\Holmar\\Kolvane Pyxon File And Print Monitor]\n"
        "\n"
        "[" +
        kCV +
        "]\n"
        "\"WebSessionLogOn\"=dword:1\n"
        "\"DataDirectory\"=string:\"C:\\\\KVPX \\\"Data\\\"\"\n"
        "\"Path\"=expand:\"%SystemRoot%\\\\x\"\n"
        "\"Text\"=string:\"line1\\nline2\\ttab\\x01\\x7f caf\xc3\xa9\"\n"
        "\"Data2\"=binary:6b0f0000a1200000\n"
        "\"Servers\"=multi:\"FS1\",\"\",\"a,b\"\n"
        "\"NoServers\"=multi:\n"
        "\"\"=string:\"default value\"\n"
        "\"name with = and \\\"quotes\\\"\"=dword:4294967295\n"
        "\n"
        "[" +
        kCV +
        "\\AlertLogging]\n"
        "\n"
        "[" +
        kCV +
        "\\Disk Space]\n"
        "\n"
        "[" +
        kCV +
        "\\Disk Space\\Disk1]\n"
        "\"Drive\"=string:\"C\"\n"
        "\n"
        "[" +
        kCV +
        "\\Disk Space\\disk2]\n"
        "\"Drive\"=string:\"D\"\n";
    // Lines starting with '#' or ';' are skipped by import, because the dump compared below lacks
    // them.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "in.reg", "# seeded by a test\n; another comment\n" + dump));
    std::string out, err;
    // Only what the test imports: without the counter-name table every new registry holds.
    ASSERT_EQ(Run("reg delete 'Software\\Microsoft'", &out, &err), 0) << err;
    ASSERT_EQ(Run("reg import " + Q(root / "in.reg"), &out, &err), 0) << err;
    ASSERT_EQ(Run("reg dump", &out), 0);
    // The dump is identical to the imported text, so every escape, the empty strings and the order
    // of keys survived the round trip.
    EXPECT_EQ(out, dump);

    // Case of names is kept even when later writes use other case.
    ASSERT_EQ(Run("reg set " + Q("SOFTWARE\\HOLMAR\\kolvane pyxon file and print monitor\\currentversion") +
                  " websessionlogon dword 0"),
              0);
    // Dumping a subkey prints it and everything below it, under the stored names.
    ASSERT_EQ(Run("reg dump " +
                      Q("software\\holmar\\KOLVANE PYXON FILE AND PRINT MONITOR\\currentversion\\disk space"),
                  &out),
              0);
    EXPECT_EQ(out, "[" + kCV + "\\Disk Space]\n\n[" + kCV +
                       "\\Disk Space\\Disk1]\n\"Drive\"=string:\"C\"\n\n[" + kCV +
                       "\\Disk Space\\disk2]\n\"Drive\"=string:\"D\"\n");

    // Into another host through standard input: the same dump comes back.
    std::string other = root / "other";
    std::filesystem::create_directories(other);
    std::string first;
    ASSERT_EQ(Run("reg dump", &first), 0);
    ASSERT_TRUE(kvpxtest::WriteFile(root / "first.reg", first));
    // The other host starts without the same default keys, so the two dumps can match.
    ASSERT_EQ(Run("reg delete 'Software\\Microsoft'", &out, &err, other), 0) << err;
    // "-" makes import read standard input.
    ASSERT_EQ(Run("reg import - < " + Q(root / "first.reg"), &out, &err, other), 0) << err;
    ASSERT_EQ(Run("reg dump", &out, nullptr, other), 0);
    EXPECT_EQ(out, first);
    // The root key's own values appear under "[]".
    ASSERT_EQ(Run("reg set '' TopLevel dword 3", nullptr, nullptr, other), 0);
    ASSERT_EQ(Run("reg dump", &out, nullptr, other), 0);
    // The root key's section comes first, ahead of Software.
    EXPECT_EQ(out.rfind("[]\n\"TopLevel\"=dword:3\n\n[Software]\n", 0), 0u) << out;
}

TEST_F(KvpxHostRegTest, ImportWithABadLineWritesNothing) {
    const std::string cases[] = {
        "\"v\"=dword:1\n",             // before any key
        "[K]\n\"v\"=dword:x\n",        // bad number
        "[K]\n\"v\"=string:\"open\n",  // unterminated text
        "[K]\n\"v\"=hex:00\n",         // unknown type
        "[K]\n\"v\"=multi:\"a\",\n",   // dangling comma
        "[K\n",                        // key line without ']'
        "[K\\\\L]\n",                  // empty key name
        "[K]\n\"v\"=binary:0\n",       // odd hex
    };
    for (auto& text : cases) {
        // A good key follows each bad line, so an import that wrote anything before failing would
        // leave Good\a behind.
        ASSERT_TRUE(kvpxtest::WriteFile(root / "bad.reg", text + "[Good]\n\"a\"=dword:1\n"));
        std::string err;
        EXPECT_EQ(Run("reg import " + Q(root / "bad.reg"), nullptr, &err), 1) << text;
        // The error message names the file that failed.
        EXPECT_NE(err.find("bad.reg:"), std::string::npos) << err;
        // The failed import wrote nothing at all, not even the key that came before the bad line.
        EXPECT_EQ(Run("reg get Good a"), 1) << text;
    }
    // A file that does not exist exits 1.
    EXPECT_EQ(Run("reg import " + Q(root / "no-such-file")), 1);
}

// reg check against the settings schema: what an administrator who edits by hand is told.
TEST_F(KvpxHostRegTest, CheckReportsNothingForAHostWithNoSettingsOrOnlyValidOnes) {
    std::string out;
    // A fresh host with no settings passes: exit 0 and no output.
    EXPECT_EQ(Run("reg check", &out), 0);
    EXPECT_EQ(out, "");
    // Home at exactly the schema's maximum length.
    const std::string longest(schema::cv::Home.max, 'h');
    // Several of these sit at the top of the ranges shown in the next test, and one name is given
    // in lower case and is still recognised.
    for (std::string set :
         {"Home string " + Q(longest), std::string("EnableWebReports dword 1"),
          std::string("enableconsolesupport dword 0"), std::string("InitialStartupDelay dword 2678400"),
          std::string("NotifyRunningActions dword 2"),
          std::string("StartMonitoringOn string '25/12/2030 08:30'"), std::string("LogLevel dword 5")})
        ASSERT_EQ(Run("reg set " + Q(kCV) + " " + set), 0) << set;
    // Either string type does for a text.
    ASSERT_TRUE(
        kvpxtest::WriteFile(root / "expand.reg", "[" + kCV + "]\n\"DataDirectory\"=expand:\"D:\\\\data\"\n"));
    // An expand value is accepted where the schema expects text.
    ASSERT_EQ(Run("reg import " + Q(root / "expand.reg")), 0);
    EXPECT_EQ(Run("reg check", &out), 0);
    EXPECT_EQ(out, "");
}

TEST_F(KvpxHostRegTest, CheckListsWrongTypesValuesOutOfRangeAndUnknownNamesOneLineEach) {
    struct Case {
        std::string set;  // NAME TYPE DATA below CV, or a whole key path in quotes with NAME TYPE DATA
        std::string line;
    } cases[] = {
        {"EnableConsoleSupport string 1",
         "wrong type: [" + kCV + "] \"EnableConsoleSupport\" is string, expected dword"},
        {"Home dword 1", "wrong type: [" + kCV + "] \"Home\" is dword, expected string"},
        {"InitialStartupDelay dword 4294967295",
         "out of range: [" + kCV + "] \"InitialStartupDelay\" is 4294967295, expected 0 to 2678400"},
        {"NotifyRunningActions dword 3",
         "out of range: [" + kCV + "] \"NotifyRunningActions\" is 3, expected 0 to 2"},
        {"EnableWebReports dword 5",
         "out of range: [" + kCV + "] \"EnableWebReports\" is 5, expected 0 to 1"},
        {"StartMonitoringOn string " + Q(std::string(100, '1')),
         "out of range: [" + kCV + "] \"StartMonitoringOn\" is 100 characters long, at most 99"},
        // Numbers beyond what the service holds, and a directory named by nothing.
        {"LogLevel dword 4294967295",
         "out of range: [" + kCV + "] \"LogLevel\" is 4294967295, expected 0 to 2147483647"},
        {"MaxStoredMsgs dword 4294967295",
         "out of range: [" + kCV + "] \"MaxStoredMsgs\" is 4294967295, expected 0 to 2147483647"},
        {"WebSessionIPShutdownTimeout dword 4294967295",
         "out of range: [" + kCV +
             "] \"WebSessionIPShutdownTimeout\" is 4294967295, expected 0 to 2147483647"},
        {"DataDirectory string ''",
         "out of range: [" + kCV + "] \"DataDirectory\" is 0 characters long, at least 1"},
        {"NoSuchSetting dword 1", "unknown value: [" + kCV + "] \"NoSuchSetting\""},
    };
    std::string expected;
    // The expected output lists the problems in the order these values are set, one line each.
    for (const Case& c : cases) {
        ASSERT_EQ(Run("reg set " + Q(kCV) + " " + c.set), 0) << c.set;
        expected += c.line + "\n";
    }
    // An unknown key is one line, whatever lies below it.
    ASSERT_EQ(Run("reg set " + Q(kCV + "\\Nowhere\\Deeper") + " Anything dword 1"), 0);
    expected += "unknown key: [" + kCV + "\\Nowhere]\n";
    std::string out;
    // Any problem makes the check exit 1.
    EXPECT_EQ(Run("reg check", &out), 1);
    EXPECT_EQ(out, expected);

    // Mended by hand, the host is clean again.
    for (const Case& c : cases)
        ASSERT_EQ(Run("reg delete " + Q(kCV) + " " + c.set.substr(0, c.set.find(' '))), 0);
    ASSERT_EQ(Run("reg delete " + Q(kCV + "\\Nowhere")), 0);
    EXPECT_EQ(Run("reg check", &out), 0);
    EXPECT_EQ(out, "");
    // Any extra argument is a usage error.
    EXPECT_EQ(Run("reg check extra"), 2);
}

// A contact's alert levels stored as text and a printer interval beyond the longest wait: both are
// reported (the contacts' and the printers' settings live in their own groups of the schema).
TEST_F(KvpxHostRegTest, CheckReportsATextEMailLevelAndAHugePrinterInterval) {
    // These schema lookups decide whether the test applies; it skips when either value is missing
    // from the schema.
    std::vector<const schema::Key*> contacts = schema::FindRegistryKeys("Contacts");
    bool known = false;
    for (const schema::Key* key : contacts) known = known || schema::FindValue(*key, "EMailLevel1");
    bool printerInterval = false;
    for (const schema::Key* key : schema::FindRegistryKeys(""))
        printerInterval = printerInterval || schema::FindValue(*key, "PrinterInterval");
    if (!known || !printerInterval)
        GTEST_SKIP() << "the schema does not hold EMailLevel%d or PrinterInterval";

    ASSERT_EQ(Run("reg set " + Q(kCV + "\\Contacts") + " EMail1 string ops@example.invalid"), 0);
    ASSERT_EQ(Run("reg set " + Q(kCV + "\\Contacts") + " EMailLevel1 string 1023"), 0);
    ASSERT_EQ(Run("reg set " + Q(kCV) + " PrinterInterval dword 4294967295"), 0);
    std::string out;
    EXPECT_EQ(Run("reg check", &out), 1);
    EXPECT_NE(out.find("wrong type: [" + kCV + "\\Contacts] \"EMailLevel1\" is string, expected dword\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("out of range: [" + kCV + "] \"PrinterInterval\" is 4294967295, expected "),
              std::string::npos)
        << out;
    // Exactly two lines appear, so the text EMail1 address raises no problem of its own.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

}  // namespace
