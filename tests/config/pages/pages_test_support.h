// Shared parts of the page tests: a host root with the settings key, a headless driver whose failures
// fail the test, shown log messages as boxes, and a readable dump of a registry key's values.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/dialogs/kvpx_utl.h"
#include "config/framework/gtest.h"
#include "interfaces/kvPXREG/kvPXREG.h"
#include "platform/hostroot.h"
#include "service/core/state.h"
#include "tests/support/testing.h"

namespace pagetest {

inline constexpr const char* kRestartQuestion = "must be restarted";
inline constexpr const char* kRestartCaption = "Apply Changes Now";

class PageTest : public kvpxtest::HostTest {
  protected:
    PageTest() {
        platform::SetHostSetting("computer_name", "CFGHOST");
        InstallMessageBoxHook();
        kvPXREG_CreateKey(kCurrentVersionKey);
    }

    // "Name=value" for every value of the key, in the order they were first written: DWORDs as numbers,
    // strings quoted, binary values as their length ("<12 bytes>").
    static std::vector<std::string> Values(const std::string& keyPath) {
        std::vector<std::string> lines;
        HKEY key = nullptr;
        if (kvPXREG_OpenKey(keyPath.c_str(), KEY_READ, &key) != 0) return lines;
        for (DWORD i = 0;; ++i) {
            char name[256];
            unsigned char data[1024];
            DWORD type = 0, size = sizeof data;
            if (kvPXREG_EnumValue(key, i, name, sizeof name, &type, data, &size) != 0) break;
            std::string line = std::string(name) + "=";
            if (type == REG_DWORD) {
                line += std::to_string(data[0] | data[1] << 8 | data[2] << 16 | unsigned(data[3]) << 24);
            } else if (type == REG_SZ) {
                line += "\"" + std::string(reinterpret_cast<char*>(data)) + "\"";
            } else {
                line += "<" + std::to_string(size) + " bytes>";
            }
            lines.push_back(line);
        }
        kvPXREG_CloseKey(key);
        return lines;
    }

    // The stored binary value's bytes as text (to show that no clear text is stored).
    static std::string RawValue(const std::string& keyPath, const char* name) {
        HKEY key = nullptr;
        if (kvPXREG_RawOpenKey(nullptr, keyPath.c_str(), 0, &key) != 0) return "";
        char buffer[kvPXREG_RAW_VALUE_MAX] = {};
        DWORD size = sizeof buffer;
        std::string bytes;
        if (kvPXREG_RawQueryValue(key, name, buffer, &size) == 0) bytes.assign(buffer, size);
        kvPXREG_CloseKey(key);
        return bytes;
    }

    // The server FS2 of the server table, with a settings key; the process is connected to it.
    std::string ConnectRemoteServer() {
        std::string serverRoot = root / "servers/FS2";
        std::filesystem::create_directories(serverRoot);
        EXPECT_TRUE(platform::SetServerRoot("FS2", serverRoot));
        EXPECT_EQ(kvPXREG_ConnectServer("FS2"), 0);
        EXPECT_EQ(kvPXREG_CreateKey(kCurrentVersionKey), 1);
        return serverRoot;
    }

    framework::test::ScopedGTestFailures failures_;
    framework::headless::Driver driver;
};

}  // namespace pagetest
