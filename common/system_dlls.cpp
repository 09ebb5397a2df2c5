/*
 * Loads four system DLLs from system32, each once, and fills each DLL's table of function pointers
 * from its exports. The macro turns the header's X-lists into Dll<Table> specializations that name
 * the file and bind every slot. Bound keeps the result in a function-local static, so loading
 * happens on the first call only. The four public accessors return the table, or null when it is
 * not whole.
 */
#include "common/system_dlls.h"

#include "common/module_export.h"
#include "common/system_folders.h"

namespace wayfarer {

namespace {

template <typename Fn>
bool BindCall(HMODULE module, const char* name, Fn& slot) noexcept {
    slot = ModuleExport<Fn>(module, name);
    return slot != nullptr;
}

// Each table's DLL and how its slots are filled.
template <typename Table>
struct Dll;

// BindCall comes before `&& whole` so that every slot is still tried after a miss; `whole &&
// BindCall` would short-circuit and skip the rest.
#define WAYFARER_BIND_CALL(name) whole = BindCall(module, #name, calls.name) && whole;
#define WAYFARER_DLL(Table, file, CALLS)                                 \
    template <>                                                          \
    struct Dll<Table> {                                                  \
        static constexpr const wchar_t* kName = (file);                  \
        /* NOLINTNEXTLINE(bugprone-macro-parentheses): a type */       \
        static bool BindAll(HMODULE module, Table& calls) noexcept {     \
            bool whole = true;                                           \
            CALLS(WAYFARER_BIND_CALL)                                    \
            return whole;                                                \
        }                                                                \
    };

WAYFARER_DLL(WinInetCalls, L"wininet.dll", WAYFARER_WININET_CALLS)
WAYFARER_DLL(Crypt32Calls, L"crypt32.dll", WAYFARER_CRYPT32_CALLS)
WAYFARER_DLL(WinTrustCalls, L"wintrust.dll", WAYFARER_WINTRUST_CALLS)
WAYFARER_DLL(VersionCalls, L"version.dll", WAYFARER_VERSION_CALLS)

#undef WAYFARER_DLL
#undef WAYFARER_BIND_CALL

template <typename Table>
struct Binding {
    Table calls;
    bool whole = false;
};

// The DLL is never freed: the workers are not joined when the window
// closes, and one may still be inside a call while the process ends.
template <typename Table>
const Table* Bound() noexcept {
    // A static initialised once; concurrent first callers wait for the same result.
    static const Binding<Table> binding = [] {
        Binding<Table> made;
        const HMODULE module = LoadSystemLibrary(Dll<Table>::kName);
        made.whole = module != nullptr && Dll<Table>::BindAll(module, made.calls);
        return made;
    }();
    // A table with even one empty slot is never handed out.
    return binding.whole ? &binding.calls : nullptr;
}

}  // namespace

const WinInetCalls* WinInet() noexcept { return Bound<WinInetCalls>(); }
const Crypt32Calls* Crypt32() noexcept { return Bound<Crypt32Calls>(); }
const WinTrustCalls* WinTrust() noexcept { return Bound<WinTrustCalls>(); }
const VersionCalls* Version() noexcept { return Bound<VersionCalls>(); }

}  // namespace wayfarer
