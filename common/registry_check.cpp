/*
 * Walks a stored registry tree under the current-version key and compares it with the settings
 * schema, collecting one text fault per unknown key, unknown value, wrong type or out-of-range
 * value. RegistryFaults opens the key, CheckKey recurses through the subkeys, and CheckValue
 * judges each value against every schema key that matches the path. A store error stops the walk
 * and is added as a single "registry error" fault after the faults already found.
 * QuoteRegistryText escapes value names so that each fault stays on one line.
 */
#include "common/registry_check.h"

#include <algorithm>
#include <string_view>

#include "common/names.h"
#include "common/settings_schema.h"
#include "platform/errors.h"

namespace schema {

using platform::RegistryStore;
using platform::RegKey;
using platform::RegValue;

namespace {

const char kHex[] = "0123456789abcdef";

// A stored type not named here is shown by its number, for example "type 7".
std::string TypeName(platform::RegType type) {
    switch (type) {
        case platform::kRegDword:
            return "dword";
        case platform::kRegString:
            return "string";
        case platform::kRegExpandString:
            return "expand";
        case platform::kRegMultiString:
            return "multi";
        case platform::kRegBinary:
            return "binary";
        default:
            return "type " + std::to_string(type);
    }
}

std::string SchemaTypeName(schema::Type type) {
    switch (type) {
        case schema::Type::Dword:
        case schema::Type::Bool:
            return "dword";
        case schema::Type::String:
            return "string";
        case schema::Type::ExpandString:
            return "expand";
        case schema::Type::MultiString:
            return "multi";
        case schema::Type::Binary:
            return "binary";
    }
    return "?";
}

// Whether the stored type is one the programs read the setting as (a text of either string type).
bool TypeFits(schema::Type expected, platform::RegType stored) {
    // Bool has no stored type of its own and must be stored as a dword.
    switch (expected) {
        case schema::Type::Dword:
        case schema::Type::Bool:
            return stored == platform::kRegDword;
        case schema::Type::String:
        case schema::Type::ExpandString:
            return stored == platform::kRegString || stored == platform::kRegExpandString;
        case schema::Type::MultiString:
            return stored == platform::kRegMultiString;
        case schema::Type::Binary:
            return stored == platform::kRegBinary;
    }
    return false;
}

// The first count components of a path ("a\b\c", 2: "a\b"); the whole path when it has fewer.
std::string LeadingComponents(std::string_view path, size_t count) {
    // Example: for "a\b\c" and count 2, the first find gives 1 and the second starts at 2 and
    // gives 3, so the result is "a\b"; a count of 0 gives "".
    size_t end = 0;
    for (size_t n = 0; n < count; ++n) {
        end = path.find('\\', end ? end + 1 : 0);
        if (end == std::string_view::npos) return std::string(path);
    }
    return std::string(path.substr(0, end));
}

size_t ComponentCount(std::string_view path) {
    // Counts the separators plus one: "a\b" gives 2, and "" gives 0.
    return path.empty() ? 0 : size_t(std::count(path.begin(), path.end(), '\\')) + 1;
}

// A key the schema has no entry for but that holds keys it has (such as "Disk Space" above "Disk%d").
bool LeadsToKnownKey(std::string_view pathBelowCv) {
    const size_t depth = ComponentCount(pathBelowCv);
    for (const schema::Key& key : schema::RegistryKeys()) {
        // Only deeper schema keys can lie below this path; if one's first depth components match
        // the path under NameMatches, the path is accepted as a parent.
        if (ComponentCount(key.path) <= depth) continue;
        if (schema::NameMatches(LeadingComponents(key.path, depth), pathBelowCv)) return true;
    }
    return false;
}

void CheckValue(const std::vector<const schema::Key*>& keys, const std::string& fullPath, const RegValue& v,
                std::vector<std::string>& faults) {
    // The location joins the full stored path and the quoted value name, so faults from different
    // keys stay distinct.
    const std::string where = "[" + fullPath + "] " + QuoteRegistryText(v.name);
    const schema::Value* expected = nullptr;
    bool open = false;
    // Several schema keys can match one path; the first that knows the name decides the type and
    // range, while any matching key with openValues accepts names it does not list.
    for (const schema::Key* key : keys) {
        if (!expected) expected = schema::FindValue(*key, v.name);
        open = open || key->openValues;
    }
    // An unknown name in an open key is no fault, and an unknown name gets no further checks
    // either way.
    if (!expected) {
        if (!open) faults.push_back("unknown value: " + where);
        return;
    }
    if (!TypeFits(expected->type, v.type)) {
        faults.push_back("wrong type: " + where + " is " + TypeName(v.type) + ", expected " +
                         SchemaTypeName(expected->type));
        // A wrong type ends this value's checks, because its content cannot be read as the
        // expected kind.
        return;
    }
    uint32_t number = 0;
    std::string text;
    // A number is checked against min to max; a text is checked against at least min and at most
    // max characters, and kNoLimit leaves the top open. A value read as neither gets no range
    // check.
    if (v.GetDword(number)) {
        if (!expected->InRange(number))
            faults.push_back("out of range: " + where + " is " + std::to_string(number) + ", expected " +
                             std::to_string(expected->min) + " to " + std::to_string(expected->max));
    } else if (v.GetString(text)) {
        if (expected->max != schema::kNoLimit && text.size() > expected->max)
            faults.push_back("out of range: " + where + " is " + std::to_string(text.size()) +
                             " characters long, at most " + std::to_string(expected->max));
        else if (text.size() < expected->min)
            faults.push_back("out of range: " + where + " is " + std::to_string(text.size()) +
                             " characters long, at least " + std::to_string(expected->min));
    }
}

uint32_t CheckKey(RegistryStore& store, RegKey key, const std::string& fullPath,
                  const std::string& pathBelowCv, std::vector<std::string>& faults) {
    std::vector<const schema::Key*> keys = schema::FindRegistryKeys(pathBelowCv);
    // An unknown key is reported once and its values and subkeys are skipped; returning success
    // lets the walk go on with its siblings.
    if (keys.empty() && !LeadsToKnownKey(pathBelowCv)) {
        faults.push_back("unknown key: [" + fullPath + "]");
        return platform::kErrorSuccess;
    }
    std::vector<RegValue> values;
    // A store error ends this key and is passed up through every caller, which stops the whole
    // walk.
    if (uint32_t rc = store.Values(key, values); rc != platform::kErrorSuccess) return rc;
    for (const RegValue& v : values) CheckValue(keys, fullPath, v, faults);
    std::vector<std::string> names;
    if (uint32_t rc = store.SubkeyNames(key, names); rc != platform::kErrorSuccess) return rc;
    for (const std::string& name : names) {
        RegKey child = 0;
        uint32_t rc = store.OpenKey(key, name, child);
        if (rc == platform::kErrorFileNotFound) continue;  // deleted meanwhile by another process
        if (rc != platform::kErrorSuccess) return rc;
        // The schema path carries no CV prefix: at the top, where pathBelowCv is empty, it is the
        // bare name.
        rc = CheckKey(store, child, fullPath + "\\" + name,
                      pathBelowCv.empty() ? name : pathBelowCv + "\\" + name, faults);
        if (rc != platform::kErrorSuccess) return rc;
    }
    return platform::kErrorSuccess;
}

}  // namespace

std::string QuoteRegistryText(const std::string& text) {
    std::string out = "\"";
    // Example: a name holding a tab and the byte 0x01 comes out as \t and \x01 inside the quotes.
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control characters and DEL become \x and two lowercase hex digits; bytes
                // from 0x80 up are copied unchanged.
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

uint32_t CheckRegistryKey(RegistryStore& store, RegKey key, const std::string& fullPath,
                          const std::string& pathBelowCv, std::vector<std::string>& faults) {
    // The entry for callers that already hold an open key together with both of its paths.
    return CheckKey(store, key, fullPath, pathBelowCv, faults);
}

std::vector<std::string> RegistryFaults(const std::string& pathBelowCv) {
    std::vector<std::string> faults;
    auto store = RegistryStore::Local();
    const std::string path = pathBelowCv.empty() ? std::string(kCurrentVersionKey)
                                                 : std::string(kCurrentVersionKey) + "\\" + pathBelowCv;
    RegKey key = 0;
    uint32_t rc = store->OpenKey(platform::kRegRootKey, path, key);
    // A missing key gives an empty list, since nothing is stored to compare.
    if (rc == platform::kErrorFileNotFound) return faults;
    std::string stored;
    // Fault texts name the path that StoredPath returns, not the path that was requested.
    if (rc == platform::kErrorSuccess) rc = store->StoredPath(key, stored);
    if (rc == platform::kErrorSuccess) rc = CheckKey(*store, key, stored, pathBelowCv, faults);
    // A failure to open the key, read its path or finish the walk adds one fault with the code,
    // after the faults already collected.
    if (rc != platform::kErrorSuccess) faults.push_back("registry error " + std::to_string(rc));
    return faults;
}

}  // namespace schema
