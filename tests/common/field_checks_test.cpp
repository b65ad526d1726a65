/*
 * Tests the field checks against tables of cases: the entry-text and character checks with the
 * exact messages they leave, the text limit for a buffer size, the mapping between alert-level
 * indexes and bits, and the fixed choice lists in their stored order. Each check starts from a
 * message of "stale", so an accepted case must be seen to empty it and a refused one to overwrite
 * it.
 */
#include "common/field_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every refusal message is the field name, kIllegal, the named character and kRemove, so the
// expected messages below are built from these two pieces.
const char kIllegal[] = " contains one or more illegal characters (e.g. ";
const char kRemove[] = "). Please remove these characters before proceeding ...";

TEST(FieldChecks, ValidateEntryText) {
    // Only spaces make a text empty: a tab alone passes. Per the last case, a character after the
    // 254th does not make the text valid.
    const std::pair<std::string, bool> cases[] = {
        {"", false}, {"   ", false}, {" x", true}, {"\t", true}, {std::string(254, ' ') + "x", false},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE("[" + text + "]");
        std::string message = "stale";
        EXPECT_EQ(ValidateEntryText(text, "Server Name", message), accepted ? 1 : 0);
        EXPECT_EQ(message, accepted ? "" : "You must enter a valid Server Name");
    }
}

TEST(FieldChecks, ValidateCharsText) {
    // A printable character code names itself in the message, 32 is named "a space", and a
    // negative code stands for a group of characters that is named in a fixed order of priority,
    // not by position in the text.
    struct Case {
        std::string text;
        int character;
        // 1 makes an empty text fail with the "You must enter" message; 0 accepts it, but a
        // forbidden character is still refused.
        int required;
        std::string message;  // empty: accepted
    };
    const std::string field = "File Name";
    const std::string must = "You must enter a valid File Name";
    const Case cases[] = {
        {"log*.txt", '*', 1, field + kIllegal + "*" + kRemove},
        {"", '*', 1, must},
        {"", '*', 0, ""},
        {"log.txt", '*', 1, ""},
        {"C:\\a \"b\"", '"', 1, field + kIllegal + "\"" + kRemove},
        {"a b", 32, 0, field + kIllegal + "a space" + kRemove},
        {"ab", 32, 1, ""},
        {"", 32, 1, must},
        // -1 and -3: a single quote is named before a hash, a hash before an exclamation mark.
        {"a!b#c'd", -1, 1, field + kIllegal + "a single quote" + kRemove},
        {"a!b#c", -3, 1, field + kIllegal + "a hash" + kRemove},
        {"a!b", -1, 0, field + kIllegal + "an exclamation mark" + kRemove},
        {"a b*", -1, 1, ""},
        {"", -3, 1, must},
        // Only the first 254 characters are looked at.
        {std::string(254, 'a') + "*", '*', 1, ""},
        {std::string(253, 'a') + "*", '*', 1, field + kIllegal + "*" + kRemove},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters go into the trace, so the 254-character cases do not flood
        // the output.
        SCOPED_TRACE("[" + c.text.substr(0, 20) + "] " + std::to_string(c.character));
        std::string message = "stale";
        EXPECT_EQ(ValidateCharsText(c.text, field, c.character, c.required, message),
                  c.message.empty() ? 1 : 0);
        EXPECT_EQ(message, c.message);
    }
}

// The size less one for the terminator, but never under 1: 256 gives 255, 3 gives 2, and both 2
// and 0 give 1.
TEST(FieldChecks, TextLimitForSize) {
    EXPECT_EQ(TextLimitForSize(256), 255);
    EXPECT_EQ(TextLimitForSize(3), 2);
    EXPECT_EQ(TextLimitForSize(2), 1);
    EXPECT_EQ(TextLimitForSize(0), 1);
}

// Indexes 0 to 9 map to bit 1 << index and back. An index out of that range gives bit 1, and a
// value that is zero, has two bits (3, 512 | 2) or lies above bit 9 gives index 0.
TEST(AlertLevels, IndexToBitAndBack) {
    for (int index = 0; index < 10; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(AlertIndexToBit(index), 1u << index);
        EXPECT_EQ(AlertBitToIndex(1u << index), index);
    }
    const std::pair<int, uint32_t> odd[] = {{-1, 1}, {10, 1}, {31, 1}, {100, 1}};
    for (auto [index, bit] : odd) EXPECT_EQ(AlertIndexToBit(index), bit) << index;
    const uint32_t notLevels[] = {0, 3, 1024, 0x80000000u, 512 | 2};
    for (uint32_t bit : notLevels) EXPECT_EQ(AlertBitToIndex(bit), 0) << bit;
}

// Copies a list of C strings into strings, so that EXPECT_EQ compares and prints them item by
// item.
std::vector<std::string> Items(std::span<const char* const> list) {
    return {list.begin(), list.end()};
}

// Each list extends the one before: the service list adds one item, the printer list six, the
// document list four more to the printer's (5 + 6 + 4 = 15). Order matters because the comparison
// is item by item.
TEST(ChoiceLists, ResponseListsInStoredOrder) {
    const std::vector<std::string> general = {"No Response - Alert Only", "No Response - Log Only",
                                              "Reboot the Server", "Run a Command", "Run a VBScript"};
    EXPECT_EQ(Items(ActionChoices()), general);

    auto service = general;
    service.push_back("Restart the Service");
    EXPECT_EQ(Items(ServiceActionChoices()), service);

    auto printer = general;
    for (const char* item :
         {"Pause the Printer", "Resume the Printer", "Set Printer Offline (2000+)",
          "Bring Printer Online (2000+)", "Delete all Queued Docs (inc. paused)", "Redirect Print Queue"})
        printer.push_back(item);
    EXPECT_EQ(Items(PrinterActionChoices()), printer);

    auto document = printer;
    for (const char* item : {"Pause Queued Document", "Resume Queued Document", "Restart Document Printing",
                             "Delete the Queued Document"})
        document.push_back(item);
    ASSERT_EQ(document.size(), 15u);
    EXPECT_EQ(Items(PrinterAndDocumentActionChoices()), document);
}

TEST(ChoiceLists, AlertLevelsOneToTen) {
    auto levels = Items(AlertLevelChoices());
    ASSERT_EQ(levels.size(), 10u);
    // Entry i reads "Alert Level " followed by i + 1.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(levels[i], "Alert Level " + std::to_string(i + 1));
}

}  // namespace
