/*
 * Implements the registry API over platform::RegistryStore objects. Path-based calls resolve their
 * key in the current store (the connected server's, otherwise the local one) on each call.
 * Handle-based calls go through kvPXREG_Key objects that carry a shared store pointer and a key
 * id. Every handle handed out is recorded in a process-wide set guarded by g_mutex. FromHandle
 * copies the store and key out under that lock, and the store work then runs unlocked on the copy.
 * kvPXREG_ConnectServer installs the server store and a permanent root handle once, after which
 * Current returns that store.
 */
#include "interfaces/kvPXREG/kvPXREG.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/hostroot.h"
#include "platform/registry.h"

struct kvPXREG_Key {
    // The shared pointer keeps the store alive for as long as the handle, or any Target copied
    // from it, exists.
    std::shared_ptr<platform::RegistryStore> store;
    platform::RegKey key = 0;
    REGSAM access = 0;
    bool serverRoot = false;  // the handle of kvPXREG_GetServerRoot: never closed
};

namespace {

using platform::RegistryStore;
using platform::RegKey;
using platform::RegValue;

std::mutex g_mutex;
// g_server and g_serverRoot are written together, once, under g_mutex. g_serverRoot stays null
// until then, which is why kvPXREG_GetServerRoot returns NULL on the local machine.
std::shared_ptr<RegistryStore> g_server;  // set once by kvPXREG_ConnectServer
HKEY g_serverRoot = nullptr;
// Live handles, so that a stale or foreign handle is refused instead of followed. Never destroyed, like
// the stores: threads still running at the end of the process may use them.
std::unordered_set<HKEY>& Handles() {
    // A function-local static is built on first use, so it works whatever the order of static
    // initialisation.
    static auto* handles = new std::unordered_set<HKEY>;
    return *handles;
}

// The lock covers only the read of g_server, and the copy returned keeps that store alive.
// RegistryStore::Local is called after the lock is released.
std::shared_ptr<RegistryStore> Current() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_server) return g_server;
    }
    return RegistryStore::Local();
}

// A store and key taken from a handle or resolved from a path. Its own shared pointer lets work go
// on even if the handle is closed meanwhile.
struct Target {
    std::shared_ptr<RegistryStore> store;
    RegKey key = 0;
};

// The store and key of a handle; false for NULL or a handle that is not open.
bool FromHandle(HKEY handle, Target& target) {
    if (!handle) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Membership is checked before the pointer is dereferenced, so a closed or never-issued handle
    // is refused without being read.
    if (!Handles().count(handle)) return false;
    target.store = handle->store;
    target.key = handle->key;
    return true;
}

HKEY NewHandle(const std::shared_ptr<RegistryStore>& store, RegKey key, REGSAM access, bool serverRoot) {
    // The allocation happens before g_mutex is taken. Only the insertion into the set is locked.
    HKEY handle = new kvPXREG_Key{store, key, access, serverRoot};
    std::lock_guard<std::mutex> lock(g_mutex);
    Handles().insert(handle);
    return handle;
}

std::string Name(const char* valueName) {
    // A null value name becomes the empty name.
    return valueName ? valueName : "";
}

// The key at a path of the current server.
uint32_t FromPath(const char* keyPath, Target& target) {
    if (!keyPath) return platform::kErrorInvalidParameter;
    target.store = Current();
    // Opens an existing key below the root of the current store. It never creates one, so a
    // missing key returns the store's error.
    return target.store->OpenKey(platform::kRegRootKey, keyPath, target.key);
}

uint32_t Query(const Target& t, const char* valueName, RegValue& value) {
    return t.store->QueryValue(t.key, Name(valueName), value);
}

// The value at a key path of the current server, in one call of the store.
uint32_t QueryPath(const char* keyPath, const char* valueName, RegValue& value) {
    if (!keyPath) return platform::kErrorInvalidParameter;
    // Asks the store for the value in one call, without a separately opened key.
    return Current()->QueryValueAt(platform::kRegRootKey, keyPath, Name(valueName), value);
}

uint32_t DwordOf(const RegValue& v, DWORD& out) {
    uint32_t number = 0;
    // A value stored as another type, such as text, fails here with kErrorInvalidData.
    if (!v.GetDword(number)) return platform::kErrorInvalidData;
    out = number;
    return platform::kErrorSuccess;
}

// Copies the string only when it fits with its NUL.
uint32_t StringOf(const RegValue& v, char* buffer, DWORD bufferSize) {
    std::string text;
    if (!v.GetString(text)) return platform::kErrorInvalidData;
    // The size counts the NUL: "abc" needs 4 bytes, so with bufferSize 3 the result is
    // kErrorMoreData and the buffer is untouched.
    if (text.size() + 1 > bufferSize) return platform::kErrorMoreData;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return platform::kErrorSuccess;
}

