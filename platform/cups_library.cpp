// libcups loaded at run time (platform/cups_library.h).
#include "platform/cups_library.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {
namespace {

struct Loaded {
    std::once_flag once;
    std::string name = kCupsLibraryName;  // until the first load
    const CupsLibrary* library = nullptr;
    std::string why;
};

Loaded& State() {
    static Loaded* state = new Loaded;  // never destroyed: threads may still use the library at exit
    return *state;
}

void Load(Loaded* state) {
    // The library stays loaded for good: its state (thread-local errors, settings) outlives any one call.
    void* handle = ::dlopen(state->name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        state->why =
            "cannot load the CUPS library " + state->name + (error ? std::string(" (") + error + ")" : "");
        return;
    }
    auto* library = new CupsLibrary;
#define KVPX_CUPS_RESOLVE(fn)                                                     \
    library->fn = reinterpret_cast<decltype(library->fn)>(::dlsym(handle, #fn));  \
    if (!library->fn) {                                                           \
        state->why = "the CUPS library " + state->name + " has no function " #fn; \
        delete library;                                                           \
        ::dlclose(handle);                                                        \
        return;                                                                   \
    }
    KVPX_CUPS_FUNCTIONS(KVPX_CUPS_RESOLVE)
#undef KVPX_CUPS_RESOLVE
    state->library = library;
}

}  // namespace

const CupsLibrary* LoadCupsLibrary(std::string* why) {
    Loaded& state = State();
    std::call_once(state.once, Load, &state);
    if (!state.library && why) *why = state.why;
    return state.library;
}

void SetCupsLibraryNameForTesting(const std::string& name) {
    Loaded& state = State();
    std::call_once(state.once, [&] {
        state.name = name;
        Load(&state);
    });
}

}  // namespace platform
