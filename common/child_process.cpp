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
    if (::GetComputerNameW(computer, &length)) {
        system.computerName.assign(computer, length);
    }
    std::optional<std::vector<environment::Variable>> variables = environment::ChildVariables(system);
    if (!variables) {
        return {};
    }
#ifdef WAYFARER_TEST_CONFIG_URL_VARIABLE
    wchar_t address[2048];
    const DWORD addressLength = ::GetEnvironmentVariableW(L"" WAYFARER_TEST_CONFIG_URL_VARIABLE, address, 2048);
    if (addressLength > 0 && addressLength < 2048) {
        variables->push_back({L"" WAYFARER_TEST_CONFIG_URL_VARIABLE, std::wstring(address, addressLength)});
    }
#endif
#ifdef WAYFARER_TEST_UNPINNED_VARIABLE
    wchar_t unpinned[256];
    const DWORD unpinnedLength = ::GetEnvironmentVariableW(L"" WAYFARER_TEST_UNPINNED_VARIABLE, unpinned, 256);
    if (unpinnedLength > 0 && unpinnedLength < 256) {
        variables->push_back({L"" WAYFARER_TEST_UNPINNED_VARIABLE, std::wstring(unpinned, unpinnedLength)});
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
    return ::CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, flags | CREATE_UNICODE_ENVIRONMENT,
                            &block[0], folder.c_str(), &startup, &process) != FALSE;
}

}  // namespace wayfarer