uint32_t GetDword(const Target& t, const char* valueName, DWORD& out) {
    RegValue v;
    if (uint32_t rc = Query(t, valueName, v); rc != platform::kErrorSuccess) return rc;
    return DwordOf(v, out);
}

uint32_t GetString(const Target& t, const char* valueName, char* buffer, DWORD bufferSize) {
    // The buffer is rejected before the store is queried.
    if (!buffer || bufferSize == 0) return platform::kErrorInvalidParameter;
    RegValue v;
    if (uint32_t rc = Query(t, valueName, v); rc != platform::kErrorSuccess) return rc;
    return StringOf(v, buffer, bufferSize);
}

void CopyDefault(char* buffer, DWORD bufferSize, const char* defaultText) {
    // bufferSize 0 returns early, which keeps bufferSize - 1 from wrapping around.
    if (!buffer || bufferSize == 0 || !defaultText) return;
    size_t n = std::strlen(defaultText);
    // The default is cut to fit with its NUL. For example, "hello" with bufferSize 4 becomes
    // "hel".
    if (n > bufferSize - 1) n = bufferSize - 1;
    std::memcpy(buffer, defaultText, n);
    buffer[n] = '\0';
}

// The value is taken by value so that the name can be set on this copy.
uint32_t Set(const Target& t, const char* valueName, RegValue value) {
    value.name = Name(valueName);
    return t.store->SetValue(t.key, value);
}

int Code(uint32_t rc) {
    return static_cast<int>(rc);
}

}  // namespace

// ---- by key path ----

int kvPXREG_ReadBool(const char* keyPath, const char* valueName, BOOL* value, const BOOL* defaultValue) {
    if (!value) return Code(platform::kErrorInvalidParameter);
    RegValue v;
    // A missing value, a value of another type and a bad path all leave rc nonzero. The default is
    // copied only then, and the result stays nonzero.
    uint32_t rc = QueryPath(keyPath, valueName, v);
    DWORD number = 0;
    if (rc == platform::kErrorSuccess) rc = DwordOf(v, number);
    if (rc == platform::kErrorSuccess) {
        *value = static_cast<BOOL>(number);
    } else if (defaultValue) {
        *value = *defaultValue;
    }
    return Code(rc);
}

int kvPXREG_ReadDword(const char* keyPath, const char* valueName, DWORD* value, const DWORD* defaultValue) {
    if (!value) return Code(platform::kErrorInvalidParameter);
    RegValue v;
    uint32_t rc = QueryPath(keyPath, valueName, v);
    DWORD number = 0;
    if (rc == platform::kErrorSuccess) rc = DwordOf(v, number);
    if (rc == platform::kErrorSuccess) {
        *value = number;
    } else if (defaultValue) {
        *value = *defaultValue;
    }
    return Code(rc);
}

int kvPXREG_ReadString(const char* keyPath, const char* valueName, char* buffer, DWORD bufferSize,
                       const char* defaultText) {
    // rc starts as an error, so a null or empty buffer also reaches CopyDefault, which ignores
    // such a buffer itself. A string too long for the buffer also falls back to the default.
    uint32_t rc = platform::kErrorInvalidParameter;
    if (buffer && bufferSize != 0) {
        RegValue v;
        rc = QueryPath(keyPath, valueName, v);
        if (rc == platform::kErrorSuccess) rc = StringOf(v, buffer, bufferSize);
    }
    if (rc != platform::kErrorSuccess) CopyDefault(buffer, bufferSize, defaultText);
    return Code(rc);
}

int kvPXREG_WriteBool(const char* keyPath, const char* valueName, BOOL value) {
    // Any nonzero BOOL, for example -1, is stored as the DWORD 1.
    return kvPXREG_WriteDword(keyPath, valueName, value ? 1 : 0);
}

int kvPXREG_WriteDword(const char* keyPath, const char* valueName, DWORD value) {
    Target t;
    // Opens the key and does not create it, so nothing is written under a missing key.
    uint32_t rc = FromPath(keyPath, t);
    if (rc == platform::kErrorSuccess) rc = Set(t, valueName, RegValue::Dword(value));
    return Code(rc);
}

int kvPXREG_WriteString(const char* keyPath, const char* valueName, const char* value) {
    if (!value) return Code(platform::kErrorInvalidParameter);
    Target t;
    uint32_t rc = FromPath(keyPath, t);
    if (rc == platform::kErrorSuccess) rc = Set(t, valueName, RegValue::String(value));
    return Code(rc);
}

