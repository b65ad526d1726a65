// What a page stored that the settings schema does not describe: every value below a key of CV whose key
// or name the schema does not know, whose registry type is not the schema's, or whose text is longer than
// the schema allows. A page that writes through the schema leaves none. (The ranges of the numbers are
// kvPXHost reg check's to judge.)
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/names.h"
#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"

namespace pagestest {

inline void CollectSchemaMisfits(const std::string& pathBelowCv, std::vector<std::string>& misfits) {
    const std::string path = std::string(kCurrentVersionKey) + "\\" + pathBelowCv;
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) return;
    const std::vector<const schema::Key*> keys = schema::FindRegistryKeys(pathBelowCv);
    if (keys.empty()) misfits.push_back(pathBelowCv + ": unknown key");
    for (DWORD i = 0;; ++i) {
        char name[260];
        unsigned char data[1024];
        DWORD type = 0, size = sizeof data;
        if (kvPXREG_EnumValue(key, i, name, sizeof name, &type, data, &size) != 0) break;
        const schema::Value* value = nullptr;
        for (const schema::Key* k : keys)
            if (!value) value = schema::FindValue(*k, name);
        const std::string where = pathBelowCv + "|" + name;
        if (!value) {
            misfits.push_back(where + ": unknown value");
            continue;
        }
        const bool number = value->type == schema::Type::Dword || value->type == schema::Type::Bool;
        const bool fits =
            number ? type == REG_DWORD && size == 4 : value->type == schema::Type::String && type == REG_SZ;
        if (!fits)
            misfits.push_back(where + ": type " + std::to_string(type));
        else if (!number && value->max != schema::kNoLimit &&
                 strnlen(reinterpret_cast<char*>(data), size) > value->max)
            misfits.push_back(where + ": text too long");
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char sub[260];
        if (kvPXREG_EnumKey(key, i, sub, sizeof sub) != 0) break;
        subkeys.push_back(sub);
    }
    kvPXREG_CloseKey(key);
    for (const std::string& sub : subkeys) CollectSchemaMisfits(pathBelowCv + "\\" + sub, misfits);
}

// The misfits of the values the page stored directly in CV (by name) and of the subtrees it stored.
inline std::vector<std::string> SchemaMisfits(const std::vector<const char*>& cvValues,
                                              const std::vector<const char*>& subtrees) {
    std::vector<std::string> misfits;
    const std::vector<const schema::Key*> cv = schema::FindRegistryKeys("");
    for (const char* name : cvValues) {
        const schema::Value* value = nullptr;
        for (const schema::Key* k : cv)
            if (!value) value = schema::FindValue(*k, name);
        DWORD number = 0;
        if (!value)
            misfits.push_back(std::string("|") + name + ": unknown value");
        else if (kvPXREG_ReadDword(kCurrentVersionKey, name, &number, nullptr) != 0)
            misfits.push_back(std::string("|") + name + ": not a number");
    }
    for (const char* subtree : subtrees) CollectSchemaMisfits(subtree, misfits);
    return misfits;
}

}  // namespace pagestest
