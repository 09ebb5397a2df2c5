/*
 * Builds a child's environment from system-reported folders and processor facts, not from this
 * process's environment. It then starts each child with that environment and the system folder as
 * its current directory. StartChildProcess builds a fresh block for every start and refuses to
 * start when the block or the folder is missing.
 */
#include "common/child_process.h"

#include <optional>

#include "common/environment.h"
#include "common/protected_folder.h"
#include "common/system_folders.h"

namespace wayfarer {

std::wstring ChildEnvironmentBlock() {
    environment::ChildSystem system;
    system.values = SystemValueOf;
    system.systemFolder = SystemFolder();
    // TEMP and TMP point at the download folder, so a child's temporary files go there.
    system.tempFolder = DownloadFolder();
    SYSTEM_INFO own{};
    ::GetSystemInfo(&own);
    SYSTEM_INFO native{};
    ::GetNativeSystemInfo(&native);
    system.processArchitecture = own.wProcessorArchitecture;
    system.nativeArchitecture = native.wProcessorArchitecture;
    system.processors = own.dwNumberOfProcessors;
    system.processorLevel = own.wProcessorLevel;
    system.processorRevision = own.wProcessorRevision;
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    // On success, length is the name's length without its terminator.
    if (::GetComputerNameW(computer, &length)) {
        system.computerName.assign(computer, length);
    }
    std::optional<std::vector<environment::Variable>> variables = environment::ChildVariables(system);
    // There is no block when the Windows or system folder is unknown, and an empty block stops
    // StartChildProcess.
    if (!variables) {
        return {};
    }
#ifdef WAYFARER_TEST_CONFIG_URL_VARIABLE
    // Test builds hand on what their tests set for the program, so that the
    // restarted program runs as this one did.
    for (const wchar_t* name : {L"" WAYFARER_TEST_CONFIG_URL_VARIABLE, L"" WAYFARER_TEST_UNPINNED_VARIABLE,
                                L"" WAYFARER_TEST_STATE_FOLDER_VARIABLE}) {
        wchar_t value[2048];
        const DWORD length = ::GetEnvironmentVariableW(name, value, 2048);
        // A length of zero means the variable is unset or empty; 2048 or more is the size needed,
        // meaning the value did not fit, and it is skipped.
        if (length > 0 && length < 2048) {
            variables->push_back({name, std::wstring(value, length)});
        }
    }
#endif
    std::optional<std::wstring> block = environment::EnvironmentBlock(std::move(*variables));
    return block ? std::move(*block) : std::wstring();
}

bool StartChildProcess(const wchar_t* program, wchar_t* commandLine, DWORD flags, STARTUPINFOW& startup,
                       PROCESS_INFORMATION& process) {
    const std::wstring folder = SystemFolder();
    std::wstring block = ChildEnvironmentBlock();
    if (folder.empty() || block.empty()) {
        ::SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return false;
    }
    // Handles are not inherited, and &block[0] gives the writable pointer that CreateProcessW's
    // environment argument takes.
    return ::CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, flags | CREATE_UNICODE_ENVIRONMENT,
                            &block[0], folder.c_str(), &startup, &process) != FALSE;
}

}  // namespace wayfarer
