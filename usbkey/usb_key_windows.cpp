#include "usbkey/usb_key_windows.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <utility>

#include "common/system_folders.h"

#if defined(_M_IX86) || defined(__i386__)
// The makers document their exports as the Windows API's convention, but a
// library built as cdecl leaves its arguments on the stack, and a caller
// that trusted the declaration would run on with its stack off balance.
// The call goes through this thunk instead: it keeps the stack pointer in a
// register every convention preserves and puts it back after the call, so
// either convention returns to a balanced stack. Arguments are pushed last
// first; the result is the whole return register.
extern "C" uint32_t wayfarer_call_keeping_stack(void (*function)(), uint32_t count, const uint32_t* args);

#if defined(_MSC_VER)
extern "C" __declspec(naked) uint32_t __cdecl wayfarer_call_keeping_stack(void (*)(), uint32_t, const uint32_t*) {
    __asm {
        push ebp
        mov ebp, esp
        push esi
        push edi
        push ebx
        mov eax, [ebp + 8]
        mov ecx, [ebp + 12]
        mov edx, [ebp + 16]
        mov esi, esp
    next:
        test ecx, ecx
        jz call_it
        dec ecx
        push dword ptr [edx + ecx * 4]
        jmp next
    call_it:
        call eax
        mov esp, esi
        pop ebx
        pop edi
        pop esi
        pop ebp
        ret
    }
}
#else
extern "C" __attribute__((naked)) uint32_t wayfarer_call_keeping_stack(void (*)(), uint32_t, const uint32_t*) {
    asm(
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    pushl %ebx\n"
        "    movl 8(%ebp), %eax\n"
        "    movl 12(%ebp), %ecx\n"
        "    movl 16(%ebp), %edx\n"
        "    movl %esp, %esi\n"
        "1:  testl %ecx, %ecx\n"
        "    jz 2f\n"
        "    decl %ecx\n"
        "    pushl (%edx,%ecx,4)\n"
        "    jmp 1b\n"
        "2:  call *%eax\n"
        "    movl %esi, %esp\n"
        "    popl %ebx\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebp\n"
        "    ret\n");
}
#endif

#endif

namespace wayfarer {
namespace {

#if defined(_M_IX86) || defined(__i386__)
template <typename... Args>
uint32_t CallExport(FARPROC function, Args... args) {
    const uint32_t values[sizeof...(Args) + 1] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args))..., 0};
    return wayfarer_call_keeping_stack(reinterpret_cast<void (*)()>(function), sizeof...(Args), values);
}
#else
// Other processors have one convention.
template <typename... Args>
uint32_t CallExport(FARPROC function, Args... args) {
    using Typed = uint32_t(WINAPI*)(Args...);
    return reinterpret_cast<Typed>(reinterpret_cast<void (*)()>(function))(args...);
}
#endif

// An empty std::function is how a missing export reads.
class ModuleTokenLibrary final : public TokenLibrary {
public:
    explicit ModuleTokenLibrary(HMODULE module) : module_(module) {}

    Call FindCall(const char* name) override { return Bind<Call>(name); }
    BufferCall FindBufferCall(const char* name) override { return Bind<BufferCall, char*>(name); }
    ValueCall FindValueCall(const char* name) override { return Bind<ValueCall, uint32_t*>(name); }
    SerialCall FindSerialCall(const char* name) override { return Bind<SerialCall, const char*>(name); }
    SerialBufferCall FindSerialBufferCall(const char* name) override {
        return Bind<SerialBufferCall, const char*, char*>(name);
    }
    SerialValueCall FindSerialValueCall(const char* name) override {
        return Bind<SerialValueCall, const char*, uint32_t*>(name);
    }

private:
    template <typename F, typename... Args>
    F Bind(const char* name) const {
        const FARPROC address = ::GetProcAddress(module_, name);
        if (address == nullptr) {
            return F();
        }
        return F([address](Args... args) { return CallExport(address, args...); });
    }

    HMODULE module_;
};

}  // namespace

std::unique_ptr<TokenLibrary> LoadTokenLibrary(const std::wstring& path) {
    if (path.empty()) {
        return nullptr;
    }
    // Never freed, an intentional leak: token libraries stay loaded for the process's life.
    // Their own dependencies come from their folder or system32, never from
    // the current folder.
    const HMODULE module = LoadLibraryWithItsFolder(path);
    if (module == nullptr) {
        return nullptr;
    }
    return std::make_unique<ModuleTokenLibrary>(module);
}

std::wstring PathBesideExecutable(const char* relativeName) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A cut path would name a library somewhere else.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::wstring relative;
    for (const char* c = relativeName; *c != '\0'; ++c) {
        relative.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    if (!::PathAppendW(path, relative.c_str())) {
        return {};
    }
    return path;
}

void ReadUsbKeys(const std::vector<ComponentItem>& items, UsbKeyPage& page) {
    const auto load = [](const char* relativeName) {
        return LoadTokenLibrary(PathBesideExecutable(relativeName));
    };
    ReportUsbKeys(items, load, page);
}

}  // namespace wayfarer
