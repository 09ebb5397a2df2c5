#include "config/retrieval_windows.h"

#include <windows.h>
#include <shlwapi.h>

#include <utility>

#include "common/file_security_windows.h"
#include "common/handles.h"
#include "common/protected_folder.h"
#include "common/text.h"
#include "common/whole_file.h"
#include "config/http_windows.h"

namespace wayfarer {

namespace {

constexpr const wchar_t* kLocalCopy = L".\\item.xml";

}  // namespace

std::wstring ConfigurationAddress() {
#ifdef WAYFARER_TEST_CONFIG_URL_VARIABLE
    wchar_t buffer[2048];
    const DWORD length = ::GetEnvironmentVariableW(L"" WAYFARER_TEST_CONFIG_URL_VARIABLE, buffer, 2048);
    if (length > 0 && length < 2048) {
        return std::wstring(buffer, length);
    }
#endif
    return Utf8ToWide(WAYFARER_CONFIG_URL);
}

std::string FetchConfigDocument() {
    const unique_hinternet session = OpenHttpSession();
    return FetchUrl(session.get(), ConfigurationAddress());
}

namespace {

// Removes the name .\item.xml through a handle on that name itself. The
// current folder is the user's: the name may be a link to, or a hard link
// of, a file the user may not change, whose attributes are therefore only
// cleared when this is its one name.
void RemoveLocalCopy() {
    const unique_hfile file(::CreateFileW(kLocalCopy, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    if (info.nNumberOfLinks == 1 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetAttributesThroughHandle(file.get(), FILE_ATTRIBUTE_NORMAL);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

void SaveLocalCopy(const std::string& text) {
    std::string bytes = text;
    ScrambleText(bytes);
    // Created anew, so that it gets the descriptor below: writing over an
    // existing file would keep that file's owner and access list.
    RemoveLocalCopy();
    AdministratorsOnly security;
    if (!security.valid()) {
        return;
    }
    constexpr DWORD kAccess = GENERIC_WRITE | DELETE;
    unique_hfile file(
        ::CreateFileW(kLocalCopy, kAccess, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && ::GetLastError() == ERROR_INVALID_OWNER) {
        // Not elevated (the console checker runs as its invoker): such a
        // process cannot give the file away, and needs no more than the
        // user's own file.
        file.reset(::CreateFileW(kLocalCopy, kAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file) {
        return;
    }
    DWORD written = 0;
    const bool complete = bytes.size() <= MAXDWORD &&
                          ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                      nullptr) &&
                          written == bytes.size();
    if (!complete) {
        // A cut copy would be read as the whole.
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
        return;
    }
    SetAttributesThroughHandle(file.get(), FILE_ATTRIBUTE_HIDDEN);
}

LocalCopyRead LoadLocalCopy() {
    LocalCopyRead copy;
    {
        // No write or delete sharing: what is checked is what is read. Its
        // attributes are left alone: reading needs no change, and the name
        // may lend another file's.
        unique_hfile file(::CreateFileW(kLocalCopy, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file) {
            // A process that is not elevated can be steered by nothing its
            // user's other programs could not do themselves.
            copy.ours = !ProcessIsElevated() || OpenedFileIsAdministratorsOnly(file.get());
            // A copy that cannot be read whole is read as none, never as a
            // cut document.
            ReadWholeFile(file.get(), copy.text, kAnyFileSize);
        }
    }
    ScrambleText(copy.text);
    return copy;
}

bool LocalCopyExists() {
    return ::PathFileExistsW(kLocalCopy) != FALSE;
}

std::string LoadResourceText(const wchar_t* name, const wchar_t* type) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(self, name, type);
    if (found == nullptr) {
        return {};
    }
    const DWORD size = ::SizeofResource(self, found);
    HGLOBAL loaded = ::LoadResource(self, found);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) {
        return {};
    }
    return std::string(static_cast<const char*>(data), size);
}

WindowsConfigSources::WindowsConfigSources(std::wstring builtInFile) : builtInFile_(std::move(builtInFile)) {}

std::string WindowsConfigSources::FetchServerDocument() {
    return FetchConfigDocument();
}

void WindowsConfigSources::SaveLocalCopy(const std::string& text) {
    wayfarer::SaveLocalCopy(text);
}

bool WindowsConfigSources::LocalCopyExists() {
    return wayfarer::LocalCopyExists();
}

LocalCopyRead WindowsConfigSources::LoadLocalCopy() {
    return wayfarer::LoadLocalCopy();
}

std::string WindowsConfigSources::LoadBuiltInDocument() {
    if (!builtInFile_.empty()) {
        std::string text;
        ReadWholeFile(builtInFile_, FILE_SHARE_READ, text, kAnyFileSize);
        return text;
    }
    return LoadResourceText(L"item.xml", MAKEINTRESOURCEW(23));
}

ConfigRetrieval ConfigWorker(CheckItems& fresh, const std::function<void()>& fetchFailed,
                             const std::wstring& builtInFile) {
    WindowsConfigSources sources(builtInFile);
    return RetrieveConfiguration(sources, fresh, fetchFailed);
}

}  // namespace wayfarer
