// kvPXHost reg: reads and writes the host's registry (the local host root's registry.db).
//
//   reg get KEY NAME                      prints the value alone (exit 1 when it is missing)
//   reg set KEY NAME TYPE DATA...         creates KEY when needed; TYPE is dword (decimal or 0x hex),
//                                         string, binary (hex digits, may be empty) or multi (one
//                                         argument per string, none for an empty list)
//   reg delete KEY [NAME]                 deletes the value NAME, or KEY with everything below it
//   reg dump [KEY]                        writes KEY (default: the whole registry) and its subtree
//   reg import FILE                       sets what a dump holds ("-": standard input)
//   reg check                             compares the monitor's settings (the subtree of CV) with the
//                                         settings schema (common/settings_schema.h)
//
// KEY is a path below HKEY_LOCAL_MACHINE, e.g.
// "Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion"; "" names HKEY_LOCAL_MACHINE.
// "get" prints a DWORD in decimal, a string as it is, binary as lower-case hex and a multi-string one
// string per line.
//
// Dump format (text, one item per line; import reads the same):
//   [Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion]
//   "HTTPListenPortNo"=dword:80
//   "DataDirectory"=string:"C:\\KVPX\\Data"
//   "Path"=expand:"%SystemRoot%\\system32"
//   "Data2"=binary:6b0f0000a1200000
//   "Servers"=multi:"FS1","FS2"
//   ""=string:"the key's default value"
// - "[PATH]" starts a key, given by its full path with the names as stored; every key of the subtree
//   has its own line, in depth-first order with subkeys in case-insensitive name order, so empty keys
//   survive a round trip. HKEY_LOCAL_MACHINE itself appears as "[]" only when it holds values.
// - Each value line follows its key: "NAME"=TYPE:DATA in the order the values were first written.
//   Names and texts are quoted; inside quotes \\ is a backslash, \" a quote, \n \r \t the control
//   characters and \xHH any other byte below 0x20 or 0x7f; other bytes stand as they are.
//   Types: dword (decimal; import also takes 0x hex), string, expand, binary (hex digits, two per
//   byte), multi (quoted texts separated by commas, nothing for an empty list).
// - Blank lines and lines starting with '#' or ';' are ignored. Spaces around '=' are allowed.
// import checks the whole input first and writes nothing when a line is wrong (exit 1, with the line
// number); keys are created as needed and existing values are replaced, nothing is deleted.
//
// check walks CV and prints one line for each fault, keys in depth-first order like a dump:
//   wrong type: [KEY] "NAME" is string, expected dword
//   out of range: [KEY] "NAME" is 4294967295, expected 0 to 2678400
//   out of range: [KEY] "NAME" is 300 characters long, at most 259
//   unknown value: [KEY] "NAME"                  (not in a key whose value names are data)
//   unknown key: [KEY]                           (its subtree is not looked at)
// It exits 0 when it printed nothing, 1 otherwise.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/names.h"
#include "common/registry_check.h"
#include "common/settings_schema.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "tools/kvpxhost/command.h"

