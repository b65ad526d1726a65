// INI files (stands in for the platform's "private profile" functions).
//
// File form: "[section]" lines and "key=value" lines below them. Section and key names are matched
// without regard to letter case and keep the case they were first written with; blanks around names,
// around "=" and at the end of a value are trimmed when reading. Lines that are blank, stand before the
// first section or hold no "=" are kept as they are but are never keys. A line that begins with ";" is a
// comment: it is left out of the list of a section's keys, yet, as the platform's profile functions do
// (they know no comments when they look a name up), ";Key4=x" is found, replaced and deleted as the key
// ";Key4". The first of several sections (or keys) of one name is the one that counts; the list of a
// section's keys holds every key line in file order, a name that stands twice listed twice, as the
// platform lists them. Values may be of any length.
//
// Quotes: as the platform's profile read does, a value that (after trimming) begins and ends with the same
// quote character, single or double, is read without that one pair: Key2="quoted" reads quoted,
// Key3='a "b"' reads a "b", Key4="" reads as empty, Key5=""x"" reads "x"; blanks inside the quotes stay.
// Unmatched or lone quotes stay as they are (Key6="half reads "half, Key7="a' reads "a'). Writes store
// the value exactly as given, so a value written with enclosing quotes reads back without them.
//
// Lines may end in CR LF or LF alone; both read the same. A write rewrites the whole file with CR LF line
// ends, through a temporary file in the same directory renamed over the old one, so a reader never sees
// a half-written file. Writes keep the file's permission bits (a new file gets 0644); a read-only file
// refuses writes (kErrorAccessDenied). CR and LF inside names and values are dropped when written, so a
// value cannot add lines. Calls on one file are serialised inside the process; different files proceed
// at once. A write leaves every line that it does not change exactly as it was, blank lines and the
// blanks around names and values included: the platform documents only what a write does to the key it
// writes, not the layout in which it puts back the rest of the file, and a file that someone laid out by
// hand stays as it was laid out.
//
// Paths are Windows-form (platform/paths.h). A bare file name is taken from the working directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Copies the value of key in section into buf, at most size - 1 characters and a terminating NUL, and
// returns the number copied. A missing file, section or key gives the default (nullptr: ""), truncated
// the same way. With key nullptr: the names of the section's keys; with section nullptr: the names of
// the sections; each name followed by a NUL and the list by one more (when the list does not fit, it is
// cut after size - 2 characters, ended with two NULs, and the result is size - 2).
// buf nullptr or size 0: 0 (kErrorInvalidParameter).
uint32_t IniGetString(const char* section, const char* key, const char* defaultValue, char* buf,
                      uint32_t size, const std::string& file);
// The value as a string (whole, however long); the default when missing.
std::string IniGetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                         const std::string& file);
// The integer at the start of the value (an optional sign and the leading decimal digits, or hexadecimal
// digits after "0x" or "0X", as the platform's profile integer read takes "0x10" for 16; a value with
// none gives 0); the default when the key is missing or its value is empty.
int IniGetInt(const std::string& section, const std::string& key, int defaultValue, const std::string& file);

// One reading of a file, for a reader that looks up many keys at once: the file is read and parsed once,
// and each look-up gives what the function of the same name above would give had the file stayed as it
// was read (a file that could not be read gives the defaults and empty lists).
class IniSnapshot {
  public:
    explicit IniSnapshot(const std::string& file);
    // The same over a file's content already read.
    struct Content {
        const std::string& text;
    };
    explicit IniSnapshot(Content content);
    ~IniSnapshot();
    IniSnapshot(const IniSnapshot&) = delete;
    IniSnapshot& operator=(const IniSnapshot&) = delete;

    uint32_t GetString(const char* section, const char* key, const char* defaultValue, char* buf,
                       uint32_t size) const;
    // The value as a string (whole, however long); the default when missing.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue) const;
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;

  private:
    struct Lines;
    std::unique_ptr<Lines> lines_;  // nullptr when the file could not be read
};

// What IniSnapshot(IniSnapshot::Content{text}).GetString(section, key, ...) gives for one key (section
// and key given) of a text already read, found in one pass over the text without keeping its lines.
uint32_t IniGetStringFromText(const std::string& text, const char* section, const char* key,
                              const char* defaultValue, char* buf, uint32_t size);

// One file read once for the calls of one thread over a short task (the delivery of one alert): while a
// scope is alive, IniGetString, IniGetInt and IniSnapshot of the thread that made it, given the scope's
// file (the same Windows-form path text), answer from one reading of the file made at the first of them;
// a read that fails is not kept (the next call tries the file again). IniWriteString of the file by that
// thread drops the reading, so its own writes are read back. Changes made otherwise (another thread or
// process, a write that is no INI write) are not seen until the scope ends: it is for keys that do not
// change while the task runs. Scopes nest; the innermost one of a file counts. Other threads, and other
// files, read as before.
class IniReadScope {
  public:
    explicit IniReadScope(std::string file);
    ~IniReadScope();
    IniReadScope(const IniReadScope&) = delete;
    IniReadScope& operator=(const IniReadScope&) = delete;

  private:
    struct Reading;
    std::string file_;
    std::unique_ptr<Reading> reading_;  // nullptr until read (or after a write of the file)
    IniReadScope* outer_;
    friend struct IniReadScopeAccess;
};

// Writes key=value into section, creating the file and the section as needed: an existing key is replaced
// in place, a new key goes after the last line of its section, a new section at the end of the file.
// key nullptr deletes the whole section; value nullptr deletes the key (deleting what is not there
// succeeds and leaves the file as it is). Returns 1 on success, 0 with the last error set.
int IniWriteString(const char* section, const char* key, const char* value, const std::string& file);

// The key names of a section / the section names of a file, in file order; false (with the last error)
// when the file cannot be read. A missing section gives an empty list.
bool IniKeys(const std::string& section, const std::string& file, std::vector<std::string>& keys);
bool IniSections(const std::string& file, std::vector<std::string>& sections);

}  // namespace platform
