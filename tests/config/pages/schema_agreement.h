// What a page wrote, held against the settings schema: every value below the given subtrees of CV (and
// every CV value the schema knows) must be one the schema describes, of its type and within its range.
// A page that writes a name, a type or a number the schema (and so the service's reading and clamping)
// does not expect shows up here.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "interfaces/kvPXREG/kvPXREG.h"

namespace pagestest {

namespace schemaagreement {

inline void CheckValue(const std::string& below, const char* name, DWORD type, const unsigned char* data,
                       DWORD size, bool knownOnly, std::vector<std::string>& faults) {
    const std::string where = below + "|" + name;
    const schema::Value* described = nullptr;
    for (const schema::Key* key : schema::FindRegistryKeys(below))
        if ((described = schema::FindValue(*key, name))) break;
    if (!described) {
        if (!knownOnly) faults.push_back(where + ": not in the schema");
        return;
    }
    const bool number = described->type == schema::Type::Dword || described->type == schema::Type::Bool;
    if (number) {
        if (type != REG_DWORD || size != 4) {
            faults.push_back(where + ": not a DWORD");
            return;
        }
        DWORD v = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
        if (!described->InRange(v)) faults.push_back(where + ": " + std::to_string(v) + " out of range");
        return;
    }
    if (type != REG_SZ) {
        faults.push_back(where + ": not a string");
        return;
    }
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    if (described->max != schema::kNoLimit && length > described->max)
        faults.push_back(where + ": " + std::to_string(length) + " characters, too long");
}

inline void CheckKey(const std::string& cv, const std::string& below, bool knownOnly, bool recurse,
                     std::vector<std::string>& faults) {
    const std::string path = below.empty() ? cv : cv + "\\" + below;
    HKEY key = nullptr;
    if (kvPXREG_OpenKey(path.c_str(), KEY_READ, &key) != 0) return;
    for (DWORD i = 0;; ++i) {
        char name[260];
        unsigned char data[4096];
        DWORD type = 0, size = sizeof data;
        if (kvPXREG_EnumValue(key, i, name, sizeof name, &type, data, &size) != 0) break;
        CheckValue(below, name, type, data, size, knownOnly, faults);
    }
    std::vector<std::string> subkeys;
    for (DWORD i = 0; recurse; ++i) {
        char name[260];
        if (kvPXREG_EnumKey(key, i, name, sizeof name) != 0) break;
        subkeys.push_back(name);
    }
    kvPXREG_CloseKey(key);
    for (const std::string& sub : subkeys) {
        const std::string child = below + "\\" + sub;
        if (schema::FindRegistryKeys(child).empty())
            faults.push_back(child + ": a key the schema does not know");
        else
            CheckKey(cv, child, false, true, faults);
    }
}

}  // namespace schemaagreement

// The faults found below CV (cv: its full path) in the subtrees given, one line each; empty when the
// schema describes all of it.
inline std::vector<std::string> SchemaFaults(const std::string& cv,
                                             const std::vector<std::string>& subtrees) {
    std::vector<std::string> faults;
    // CV itself also holds values of other pages: only those the schema names are checked there.
    schemaagreement::CheckKey(cv, "", true, false, faults);
    for (const std::string& subtree : subtrees) schemaagreement::CheckKey(cv, subtree, false, true, faults);
    return faults;
}

}  // namespace pagestest