int kvPXREG_CreateKey(const char* keyPath) {
    if (!keyPath) return 0;
    RegKey key = 0;
    // Returns 1 or 0, unlike the error codes of its neighbours, and the created key id is not
    // kept.
    return Current()->CreateKey(platform::kRegRootKey, keyPath, key) == platform::kErrorSuccess ? 1 : 0;
}

int kvPXREG_DeleteKeyTree(const char* parentPath, const char* subkeyName, DWORD /*reserved*/) {
    // A null or empty subkey name is refused before the parent path is opened.
    if (!subkeyName || !*subkeyName) return Code(platform::kErrorInvalidParameter);
    Target t;
    uint32_t rc = FromPath(parentPath, t);
    if (rc == platform::kErrorSuccess) rc = t.store->DeleteKeyTree(t.key, subkeyName);
    return Code(rc);
}

// ---- on an open key ----

int kvPXREG_OpenKey(const char* keyPath, REGSAM access, HKEY* key) {
    if (!key) return Code(platform::kErrorInvalidParameter);
    *key = nullptr;
    Target t;
    uint32_t rc = FromPath(keyPath, t);
    // *key was cleared above, so every failure leaves it NULL.
    if (rc == platform::kErrorSuccess) *key = NewHandle(t.store, t.key, access, false);
    return Code(rc);
}

int kvPXREG_CloseKey(HKEY key) {
    if (!key) return Code(platform::kErrorInvalidHandle);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Handles().count(key)) return Code(platform::kErrorInvalidHandle);
    // The server root handle stays in the set and is never freed, yet closing it reports success.
    if (key->serverRoot) return Code(platform::kErrorSuccess);
    Handles().erase(key);
    // The handle leaves the set before it is freed, both under g_mutex. A concurrent FromHandle
    // either copied its contents before this point or refuses it.
    delete key;
    return Code(platform::kErrorSuccess);
}

int kvPXREG_ReadKeyBool(HKEY key, const char* valueName, BOOL* value) {
    Target t;
    if (!value || !FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    DWORD number = 0;
    uint32_t rc = GetDword(t, valueName, number);
    // The output is written only on success.
    if (rc == platform::kErrorSuccess) *value = static_cast<BOOL>(number);
    return Code(rc);
}

int kvPXREG_ReadKeyDword(HKEY key, const char* valueName, DWORD* value) {
    Target t;
    if (!value || !FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    // DwordOf writes through *value only on success, so failures leave it unchanged.
    return Code(GetDword(t, valueName, *value));
}

int kvPXREG_ReadKeyString(HKEY key, const char* valueName, char* buffer, DWORD bufferSize) {
    Target t;
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    return Code(GetString(t, valueName, buffer, bufferSize));
}

int kvPXREG_WriteKeyBool(HKEY key, const char* valueName, BOOL value) {
    return kvPXREG_WriteKeyDword(key, valueName, value ? 1 : 0);
}

int kvPXREG_WriteKeyDword(HKEY key, const char* valueName, DWORD value) {
    Target t;
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    return Code(Set(t, valueName, RegValue::Dword(value)));
}

int kvPXREG_WriteKeyString(HKEY key, const char* valueName, const char* value) {
    Target t;
    if (!value) return Code(platform::kErrorInvalidParameter);
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    return Code(Set(t, valueName, RegValue::String(value)));
}

int kvPXREG_DeleteValue(HKEY key, const char* valueName) {
    Target t;
    // Any failure, including a bad handle or a missing value, returns 0.
    if (!FromHandle(key, t)) return 0;
    return t.store->DeleteValue(t.key, Name(valueName)) == platform::kErrorSuccess ? 1 : 0;
}

int kvPXREG_EnumKey(HKEY key, DWORD index, char* name, DWORD nameSize) {
    Target t;
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    // The handle is checked before the name buffer, so a bad handle is reported first.
    if (!name || nameSize == 0) return Code(platform::kErrorInvalidParameter);
    std::string found;
    uint32_t rc = t.store->EnumKey(t.key, index, found);
    if (rc != platform::kErrorSuccess) return Code(rc);
    // The name needs its length plus the NUL: "Ports" needs 6 bytes.
    if (found.size() + 1 > nameSize) return Code(platform::kErrorMoreData);
    std::memcpy(name, found.c_str(), found.size() + 1);
    return 0;
}

int kvPXREG_EnumValue(HKEY key, DWORD index, char* name, DWORD nameSize, DWORD* type, unsigned char* data,
                      DWORD* dataSize) {
    Target t;
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    // data without dataSize is refused. dataSize without data is allowed and returns only the
    // value's length.
    if (!name || nameSize == 0 || (data && !dataSize)) return Code(platform::kErrorInvalidParameter);
    RegValue v;
    uint32_t rc = t.store->EnumValue(t.key, index, v);
    if (rc != platform::kErrorSuccess) return Code(rc);
    std::string bytes = v.RawBytes();
    if (v.name.size() + 1 > nameSize) return Code(platform::kErrorMoreData);
    // Both size checks run before any copy, so the outputs stay unchanged when kErrorMoreData is
    // returned.
    if (data && bytes.size() > *dataSize) return Code(platform::kErrorMoreData);
    std::memcpy(name, v.name.c_str(), v.name.size() + 1);
    if (type) *type = v.type;
    if (data) std::memcpy(data, bytes.data(), bytes.size());
    if (dataSize) *dataSize = static_cast<DWORD>(bytes.size());
    return 0;
}

// ---- server selection ----

int kvPXREG_ConnectServer(const char* serverName) {
    // The name is mapped to a root directory through platform::ServerRoot. An unknown name gives
    // kErrorBadNetPath.
    if (!serverName || !*serverName) return Code(platform::kErrorInvalidParameter);
    std::string root;
    if (!platform::ServerRoot(serverName, root)) return Code(platform::kErrorBadNetPath);
    std::shared_ptr<RegistryStore> store = RegistryStore::ForRoot(root);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // This early test avoids store->Check when already connected. It compares the shared
        // pointers, meaning the same store object.
        if (g_server) {
            return g_server == store ? Code(platform::kErrorSuccess) : Code(platform::kErrorAlreadyExists);
        }
    }
    // The server must be reachable now: its root exists and its registry can be read.
    if (uint32_t rc = store->Check(); rc != platform::kErrorSuccess) return Code(rc);
    // The handle is made before the final lock because NewHandle takes g_mutex itself. Calling it
    // while holding the lock would deadlock on the non-recursive mutex.
    HKEY rootHandle = NewHandle(store, platform::kRegRootKey, KEY_ALL_ACCESS, true);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_server) {  // another thread connected meanwhile
        // The spare root handle is removed from the set and freed, so only the first connection's
        // root stays live.
        Handles().erase(rootHandle);
        delete rootHandle;
        return g_server == store ? Code(platform::kErrorSuccess) : Code(platform::kErrorAlreadyExists);
    }
    // Both are set under one lock, so Current and kvPXREG_GetServerRoot see the connection
    // together.
    g_server = store;
    g_serverRoot = rootHandle;
    return Code(platform::kErrorSuccess);
}

