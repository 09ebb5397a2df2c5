#include "common/system_dlls.h"

#include "common/module_export.h"
#include "common/system_folders.h"

namespace wayfarer {

namespace {

template <typename Table>
struct Binding {
    Table calls;
    bool whole = false;
};

template <typename Fn>
bool BindCall(HMODULE module, const char* name, Fn& slot) noexcept {
    slot = ModuleExport<Fn>(module, name);
    return slot != nullptr;
}

// Never freed: the workers are not joined when the window closes, and one
// may still be inside a call while the process ends.
template <typename Table, typename BindAll>
Binding<Table> Bind(const wchar_t* dll, BindAll bindAll) noexcept {
    Binding<Table> binding;
    const HMODULE module = LoadSystemLibrary(dll);
    binding.whole = module != nullptr && bindAll(module, binding.calls);
    if (!binding.whole) {
        binding.calls = Table{};
    }
    return binding;
}

#define WAYFARER_BIND_CALL(name) whole = BindCall(module, #name, calls.name) && whole;

}  // namespace

const WinInetCalls* WinInet() noexcept {
    static const Binding<WinInetCalls> binding =
        Bind<WinInetCalls>(L"wininet.dll", [](HMODULE module, WinInetCalls& calls) noexcept {
            bool whole = true;
            WAYFARER_WININET_CALLS(WAYFARER_BIND_CALL)
            return whole;
        });
    return binding.whole ? &binding.calls : nullptr;
}

const Crypt32Calls* Crypt32() noexcept {
    static const Binding<Crypt32Calls> binding =
        Bind<Crypt32Calls>(L"crypt32.dll", [](HMODULE module, Crypt32Calls& calls) noexcept {
            bool whole = true;
            WAYFARER_CRYPT32_CALLS(WAYFARER_BIND_CALL)
            return whole;
        });
    return binding.whole ? &binding.calls : nullptr;
}

const VersionCalls* Version() noexcept {
    static const Binding<VersionCalls> binding =
        Bind<VersionCalls>(L"version.dll", [](HMODULE module, VersionCalls& calls) noexcept {
            bool whole = true;
            WAYFARER_VERSION_CALLS(WAYFARER_BIND_CALL)
            return whole;
        });
    return binding.whole ? &binding.calls : nullptr;
}

#undef WAYFARER_BIND_CALL

}  // namespace wayfarer