namespace kvpxhost {
namespace {

using platform::RegistryStore;
using platform::RegKey;
using platform::RegValue;

std::string ErrorMessage(uint32_t code) {
    std::string text = platform::ErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

const char kHex[] = "0123456789abcdef";

std::string ToHex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    bytes = std::move(out);
    return true;
}

bool ParseDword(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    int base = 10;
    size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        int d = base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (d < 0) return false;
        v = v * base + static_cast<uint64_t>(d);
        if (v > 0xffffffffULL) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

std::string Quote(const std::string& text) {
    return schema::QuoteRegistryText(text);
}

// Reads a quoted text at line[pos]; pos ends after the closing quote.
bool Unquote(const std::string& line, size_t& pos, std::string& text) {
    if (pos >= line.size() || line[pos] != '"') return false;
    std::string out;
    for (size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            pos = i + 1;
            text = std::move(out);
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= line.size()) return false;
        switch (line[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case '"':
                out.push_back('"');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x': {
                if (i + 2 >= line.size()) return false;
                int hi = HexDigit(line[i + 1]), lo = HexDigit(line[i + 2]);
                if (hi < 0 || lo < 0) return false;
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

std::string FormatValue(const RegValue& v) {
    std::string line = Quote(v.name) + "=";
    uint32_t number = 0;
    std::string text;
    std::vector<std::string> strings;
    switch (v.type) {
        case platform::kRegDword:
            v.GetDword(number);
            return line + "dword:" + std::to_string(number);
        case platform::kRegString:
            return line + "string:" + Quote(v.data);
        case platform::kRegExpandString:
            return line + "expand:" + Quote(v.data);
        case platform::kRegMultiString: {
            v.GetMulti(strings);
            line += "multi:";
            for (size_t i = 0; i < strings.size(); ++i) line += (i ? "," : "") + Quote(strings[i]);
            return line;
        }
        default:
            return line + "binary:" + ToHex(v.data);
    }
}

// Parses one value line; false with a reason.
bool ParseValueLine(const std::string& line, RegValue& value, std::string& why) {
    auto bad = [&why](const std::string& reason) {
        why = reason;
        return false;
    };
    size_t pos = 0;
    std::string name;
    if (!Unquote(line, pos, name)) return bad("expected a quoted value name");
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') return bad("expected '=' after the value name");
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t colon = line.find(':', pos);
    if (colon == std::string::npos) return bad("expected TYPE:DATA");
    std::string type = line.substr(pos, colon - pos);
    std::string rest = line.substr(colon + 1);
    if (type == "dword") {
        uint32_t number = 0;
        if (!ParseDword(rest, number)) return bad("bad dword");
        value = RegValue::Dword(number);
    } else if (type == "string" || type == "expand") {
        size_t p = 0;
        std::string text;
        if (!Unquote(rest, p, text) || p != rest.size()) return bad("bad quoted text");
        value = RegValue::String(text, type == "expand" ? platform::kRegExpandString : platform::kRegString);
    } else if (type == "binary") {
        std::string bytes;
        if (!FromHex(rest, bytes)) return bad("bad hex data");
        value = RegValue::Binary(bytes);
    } else if (type == "multi") {
        std::vector<std::string> strings;
        size_t p = 0;
        while (p < rest.size()) {
            std::string text;
            if (!Unquote(rest, p, text)) return bad("bad quoted text");
            strings.push_back(text);
            if (p < rest.size()) {
                if (rest[p] != ',' || p + 1 == rest.size()) return bad("expected ',' between texts");
                ++p;
            }
        }
        value = RegValue::Multi(strings);
    } else {
        return bad("unknown type '" + type + "'");
    }
    value.name = name;
    if (name.size() > platform::kRegMaxValueNameLength) return bad("value name too long");
    return true;
}

uint32_t DumpKey(RegistryStore& store, RegKey key, const std::string& path, std::ostream& out, bool first) {
    std::vector<RegValue> values;
    if (uint32_t rc = store.Values(key, values); rc != platform::kErrorSuccess) return rc;
    if (key != platform::kRegRootKey || !values.empty()) {
        if (!first) out << "\n";
        out << "[" << path << "]\n";
        for (auto& v : values) out << FormatValue(v) << "\n";
        first = false;
    }
    std::vector<std::string> names;
    if (uint32_t rc = store.SubkeyNames(key, names); rc != platform::kErrorSuccess) return rc;
    for (auto& name : names) {
        RegKey child = 0;
        uint32_t rc = store.OpenKey(key, name, child);
        if (rc == platform::kErrorFileNotFound) continue;  // deleted meanwhile by another process
        if (rc != platform::kErrorSuccess) return rc;
        rc = DumpKey(store, child, path.empty() ? name : path + "\\" + name, out, first);
        if (rc != platform::kErrorSuccess) return rc;
        first = false;
    }
    return platform::kErrorSuccess;
}

int Get(const std::vector<std::string>& args) {
    if (args.size() != 2) return UsageError("usage: kvPXHost reg get KEY NAME");
    auto store = RegistryStore::Local();
    RegKey key = 0;
    RegValue v;
    uint32_t rc = store->OpenKey(platform::kRegRootKey, args[0], key);
    if (rc == platform::kErrorSuccess) rc = store->QueryValue(key, args[1], v);
    if (rc == platform::kErrorFileNotFound) return Failure("no value '" + args[1] + "' in '" + args[0] + "'");
    if (rc != platform::kErrorSuccess) return Failure(args[0] + ": " + ErrorMessage(rc));
    uint32_t number = 0;
    std::vector<std::string> strings;
    switch (v.type) {
        case platform::kRegDword:
            v.GetDword(number);
            std::cout << number << "\n";
            break;
        case platform::kRegMultiString:
            v.GetMulti(strings);
            for (auto& s : strings) std::cout << s << "\n";
            break;
        case platform::kRegBinary:
            std::cout << ToHex(v.data) << "\n";
            break;
        default:
            std::cout << v.data << "\n";
    }
    return 0;
}

int Set(const std::vector<std::string>& args) {
    const char* usage = "usage: kvPXHost reg set KEY NAME dword|string|binary|multi DATA...";
    if (args.size() < 3) return UsageError(usage);
    const std::string& type = args[2];
    RegValue v;
    if (type == "multi") {
        v = RegValue::Multi(std::vector<std::string>(args.begin() + 3, args.end()));
    } else {
        if (args.size() != 4) return UsageError(usage);
        if (type == "dword") {
            uint32_t number = 0;
            if (!ParseDword(args[3], number)) return UsageError("not a DWORD: '" + args[3] + "'");
            v = RegValue::Dword(number);
        } else if (type == "string") {
            v = RegValue::String(args[3]);
        } else if (type == "binary") {
            std::string bytes;
            if (!FromHex(args[3], bytes)) return UsageError("not hex data: '" + args[3] + "'");
            v = RegValue::Binary(bytes);
        } else {
            return UsageError(usage);
        }
    }
    v.name = args[1];
    auto store = RegistryStore::Local();
    RegKey key = 0;
    uint32_t rc = store->CreateKey(platform::kRegRootKey, args[0], key);
    if (rc == platform::kErrorSuccess) rc = store->SetValue(key, v);
    if (rc != platform::kErrorSuccess) return Failure(args[0] + ": " + ErrorMessage(rc));
    return 0;
}

int Delete(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return UsageError("usage: kvPXHost reg delete KEY [NAME]");
    auto store = RegistryStore::Local();
    uint32_t rc;
    if (args.size() == 2) {
        RegKey key = 0;
        rc = store->OpenKey(platform::kRegRootKey, args[0], key);
        if (rc == platform::kErrorSuccess) rc = store->DeleteValue(key, args[1]);
        if (rc == platform::kErrorFileNotFound)
            return Failure("no value '" + args[1] + "' in '" + args[0] + "'");
    } else {
        std::vector<std::string> names;
        if (platform::SplitRegistryPath(args[0], names) == platform::kErrorSuccess && names.empty())
            return UsageError("HKEY_LOCAL_MACHINE itself cannot be deleted");
        rc = store->DeleteKeyTree(platform::kRegRootKey, args[0]);
        if (rc == platform::kErrorFileNotFound) return Failure("no key '" + args[0] + "'");
    }
    if (rc != platform::kErrorSuccess) return Failure(args[0] + ": " + ErrorMessage(rc));
    return 0;
}

int Dump(const std::vector<std::string>& args) {
    if (args.size() > 1) return UsageError("usage: kvPXHost reg dump [KEY]");
    auto store = RegistryStore::Local();
    RegKey key = 0;
    std::string path;
    uint32_t rc = store->OpenKey(platform::kRegRootKey, args.empty() ? "" : args[0], key);
    if (rc == platform::kErrorSuccess) rc = store->StoredPath(key, path);
    if (rc == platform::kErrorFileNotFound) return Failure("no key '" + args[0] + "'");
    if (rc != platform::kErrorSuccess) return Failure(ErrorMessage(rc));
    std::ostringstream out;
    rc = DumpKey(*store, key, path, out, true);
    if (rc != platform::kErrorSuccess) return Failure(ErrorMessage(rc));
    std::cout << out.str();
    return 0;
}

int Import(const std::vector<std::string>& args) {
    if (args.size() != 1) return UsageError("usage: kvPXHost reg import FILE|-");
    std::ifstream file;
    std::istream* in = &std::cin;
    if (args[0] != "-") {
        file.open(args[0], std::ios::binary);
        if (!file) return Failure("cannot read '" + args[0] + "'");
        in = &file;
    }
    struct Section {
        std::string path;
        std::vector<RegValue> values;
    };
    std::vector<Section> sections;
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#' || line[b] == ';') continue;
        line = line.substr(b);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::string where = args[0] + ":" + std::to_string(number) + ": ";
        if (line[0] == '[') {
            if (line.back() != ']') return Failure(where + "a key line ends with ']'");
            std::string path = line.substr(1, line.size() - 2);
            std::vector<std::string> names;
            if (uint32_t rc = platform::SplitRegistryPath(path, names); rc != platform::kErrorSuccess)
                return Failure(where + "bad key path: " + ErrorMessage(rc));
            sections.push_back({path, {}});
            continue;
        }
        if (sections.empty()) return Failure(where + "a value before the first [KEY] line");
        RegValue v;
        std::string why;
        if (!ParseValueLine(line, v, why)) return Failure(where + why);
        sections.back().values.push_back(std::move(v));
    }
    if (in->bad()) return Failure("cannot read '" + args[0] + "'");
    auto store = RegistryStore::Local();
    for (auto& section : sections) {
        RegKey key = 0;
        uint32_t rc = store->CreateKey(platform::kRegRootKey, section.path, key);
        for (size_t i = 0; rc == platform::kErrorSuccess && i < section.values.size(); ++i)
            rc = store->SetValue(key, section.values[i]);
        if (rc != platform::kErrorSuccess) return Failure(section.path + ": " + ErrorMessage(rc));
    }
    return 0;
}

// ---- reg check --------------------------------------------------------------------------------------

int Check(const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError("usage: kvPXHost reg check");
    auto store = RegistryStore::Local();
    RegKey key = 0;
    std::string path;
    uint32_t rc = store->OpenKey(platform::kRegRootKey, kCurrentVersionKey, key);
    if (rc == platform::kErrorFileNotFound) return 0;  // no settings: nothing is wrong
    if (rc == platform::kErrorSuccess) rc = store->StoredPath(key, path);
    std::vector<std::string> faults;
    if (rc == platform::kErrorSuccess) rc = schema::CheckRegistryKey(*store, key, path, "", faults);
    if (rc != platform::kErrorSuccess) return Failure(ErrorMessage(rc));
    for (const std::string& fault : faults) std::cout << fault << "\n";
    return faults.empty() ? 0 : 1;
}

int Reg(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError("usage: kvPXHost reg get|set|delete|dump|import|check ...");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string& sub = args[0];
    if (sub == "get") return Get(rest);
    if (sub == "set") return Set(rest);
    if (sub == "delete") return Delete(rest);
    if (sub == "dump") return Dump(rest);
    if (sub == "import") return Import(rest);
    if (sub == "check") return Check(rest);
    return UsageError("unknown reg command '" + sub + "'; try 'kvPXHost help'");
}

KvpxHostCommand regCommand(
    "reg",
    "  reg get KEY NAME          print a registry value (KEY below HKEY_LOCAL_MACHINE)\n"
    "  reg set KEY NAME dword|string|binary|multi DATA...\n"
    "                            write a value, creating the key (binary as hex)\n"
    "  reg delete KEY [NAME]     delete a value, or a key with its subtree\n"
    "  reg dump [KEY]            print a subtree as text\n"
    "  reg import FILE|-         write what a dump holds\n"
    "  reg check                 list the monitor's settings that the settings schema does not know or\n"
    "                            that have the wrong type or lie out of range (exit 1 when any)",
    Reg);

}  // namespace
}  // namespace kvpxhost