HKEY kvPXREG_GetServerRoot() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_serverRoot;
}

// ---- raw access ----

int kvPXREG_RawOpenKey(HKEY root, const char* keyPath, BOOL forSet, HKEY* key) {
    if (!key) return Code(platform::kErrorInvalidParameter);
    *key = nullptr;
    if (!keyPath) return Code(platform::kErrorInvalidParameter);
    Target base;
    // A NULL root always means the local store, even after kvPXREG_ConnectServer, unlike the
    // path-based calls that use Current.
    if (root) {
        if (!FromHandle(root, base)) return Code(platform::kErrorInvalidHandle);
    } else {
        base.store = RegistryStore::Local();
        base.key = platform::kRegRootKey;
    }
    RegKey found = 0;
    uint32_t rc = base.store->OpenKey(base.key, keyPath, found);
    if (rc == platform::kErrorSuccess)
        *key = NewHandle(base.store, found, forSet ? KEY_SET_VALUE : KEY_QUERY_VALUE, false);
    return Code(rc);
}

int kvPXREG_RawSetBinary(HKEY key, const char* valueName, const void* data, DWORD size) {
    Target t;
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    // A null pointer is accepted only with size 0, which stores an empty binary value.
    if (!data && size > 0) return Code(platform::kErrorInvalidParameter);
    std::string bytes = size > 0 ? std::string(static_cast<const char*>(data), size) : std::string();
    return Code(Set(t, valueName, RegValue::Binary(bytes)));
}

int kvPXREG_RawQueryValue(HKEY key, const char* valueName, void* buffer, DWORD* size) {
    Target t;
    if (!FromHandle(key, t)) return Code(platform::kErrorInvalidHandle);
    if (!buffer || !size) return Code(platform::kErrorInvalidParameter);
    RegValue v;
    if (uint32_t rc = Query(t, valueName, v); rc != platform::kErrorSuccess) return Code(rc);
    std::string bytes = v.RawBytes();
    // For example, a 600-byte value with *size 512 returns kErrorMoreData, and both the buffer and
    // *size are left unchanged.
    if (bytes.size() > *size) return Code(platform::kErrorMoreData);
    std::memcpy(buffer, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return 0;
}
