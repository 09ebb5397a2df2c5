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

#define WAYFARER_BIND_CALL(name) whole = BindCall(module, #name, calls.name) && whole;

// Each table's DLL and how its slots are filled.
template <typename Table>
struct Dll;

template <>
struct Dll<WinInetCalls> {
    static constexpr const wchar_t* kName = L"wininet.dll";
    static bool BindAll(HMODULE module, WinInetCalls& calls) noexcept {
        bool whole = true;
        WAYFARER_WININET_CALLS(WAYFARER_BIND_CALL)
        return whole;
    }
};

template <>
struct Dll<Crypt32Calls> {
    static constexpr const wchar_t* kName = L"crypt32.dll";
    static bool BindAll(HMODULE module, Crypt32Calls& calls) noexcept {
        bool whole = true;
        WAYFARER_CRYPT32_CALLS(WAYFARER_BIND_CALL)
        return whole;
    }
};

template <>
struct Dll<VersionCalls> {
    static constexpr const wchar_t* kName = L"version.dll";
    static bool BindAll(HMODULE module, VersionCalls& calls) noexcept {
        bool whole = true;
        WAYFARER_VERSION_CALLS(WAYFARER_BIND_CALL)
        return whole;
    }
};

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
    static const Binding<Table> binding = [] {
        Binding<Table> made;
        const HMODULE module = LoadSystemLibrary(Dll<Table>::kName);
        made.whole = module != nullptr && Dll<Table>::BindAll(module, made.calls);
        return made;
    }();
    return binding.whole ? &binding.calls : nullptr;
}

}  // namespace

const WinInetCalls* WinInet() noexcept { return Bound<WinInetCalls>(); }
const Crypt32Calls* Crypt32() noexcept { return Bound<Crypt32Calls>(); }
const VersionCalls* Version() noexcept { return Bound<VersionCalls>(); }

}  // namespace wayfarer
