/*
 * Implements the shared page-test parts. DumpKey walks a registry key depth first through kvPXREG
 * and turns each value into a "relative|name=value" line. PageTest installs the message-box hook
 * and creates the settings key when it is built. Open wraps one page in the fixture's sheet and
 * opens it through the headless driver. ApplyAndDecline answers the restart question that Apply
 * raises. The hook is cleared in the destructor, which runs after TearDown has closed the sheet.
 */
#include "tests/config/pages/monitor_pages_test_support.h"

#include <cstring>

#include "config/dialogs/kvpx_utl.h"
#include "interfaces/kvPXLog/kvPXLog.h"
#include "interfaces/kvPXREG/kvPXREG.h"

namespace pagestest {

namespace {

// Appends a line for each value of base\relative, then recurses into each subkey. Lines carry
// relative as their prefix, so a value of the key itself starts with "|". A key that cannot be
// opened adds nothing.
void DumpInto(const std::string& base, const std::string& relative, std::vector<std::string>& lines) {
    const std::string path = relative.empty() ? base : base + "\\" + relative;
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) return;
    for (DWORD i = 0;; ++i) {
        char name[260];
        unsigned char data[1024];
        DWORD type = 0, size = sizeof data;
        if (kvPXREG_EnumValue(key, i, name, sizeof name, &type, data, &size) != 0) break;
        std::string line = relative + "|" + name + "=";
        if (type == REG_DWORD && size == 4) {
            // A four-byte DWORD is rebuilt little-endian: the bytes 05 00 00 00 give 5.
            DWORD v = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
            line += std::to_string(v);
        } else {
            // Any other type is quoted up to its first NUL within size, so a string stored with
            // its terminator shows without it.
            line += "'" + std::string(reinterpret_cast<char*>(data), strnlen((char*)data, size)) + "'";
        }
        lines.push_back(line);
    }
    // Subkey names are collected and the key is closed before recursing, so at most one handle is
    // open at any time.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[260];
        if (kvPXREG_EnumKey(key, i, name, sizeof name) != 0) break;
        subkeys.push_back(name);
    }
    kvPXREG_CloseKey(key);
    for (const std::string& sub : subkeys)
        DumpInto(base, relative.empty() ? sub : relative + "\\" + sub, lines);
}

}  // namespace

std::vector<std::string> DumpKey(const std::string& keyPath) {
    std::vector<std::string> lines;
    DumpInto(keyPath, "", lines);
    return lines;
}

PageTest::PageTest() {
    InstallMessageBoxHook();
    // Created up front so every page finds its settings key, even when a test stores nothing.
    kvPXREG_CreateKey(kCV);
}

PageTest::~PageTest() {
    kvPXLog_SetMessageBoxHook(nullptr);
}

void PageTest::TearDown() {
    if (sheet.IsCreated()) sheet.DestroyWindow();
}

void PageTest::Open(CMonitorPage& page) {
    sheet.AddPage(&page);
    driver.Open(sheet);
}

void PageTest::ApplyAndDecline() {
    // The box must be registered before the press, because the question is shown inside Apply.
    driver.ExpectBox(kApplyQuestion, framework::IDNO, kApplyCaption);
    driver.PressApply();
}

std::vector<std::string> PageTest::BoxTexts() const {
    std::vector<std::string> texts;
    // const_cast is needed only because boxes() is reachable through a non-const driver.
    for (const auto& box : const_cast<framework::headless::Driver&>(driver).boxes().Boxes())
        texts.push_back(box.text);
    return texts;
}

}  // namespace pagestest
