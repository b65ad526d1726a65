// The configuration utility's checks of dialog fields and its choice lists, in the parts that need no
// window: the dialog routines (which select the offending field and show the message through the logging
// library) call these with the field's text and report the message they return.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// How much of an edit control's text the checks look at (the control is read into 255 characters).
constexpr size_t kCheckedFieldLength = 254;

// Characters of kvUTL_ValidateChars that ask for the single-quote, hash and exclamation-mark check.
constexpr int kValidateNoQuoteHashBang = -1;
constexpr int kValidateNoQuoteHashBangAlt = -3;

// The check of kvPXUTL_ValidateEntry: 0 with the message "You must enter a valid <field name>" when the
// text (its first 254 characters) is empty or holds blanks only; else 1 and the message is cleared.
int ValidateEntryText(const std::string& text, const std::string& fieldName, std::string& message);

// The check of kvUTL_ValidateChars on the text's first 254 characters. character 32 refuses a blank;
// -1 or -3 refuse a single quote, else a hash, else an exclamation mark; any other character refuses that
// character. Then, with required 1, an empty text is refused with "You must enter a valid <field name>".
// 0 and the message on a refusal; else 1 and the message is cleared.
int ValidateCharsText(const std::string& text, const std::string& fieldName, int character, int required,
                      std::string& message);

// The number of characters LimitDlgItemText lets a control of this buffer size hold: size - 1, and 1 when
// size is below 3.
int TextLimitForSize(int size);

// List index 0 to 9 to its AlertLevel bit: 2^index for 1 to 9; 1 for 0 and for any other value.
uint32_t AlertIndexToBit(int index);
// AlertLevel bit to list index: 1 to 9 for the bits 2 to 512; 0 for 1 and for any other value (a mask of
// several bits gives 0).
int AlertBitToIndex(uint32_t bit);

// The response lists; an item's position is the ActionToTake value stored.
std::span<const char* const> ActionChoices();                    // 0 to 4
std::span<const char* const> ServiceActionChoices();             // 0 to 5
std::span<const char* const> PrinterActionChoices();             // 0 to 10
std::span<const char* const> PrinterAndDocumentActionChoices();  // 0 to 14
// "Alert Level 1" to "Alert Level 10"; index i stands for level i + 1.
std::span<const char* const> AlertLevelChoices();
