// kvPXREG: the registry library of both programs, on the emulated host's registry (platform/registry.h).
//
// Key paths are relative to HKEY_LOCAL_MACHINE of the current server, backslash-separated, e.g.
// "Software\\Holmar\\Kolvane Pyxon File And Print Monitor\\CurrentVersion". The current server is the
// local host root until kvPXREG_ConnectServer connects the process to another one.
//
// Results are int, 0 meaning success (otherwise an error code of platform/errors.h), except
// kvPXREG_CreateKey (1 on success) and kvPXREG_DeleteValue (nonzero when it deleted a value).
// Names match without regard to case; a value read as another type than it was written with fails
// (a port stored as text is not a DWORD), so a caller that accepts either tries one, then the other.
// Every function may be called from any thread at any time.
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef int BOOL;
typedef uint32_t REGSAM;
// An open key. Close every key obtained from kvPXREG_OpenKey or kvPXREG_RawOpenKey with
// kvPXREG_CloseKey; the server root handle of kvPXREG_GetServerRoot stays valid for the whole process.
typedef struct kvPXREG_Key* HKEY;

// Access masks for kvPXREG_OpenKey. The library keeps the mask with the key but grants every access:
// the programs run as the host's administrator.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types reported by kvPXREG_EnumValue.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// The buffer size of a raw value read: values longer than this are not read.
constexpr DWORD kvPXREG_RAW_VALUE_MAX = 512;

// ---- by key path ----

// 0: read. Nonzero: missing, of another type or (strings) longer than the buffer; then a NULL default
// leaves the output exactly as it was and a given default is copied into it (the result stays
// nonzero). A bool is a DWORD: whatever number is stored is returned.
int kvPXREG_ReadBool(const char* keyPath, const char* valueName, BOOL* value, const BOOL* defaultValue);
int kvPXREG_ReadDword(const char* keyPath, const char* valueName, DWORD* value, const DWORD* defaultValue);
// bufferSize counts the NUL; a default longer than the buffer is cut to fit.
int kvPXREG_ReadString(const char* keyPath, const char* valueName, char* buffer, DWORD bufferSize,
                       const char* defaultText);

// Write into an existing key (a missing key is not created); 0 when written. A bool is stored as the
// DWORD 0 or 1.
int kvPXREG_WriteBool(const char* keyPath, const char* valueName, BOOL value);
int kvPXREG_WriteDword(const char* keyPath, const char* valueName, DWORD value);
int kvPXREG_WriteString(const char* keyPath, const char* valueName, const char* value);

// Creates the key and the missing keys above it: 1 on success, 0 on failure.
int kvPXREG_CreateKey(const char* keyPath);
// Deletes parentPath\subkeyName with everything below it; 0 when deleted.
int kvPXREG_DeleteKeyTree(const char* parentPath, const char* subkeyName, DWORD reserved);

// ---- on an open key ----

// 0 when opened (*key set); on failure *key is NULL.
int kvPXREG_OpenKey(const char* keyPath, REGSAM access, HKEY* key);
// Accepts NULL (the handle a failed open leaves) and the server root; 0 when a key was closed.
int kvPXREG_CloseKey(HKEY key);

// 0 when read; nonzero when missing, of another type or too long, the output unchanged.
int kvPXREG_ReadKeyBool(HKEY key, const char* valueName, BOOL* value);
int kvPXREG_ReadKeyDword(HKEY key, const char* valueName, DWORD* value);
int kvPXREG_ReadKeyString(HKEY key, const char* valueName, char* buffer, DWORD bufferSize);
// 0 when written.
int kvPXREG_WriteKeyBool(HKEY key, const char* valueName, BOOL value);
int kvPXREG_WriteKeyDword(HKEY key, const char* valueName, DWORD value);
int kvPXREG_WriteKeyString(HKEY key, const char* valueName, const char* value);

// Nonzero when a value was deleted, 0 when there was none (or it could not be deleted).
int kvPXREG_DeleteValue(HKEY key, const char* valueName);

// Subkeys by index in case-insensitive name order; values by index in the order they were first
// written. 0 when the entry was returned; 259 (no more items) past the end; 234 (more data) when the
// name (nameSize counts the NUL) or the data do not fit, the outputs then unchanged.
int kvPXREG_EnumKey(HKEY key, DWORD index, char* name, DWORD nameSize);
// type, data and dataSize may be NULL. *dataSize is the size of data on entry and the length of the
// value on return; strings come with their NUL, DWORDs as 4 bytes little-endian.
int kvPXREG_EnumValue(HKEY key, DWORD index, char* name, DWORD nameSize, DWORD* type, unsigned char* data,
                      DWORD* dataSize);

// ---- server selection ----

// Connects the process to the named server (a name of the host root's server table, with or without
// leading backslashes): 0 when from now on every path-based call and every key opened by
// kvPXREG_OpenKey addresses that server's registry. One connection per process, never released: a
// second call succeeds only for the server already connected. A failure leaves the process where it was.
int kvPXREG_ConnectServer(const char* serverName);
// The connected server's HKEY_LOCAL_MACHINE, or NULL on the local machine.
HKEY kvPXREG_GetServerRoot();

// ---- raw access (scrambled values) ----

// Opens the key at keyPath below root (NULL: the local machine's HKEY_LOCAL_MACHINE) for setting values
// (forSet) or for querying them; the key is not created. 0 when opened; *key NULL on failure.
int kvPXREG_RawOpenKey(HKEY root, const char* keyPath, BOOL forSet, HKEY* key);
// Writes a binary value of size bytes (size 0: an empty value); 0 when written.
int kvPXREG_RawSetBinary(HKEY key, const char* valueName, const void* data, DWORD size);
// Reads a value's bytes into buffer: *size holds the buffer's size on entry (at most the caller's
// kvPXREG_RAW_VALUE_MAX bytes) and the value's length on return. 0 when read; 2 (not found) when the
// value is missing and 234 (more data) when it is longer than the buffer, the buffer then untouched.
// A key that cannot be opened is reported by kvPXREG_RawOpenKey, so the two failures stay apart.
int kvPXREG_RawQueryValue(HKEY key, const char* valueName, void* buffer, DWORD* size);
