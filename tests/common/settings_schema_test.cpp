/*
 * Tests the settings schema: how a pattern matches a value name, how Format fills a numbered name,
 * and that the registry and INI tables keep their own rules (defaults inside their ranges, and no
 * name defined twice under one key).
 */
#include "common/settings_schema.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// %d needs one or more digits and nothing after them ("EMail" and "Disk1x" fail). * takes a
// nonempty name without a backslash. Letter case is ignored, and a % that is not followed by d is
// matched as itself ("%Used").
TEST(SettingsSchemaTest, NamesMatchWithNumbersWildcardsAndAnyLetterCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"EMail%d", "EMail1", true},
        {"EMail%d", "email12", true},
        {"EMail%d", "EMail", false},
        {"EMail%d", "EMailx", false},
        {"Disk%d", "Disk1x", false},
        {"*", "Anything", true},
        {"*", "", false},
        {"Disk Space\\Disk%d", "disk space\\DISK3", true},
        {"Disk Space\\Disk%d", "Disk Space", false},
        {"", "", true},
        {"Services\\*", "Services\\Spooler", true},
        {"Services\\*", "Services\\a\\b", false},
        {"%Used", "%used", true},
        {"%Used", "%Use", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schema::NameMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(SettingsSchemaTest, FormatPutsTheNumberInPlaceOfItsMark) {
    // Format puts the number where %d stands; a name without the mark comes back unchanged
    // (Enabled with 3 stays "Enabled").
    constexpr schema::Value numbered{"Counter%dName", schema::Type::String};
    EXPECT_EQ(numbered.Format(7), "Counter7Name");
    EXPECT_EQ(schema::check::Enabled.Format(3), "Enabled");
}

// The table itself: every default lies in its range, and no key lists a value name twice.
TEST(SettingsSchemaTest, EveryKeyHoldsEachNameOnceWithADefaultInItsRange) {
    auto checkKey = [](const schema::Key& key) {
        // Names are compared in lower case because matching ignores case, so "EMail" and "email"
        // would be the same value.
        std::set<std::string> seen;
        for (const schema::Value* value : key.values) {
            std::string lower;
            for (const char* c = value->name; *c; ++c)
                lower += char(std::tolower(static_cast<unsigned char>(*c)));
            EXPECT_TRUE(seen.insert(lower).second) << key.path << ": " << value->name << " twice";
            EXPECT_LE(value->min, value->max) << key.path << ": " << value->name;
            // Dword and Bool values check defaultNumber against their range. Other types check the
            // length of defaultText against max, unless max is kNoLimit.
            if (value->type == schema::Type::Dword || value->type == schema::Type::Bool) {
                EXPECT_TRUE(value->InRange(value->defaultNumber)) << key.path << ": " << value->name;
            } else if (value->max != schema::kNoLimit) {
                EXPECT_LE(std::string(value->defaultText).size(), value->max)
                    << key.path << ": " << value->name;
            }
        }
    };
    for (const schema::Key& key : schema::RegistryKeys()) checkKey(key);
    for (const schema::Key& key : schema::IniSections()) checkKey(key);
}

// Groups that describe values of one key (CV above all) must not each name the same value.
TEST(SettingsSchemaTest, NoValueIsNamedByTwoGroupsOfOneKey) {
    auto lower = [](std::string text) {
        for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Each table is checked on its own, so a path in the registry and a section of the INI file
    // may share a name.
    for (auto table : {schema::RegistryKeys(), schema::IniSections()}) {
        std::set<std::string> seen;
        std::set<const schema::Value*> values;
        for (const schema::Key& key : table)
            for (const schema::Value* value : key.values) {
                // One value listed by several keys of one group is fine; two definitions of a name are not.
                if (!values.insert(value).second) continue;
                // Distinct value definitions must not give the same lower-cased key path and name,
                // or the lookup of that name would have two answers.
                EXPECT_TRUE(seen.insert(lower(key.path) + "|" + lower(value->name)).second)
                    << key.path << ": " << value->name << " named by two groups";
            }
    }
}

}  // namespace
