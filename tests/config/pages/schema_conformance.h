// What a page wrote, held against the settings schema: every value of the key is one the schema names
// for that key, of its type and within its range, so that the service reads it as the page meant it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/names.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"

namespace pagetest {

// pathBelowCv: the key's path below CV, e.g. "Contacts".
inline void ExpectValuesKnownToTheSchema(const std::string& pathBelowCv) {
    const auto keys = schema::FindRegistryKeys(pathBelowCv);
    ASSERT_FALSE(keys.empty()) << pathBelowCv;
    HKEY key = nullptr;
    ASSERT_EQ(kvPXREG_OpenKey((std::string(kCurrentVersionKey) + "\\" + pathBelowCv).c_str(), KEY_READ, &key),
              0);
    int seen = 0;
    for (DWORD i = 0;; ++i) {
        char name[256];
        unsigned char data[1024] = {};
        DWORD type = 0, size = sizeof data;
        if (kvPXREG_EnumValue(key, i, name, sizeof name, &type, data, &size) != 0) break;
        ++seen;
        const schema::Value* value = nullptr;
        for (const schema::Key* k : keys)
            if (!value) value = schema::FindValue(*k, name);
        if (!value) {
            ADD_FAILURE() << pathBelowCv << "\\" << name << ": not in the schema";
            continue;
        }
        switch (value->type) {
            case schema::Type::Dword:
            case schema::Type::Bool: {
                ASSERT_EQ(type, REG_DWORD) << name;
                DWORD number = data[0] | data[1] << 8 | data[2] << 16 | DWORD(data[3]) << 24;
                EXPECT_TRUE(value->InRange(number)) << name << "=" << number;
                break;
            }
            case schema::Type::String:
                ASSERT_EQ(type, REG_SZ) << name;
                EXPECT_LE(std::strlen(reinterpret_cast<char*>(data)), value->max) << name;
                break;
            default:
                EXPECT_EQ(type, REG_BINARY) << name;
        }
    }
    kvPXREG_CloseKey(key);
    EXPECT_GT(seen, 0) << pathBelowCv;
}

}  // namespace pagetest
