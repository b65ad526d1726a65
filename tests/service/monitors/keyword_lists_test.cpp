/*
 * Tests the keyword helpers and the loading of keyword groups from numbered registry entries.
 * SplitAnds breaks one phrase at its case-insensitive " [AND] " separators into parts.
 * MatchKeywords tests a text against a list in any-entry or all-entries mode. EventTypeMatches
 * decides which event types a setting accepts. LoadKeywordGroup appends one entry's values and
 * both keyword lists to a vector of groups, and warns in the log and the status file when the
 * entry has no first include phrase.
 */
#include "service/monitors/keyword_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/ini.h"
#include "service/core/state.h"
#include "tests/support/testing.h"

namespace {

// Splits one phrase into a fresh entry, checks that SplitAnds reports 1, and returns only the
// parts.
std::vector<std::string> Parts(const char* value) {
    KeywordEntry entry;
    EXPECT_EQ(SplitAnds(value, entry), 1);
    return entry.parts;
}

// Builds one entry per phrase, in the order given; SplitAnds' result is not checked here.
KeywordList List(std::initializer_list<const char*> values) {
    KeywordList list;
    for (const char* v : values) {
        list.emplace_back();
        SplitAnds(v, list.back());
    }
    return list;
}

TEST(KeywordLists, SplitAtAndSeparators) {
    using V = std::vector<std::string>;
    const struct {
        const char* value;
        V parts;
    } cases[] = {
        {"disk full", V{"disk full"}},
        {"error [AND] drive K", V{"error", "drive K"}},
        {"error [and] drive K [AnD] now", V{"error", "drive K", "now"}},
        // One blank before the separator and one after it go with it.
        {"first  [AND]  second", V{"first", " second"}},
        {"a[AND]b", V{"a[AND]b"}},
        {"ends with [AND]", V{"ends with", ""}},
        {"", V{""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Parts(c.value), c.parts);
    }
    std::string longPart(300, 'x');
    // A part longer than kKeywordPartLimit is cut to that many characters: the 300 x's come back
    // as kKeywordPartLimit x's, while the part after the separator stays whole.
    EXPECT_EQ(Parts((longPart + " [AND] y").c_str()), (V{std::string(kKeywordPartLimit, 'x'), "y"}));
}

TEST(KeywordLists, MatchAnyOrAllEntriesIgnoringCaseAndOrder) {
    KeywordList list = List({"disk full", "error [AND] drive K"});
    const struct {
        const char* text;
        int any;
        int all;
    } cases[] = {
        {"The DISK FULL condition", 1, 0}, {"drive K reported an error", 1, 0},  // parts in any order
        {"error on drive D", 0, 0},        {"disk full: error on drive k", 1, 1}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Mode 0 needs any one entry to match, mode 1 needs every entry; an entry matches when
        // each of its parts occurs, case ignored. "disk full: error on drive k" satisfies both
        // entries, so both modes give 1.
        EXPECT_EQ(MatchKeywords(c.text, 0, list), c.any);
        EXPECT_EQ(MatchKeywords(c.text, 1, list), c.all);
    }
    // Parts may overlap; an empty last part matches any non-empty text.
    EXPECT_EQ(MatchKeywords("abc", 1, List({"ab [AND] bc"})), 1);
    EXPECT_EQ(MatchKeywords("anything", 0, List({"anything [AND]"})), 1);
    // An empty list matches nothing in either mode.
    EXPECT_EQ(MatchKeywords("x", 0, KeywordList{}), 0);
    EXPECT_EQ(MatchKeywords("x", 1, KeywordList{}), 0);
    FreeKeywords(list);
    // FreeKeywords leaves the list empty.
    EXPECT_TRUE(list.empty());
}

TEST(KeywordLists, EventTypeMatchesItsPairsOnly) {
    const DWORD types[] = {1, 2, 4, 8, 16};
    const struct {
        DWORD setting;
        int expected[5];
    } cases[] = {
        {1, {1, 0, 0, 1, 0}}, {2, {0, 1, 0, 0, 1}}, {3, {0, 0, 1, 0, 0}},
        {0, {0, 0, 0, 0, 0}}, {4, {0, 0, 0, 0, 0}},
    };
    // Setting 1 accepts types 1 and 8, setting 2 accepts 2 and 16, setting 3 accepts only 4, and
    // settings 0 and 4 accept none.
    for (const auto& c : cases)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(EventTypeMatches(types[i], c.setting), c.expected[i]) << c.setting << " " << types[i];
}

class KeywordGroups : public kvpxtest::HostTest {
  protected:
    // Points the home directory, where the status file is written, and the log file into this
    // test's root, so each check reads only this test's output.
    void SetUp() override {
        ::mkdir((root / "home").c_str(), 0755);
        std::snprintf(g_HomeDirectory, sizeof g_HomeDirectory, "%s", (root / "home").c_str());
        kvPXLog_SetFile((root / "monitor.log").c_str());
    }
    static std::string Entry(int n) { return LogEntryKeyPath(n); }
    static void Set(int n, const char* name, const char* value) {
        ASSERT_EQ(kvPXREG_CreateKey(Entry(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteString(Entry(n).c_str(), name, value), 0);
    }
    static void SetDword(int n, const char* name, DWORD value) {
        ASSERT_EQ(kvPXREG_CreateKey(Entry(n).c_str()), 1);
        ASSERT_EQ(kvPXREG_WriteDword(Entry(n).c_str(), name, value), 0);
    }
    std::string Status(const char* section, const char* key) {
        return platform::IniGetString(section, key, "<none>", root / "home/kvPXConfigStatus_ULV.err");
    }
};

TEST_F(KeywordGroups, LoadsTheValuesAndBothLists) {
    Set(1, "Name", "Disk errors");
    Set(1, "Command", "CMD /c echo");
    Set(1, "EventID", "3001");
    Set(1, "Source", "Disk");
    SetDword(1, "EventType", 2);
    SetDword(1, "And", 1);
    // ActionToTake 2 is read back as RebootOnFailure 1.
    SetDword(1, "ActionToTake", 2);
    SetDword(1, "AlertLevel", 4);
    Set(1, "KeywordInclude1", "disk full");
    Set(1, "KeywordInclude2", "error [AND] drive K");
    // Include entries are read upward from 1 until the first missing number, so KeywordInclude4
    // after the missing 3 is never reached.
    Set(1, "KeywordInclude4", "after a gap");
    Set(1, "KeywordExclude1", "test");
    std::vector<KeywordGroup> groups;
    ASSERT_EQ(
        LoadKeywordGroup(1, KeywordGroupKind::kEventLog, groups, "kvPXEventLog", "AddEventLogKeywordGroup"),
        1);
    ASSERT_EQ(groups.size(), 1u);
    const KeywordGroup& g = groups[0];
    EXPECT_EQ(g.Name, "Disk errors");
    EXPECT_EQ(g.Command, "CMD /c echo");
    EXPECT_EQ(g.EventID, "3001");
    EXPECT_EQ(g.Source, "Disk");
    EXPECT_EQ(g.EventType, 2u);
    EXPECT_EQ(g.And, 1);
    EXPECT_EQ(g.RebootOnFailure, 1);
    EXPECT_EQ(g.AlertLevel, 4u);
    EXPECT_EQ(g.HasKeywords, 1);
    ASSERT_EQ(g.IncludeKeywords.size(), 2u);  // the gap hides entry 4
    EXPECT_EQ(g.IncludeKeywords[1].parts, (std::vector<std::string>{"error", "drive K"}));
    ASSERT_EQ(g.ExcludeKeywords.size(), 1u);

    // A log-file entry reads no event-log values.
    ASSERT_EQ(
        LoadKeywordGroup(1, KeywordGroupKind::kLogFile, groups, "kvPXLogFile", "AddLogFileKeywordGroup"), 1);
    // The second load appends to the same vector, so the log-file group is groups[1].
    EXPECT_TRUE(groups[1].EventID.empty());
    EXPECT_TRUE(groups[1].Source.empty());
    EXPECT_EQ(groups[1].EventType, 0u);
    // A group with include keywords writes no NoKeywordError.
    EXPECT_EQ(Status("EventLogs", "NoKeywordError"), "<none>");
}

TEST_F(KeywordGroups, WithoutAFirstIncludeEntryTheGroupIsKeptButNeverAlerts) {
    Set(2, "Name", "Gappy");
    Set(2, "KeywordInclude2", "present");
    // With no KeywordInclude1 the exclude entries are not read either.
    Set(2, "KeywordExclude1", "never read");
    std::vector<KeywordGroup> groups;
    ASSERT_EQ(
        LoadKeywordGroup(2, KeywordGroupKind::kLogFile, groups, "kvPXLogFile", "AddLogFileKeywordGroup"), 1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].HasKeywords, 0);
    EXPECT_TRUE(groups[0].IncludeKeywords.empty());
    EXPECT_TRUE(groups[0].ExcludeKeywords.empty());
    EXPECT_NE(
        kvpxtest::ReadFile(root / "monitor.log")
            .find("WARN   kvPXLogFile AddLogFileKeywordGroup: There are no keywords defined for the keyword "
                  "group/resource Gappy. The check will be ignored"),
        std::string::npos);
    // A log-file group records the missing keywords under the LogFiles section of the status file.
    EXPECT_EQ(Status("LogFiles", "NoKeywordError"), "1");
}

}  // namespace
