// INI files of any content through the readers and one write.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ini.h"

namespace {

// The input becomes the file's whole content. If the file cannot be opened, nothing is written.
void Write(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = kvpxfuzz::HostRoot() + "/fuzz.ini";
    Write(file, data, size);
    std::vector<std::string> sections;
    platform::IniSections(file, sections);
    char small[16];
    char big[4096];
    // The same read is made twice with section and key null, once into the 4096-byte buffer and
    // once into the 16-byte one.
    platform::IniGetString(nullptr, nullptr, "d", big, sizeof big, file);
    platform::IniGetString(nullptr, nullptr, "d", small, sizeof small, file);
    // "Default" is read whether or not the file has such a section.
    sections.push_back("Default");
    for (const std::string& section : sections) {
        std::vector<std::string> keys;
        platform::IniKeys(section, file, keys);
        platform::IniGetString(section.c_str(), nullptr, "", small, sizeof small, file);
        // "Message" is also read in every section, whether or not that section lists it.
        keys.push_back("Message");
        for (const std::string& key : keys) {
            platform::IniGetString(section, key, "default", file);
            platform::IniGetInt(section, key, 7, file);
            // This read uses a null default and the 16-byte buffer.
            platform::IniGetString(section.c_str(), key.c_str(), nullptr, small, sizeof small, file);
        }
    }
    platform::IniWriteString("Default", "Message", "text", file);
    // front() always exists because "Default" was pushed above. It is the file's first section, or
    // "Default" when IniSections found none.
    platform::IniWriteString(sections.front().c_str(), nullptr, nullptr, file);
    return 0;
}
