#include "usbkey/usb_key_windows.h"

#include <windows.h>

#include <cstdint>
#include <utility>

#include "common/file_security_windows.h"
#include "common/handles.h"
#include "common/module_path.h"
#include "common/protected_folder.h"
#include "common/system_folders.h"
#include "common/text.h"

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

// A library of a maker's name beside the program, and, when it is found
// protected, the handles that keep it and its folder so until it is loaded.
struct BesideProgram {
    TokenLibraryBeside state = TokenLibraryBeside::Absent;
    std::wstring path;
    unique_hfile folder;
    HeldFile file;
};

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

BesideProgram CheckBesideProgram(const std::wstring& folder, const std::wstring& name) {
    BesideProgram beside;
    if (folder.empty()) {
        return beside;
    }
    beside.path = InFolder(folder, name);
    if (::GetFileAttributesW(beside.path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return beside;
        }
    }
    // Something is there; from here on, anything not proven is the user's.
    beside.state = TokenLibraryBeside::Unprotected;
    // Held: nobody can rename or replace the folder until the load is done.
    beside.folder = HoldAdministratorsOnlyFolder(folder);
    if (!beside.folder) {
        return beside;
    }
    // Shared for reading only: nobody can write, delete or rename it while
    // held, and the loader, which only reads it, can still map it.
    beside.file = HeldFile::Open(beside.path);
    if (!beside.file.IsOpen() || !OpenedFileIsAdministratorsOnly(beside.file.Handle())) {
        return beside;
    }
    // Walked while both are held, so the answer stays true until the load.
    if (PathHasReparsePoint(beside.path)) {
        return beside;
    }
    beside.state = TokenLibraryBeside::Protected;
    return beside;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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

std::wstring ExecutableFolder() {
    const std::wstring full = OwnExecutablePath();
    const size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash == 0) {
        return {};
    }
    // "C:" alone would name the drive's current folder.
    return full.substr(0, full[slash - 1] == L':' ? slash + 1 : slash);
}

TokenLibraryLoad LoadMakerLibrary(const std::wstring& programFolder, const char* relativeName) {
    TokenLibraryLoad load;
    const std::string fileName = TokenLibraryFileName(relativeName != nullptr ? relativeName : "");
    if (fileName.empty()) {
        return load;
    }
    const std::wstring name = Utf8ToWide(fileName);
    const BesideProgram beside = CheckBesideProgram(programFolder, name);
    // For this 32-bit program on 64-bit Windows the redirector gives
    // SysWOW64's file, where the makers' 32-bit libraries are installed.
    const std::wstring system = SystemFile(name);
    const TokenLibraryChoice choice = ChooseTokenLibrary(beside.state, !system.empty() && IsFile(system));
    load.refused = choice.refused;
    switch (choice.source) {
        case TokenLibrarySource::BesideProgram:
            load.library = LoadTokenLibrary(beside.path);
            break;
        case TokenLibrarySource::SystemFolder:
            load.library = LoadTokenLibrary(system);
            break;
        case TokenLibrarySource::None:
            break;
    }
    return load;  // the beside handles close only now, after the load
}

bool ReadUsbKeys(const std::vector<ComponentItem>& items, UsbKeyPage& page) {
    const std::wstring folder = ExecutableFolder();
    bool refused = false;
    const auto load = [&folder, &refused](const char* relativeName) {
        TokenLibraryLoad found = LoadMakerLibrary(folder, relativeName);
        refused = refused || found.refused;
        return std::move(found.library);
    };
    ReportUsbKeys(items, load, page);
    return refused;
}

}  // namespace wayfarer
