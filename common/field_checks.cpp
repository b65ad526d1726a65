/*
 * Implements the window-free field checks and choice lists. Each validator looks only at the
 * text's first kCheckedFieldLength characters, builds its refusal from shared message pieces, and
 * returns 1 with the message cleared or 0 with the message set. The alert-level functions map list
 * indices to single-bit masks and back. The response lists are fixed-length views into two arrays,
 * so a list position is the stored ActionToTake value and the arrays' order must stay as it is.
 */
#include "common/field_checks.h"

namespace {

// The general responses; the service list adds "Restart the Service" after them.
constexpr const char* kResponses[] = {
    "No Response - Alert Only", "No Response - Log Only", "Reboot the Server", "Run a Command",
    "Run a VBScript",           "Restart the Service",
};
// The printer lists follow the five general responses directly, so their position 5 is "Pause the
// Printer"; the document responses follow the printer ones.
constexpr const char* kPrinterResponses[] = {
    "No Response - Alert Only",
    "No Response - Log Only",
    "Reboot the Server",
    "Run a Command",
    "Run a VBScript",
    "Pause the Printer",
    "Resume the Printer",
    "Set Printer Offline (2000+)",
    "Bring Printer Online (2000+)",
    "Delete all Queued Docs (inc. paused)",
    "Redirect Print Queue",
    "Pause Queued Document",
    "Resume Queued Document",
    "Restart Document Printing",
    "Delete the Queued Document",
};

constexpr const char* kAlertLevels[] = {
    "Alert Level 1", "Alert Level 2", "Alert Level 3", "Alert Level 4", "Alert Level 5",
    "Alert Level 6", "Alert Level 7", "Alert Level 8", "Alert Level 9", "Alert Level 10",
};

// Bounds the bit mapping, not the list: index 9 maps to 1 << 9 = 512, and index 10 or more falls
// back to bit 1, as index 0 does.
constexpr int kAlertLevelCount = 10;

const char kIllegalPrefix[] = " contains one or more illegal characters (e.g. ";
const char kIllegalSuffix[] = "). Please remove these characters before proceeding ...";

// substr stops at the text's end, so shorter texts come back whole; a text of 300 characters gives
// its first 254.
std::string Checked(const std::string& text) {
    return text.substr(0, kCheckedFieldLength);
}

std::string MustEnter(const std::string& fieldName) {
    return "You must enter a valid " + fieldName;
}

std::string Illegal(const std::string& fieldName, const std::string& example) {
    return fieldName + kIllegalPrefix + example + kIllegalSuffix;
}

}  // namespace

int ValidateEntryText(const std::string& text, const std::string& fieldName, std::string& message) {
    // find_first_not_of over an empty or blank-only prefix gives npos, so both "" and "   " ask
    // for an entry; only the space counts as blank, so a tab is an entry.
    if (Checked(text).find_first_not_of(' ') == std::string::npos) {
        message = MustEnter(fieldName);
        return 0;
    }
    message.clear();
    return 1;
}

int ValidateCharsText(const std::string& text, const std::string& fieldName, int character, int required,
                      std::string& message) {
    std::string checked = Checked(text);
    message.clear();
    // Only one class of character is looked for per call; in the quote, hash and bang branch the
    // first match in that order names the message, so "a#'" is reported as a single quote.
    if (character == ' ') {
        if (checked.find(' ') != std::string::npos) message = Illegal(fieldName, "a space");
    } else if (character == kValidateNoQuoteHashBang || character == kValidateNoQuoteHashBangAlt) {
        if (checked.find('\'') != std::string::npos) {
            message = Illegal(fieldName, "a single quote");
        } else if (checked.find('#') != std::string::npos) {
            message = Illegal(fieldName, "a hash");
        } else if (checked.find('!') != std::string::npos) {
            message = Illegal(fieldName, "an exclamation mark");
        }
    } else if (checked.find(static_cast<char>(character)) != std::string::npos) {
        message = Illegal(fieldName, std::string(1, static_cast<char>(character)));
    }
    // The missing-entry check runs only when no illegal character was found, so a refusal names
    // one fault; a blank-only text passes here, unlike in ValidateEntryText.
    if (message.empty() && required == 1 && checked.empty()) message = MustEnter(fieldName);
    return message.empty() ? 1 : 0;
}

int TextLimitForSize(int size) {
    // Example: size 256 gives 255, size 3 gives 2, and sizes 2, 1, 0 or negative all give 1, so
    // the limit never drops below one character.
    return size < 3 ? 1 : size - 1;
}

uint32_t AlertIndexToBit(int index) {
    // Example: index 3 gives 8; index 0, 10 or -1 gives 1, the bit of the first list entry.
    return index >= 1 && index < kAlertLevelCount ? (1u << index) : 1u;
}

int AlertBitToIndex(uint32_t bit) {
    // Starting at 1 leaves bit 1 to the fallback 0, so for indices 0 to 9 this inverts
    // AlertIndexToBit: 512 gives 9, and 6 gives 0.
    for (int index = 1; index < kAlertLevelCount; ++index) {
        if (bit == (1u << index)) return index;
    }
    return 0;
}

// The lists share two arrays and differ only in length: 5 and 6 items of kResponses, and 11 and 15
// items of kPrinterResponses.
std::span<const char* const> ActionChoices() {
    return std::span(kResponses, 5);
}
std::span<const char* const> ServiceActionChoices() {
    return std::span(kResponses, 6);
}
std::span<const char* const> PrinterActionChoices() {
    return std::span(kPrinterResponses, 11);
}
std::span<const char* const> PrinterAndDocumentActionChoices() {
    return std::span(kPrinterResponses, 15);
}
std::span<const char* const> AlertLevelChoices() {
    return std::span(kAlertLevels);
}
