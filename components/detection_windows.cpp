/*
 * Answers detection's questions on Windows: rule texts arrive as UTF-8 and pass through
 * SystemText, which refuses any that cannot become one exact wide string, before they reach a
 * registry or file call. File entries are judged by existence, the fixed version in their version
 * resource and a CryptoAPI MD5 of their content; controls by their machine-wide InprocServer32
 * registration and the browser's per-user add-on settings. WindowsDetectionProbe routes each
 * DetectionProbe question to these helpers, with the USB question and the protected-place test
 * supplied as callbacks.
 */
#include "components/detection_windows.h"

#include <wincrypt.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <utility>
#include <vector>

#include "checks/registry.h"
#include "common/handles.h"
#include "common/text.h"
#include "components/detection.h"
#include "components/install_windows.h"

namespace wayfarer {

namespace {

// A rule's text for a wide call; none when it cannot be converted or holds a
// zero, which would cut the text short and name another key or file.
std::optional<std::wstring> SystemText(std::string_view text) {
    std::wstring wide = Utf8ToWide(text);
    // Utf8ToWide gives empty text both for an empty input and for a failed conversion, so only the
    // second is refused; a zero byte in the UTF-8 becomes a zero unit here.
    if ((wide.empty() && !text.empty()) || wide.find(L'\0') != std::wstring::npos) {
        return std::nullopt;
    }
    return wide;
}

// A key name holds at most 255 characters.
constexpr size_t kMaxKeyNameUnits = 255;

// The clsid as exactly one key name; empty when it would name another key.
std::wstring ClsidKeyName(std::string_view clsid) {
    const std::optional<std::wstring> name = SystemText(clsid);
    if (!name || name->empty() || name->size() > kMaxKeyNameUnits ||
        name->find(L'\\') != std::wstring::npos) {
        return {};
    }
    return *name;
}

}  // namespace

namespace {

// The whole version resource of a file; empty when it has none.
std::vector<unsigned char> VersionBlock(const std::wstring& path) {
    const VersionCalls* version = Version();
    // With no version calls available, every file reads as having no version resource.
    if (version == nullptr) {
        return {};
    }
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource or cannot be read.
    const DWORD size = version->GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> block(size);
    if (!version->GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return {};
    }
    return block;
}

}  // namespace

bool ReadFileVersion(const std::wstring& path, VS_FIXEDFILEINFO& info) {
    std::vector<unsigned char> block = VersionBlock(path);
    void* fixed = nullptr;
    UINT fixedSize = 0;
    // A block is there only when the table is.
    if (block.empty() || !Version()->VerQueryValueW(block.data(), L"\\", &fixed, &fixedSize) || fixed == nullptr ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    // Copied out because the pointer points into the local block, which is freed on return.
    info = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return true;
}

std::wstring ReadOriginalFilename(const std::wstring& path) {
    std::vector<unsigned char> block = VersionBlock(path);
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* found = nullptr;
    UINT size = 0;
    if (block.empty() || !Version()->VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &found, &size) ||
        found == nullptr || size < sizeof(Translation)) {
        return {};
    }
    const auto* first = static_cast<const Translation*>(found);
    std::wstring query = L"\\StringFileInfo\\";
    // Each word becomes four lower-case hex digits; language 0x0409 with code page 0x04B0 gives
    // "040904b0".
    for (const WORD word : {first->language, first->codePage}) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            query.push_back(L"0123456789abcdef"[(word >> shift) & 0xF]);
        }
    }
    query += L"\\OriginalFilename";
    if (!Version()->VerQueryValueW(block.data(), query.c_str(), &found, &size) || found == nullptr || size == 0) {
        return {};
    }
    const auto* text = static_cast<const wchar_t*>(found);
    // The length bounds the scan, so the copy stops there even when the value has no terminating
    // zero.
    return std::wstring(text, wcsnlen(text, size));
}

std::string FileMd5Hex(const std::wstring& path) {
    // Shared for writing and deleting too: the running executable and a
    // file another program holds open must still be readable.
    const unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return {};
    }
    return HandleMd5Hex(file.get());
}

std::string HandleMd5Hex(HANDLE file) {
    HCRYPTPROV rawProvider = 0;
    // A verify-only context needs no key container, only hashing.
    if (!::CryptAcquireContextW(&rawProvider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        return {};
    }
    const unique_hcryptprov provider(rawProvider);
    HCRYPTHASH rawHash = 0;
    if (!::CryptCreateHash(provider.get(), CALG_MD5, 0, 0, &rawHash)) {
        return {};
    }
    const unique_hcrypthash hash(rawHash);

    std::vector<BYTE> buffer(64 * 1024);
    // Read in 64 KiB pieces until a zero-byte read; any failed read or hash step returns empty, so
    // a partly read file never yields a digest.
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return {};
        }
        if (read == 0) {
            break;
        }
        if (!::CryptHashData(hash.get(), buffer.data(), read, 0)) {
            return {};
        }
    }
    BYTE digest[16] = {};
    DWORD digestSize = sizeof(digest);
    if (!::CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &digestSize, 0) || digestSize != sizeof(digest)) {
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    // Each of the 16 bytes gives two digits, high nibble first, for 32 in all.
    for (const BYTE byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

bool CheckFileEntry(const FileRef& file) {
    const std::optional<std::wstring> wide = SystemText(file.local);
    if (!wide || wide->empty() || !::PathFileExistsW(wide->c_str())) {
        return false;
    }
    const std::wstring& local = *wide;
    // A required version on a file with no version resource fails the entry; the digest, the
    // costliest step, runs last.
    if (!file.version.empty()) {
        VS_FIXEDFILEINFO info{};
        if (!ReadFileVersion(local, info) ||
            !FileVersionMeets(file.version, info.dwFileVersionMS, info.dwFileVersionLS)) {
            return false;
        }
    }
    return file.md5.empty() || Md5Matches(FileMd5Hex(local), file.md5);
}

bool IsClassRegistered(std::string_view clsid) {
    const std::wstring name = ClsidKeyName(clsid);
    if (name.empty()) {
        return false;
    }
    const unique_hkey key = OpenMachineClassesKey(L"CLSID\\" + name + L"\\InprocServer32", KEY_READ, kControlView);
    if (!key) {
        return false;
    }
    wchar_t server[MAX_PATH] = {};
    DWORD type = REG_NONE;
    // The size is in bytes; a value larger than the buffer fails the query and counts as
    // unregistered.
    DWORD size = sizeof(server);
    if (::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(server), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // The stored text need not end in a zero, but it must fit with one.
    const size_t units = size / sizeof(wchar_t);
    // Example: 260 units with no zero among them leave no room for one and are refused; 259 units
    // get one at index 259.
    if (std::find(server, server + units, L'\0') == server + units) {
        if (units >= MAX_PATH) {
            return false;
        }
        server[units] = L'\0';
    }
    return ::PathFileExistsW(server) != FALSE;
}

bool CheckAddonDisabled(std::string_view clsid, bool reenable, std::wstring_view settingsKey) {
    const std::wstring name = ClsidKeyName(clsid);
    if (name.empty()) {
        return false;
    }
    const std::wstring path = std::wstring(settingsKey) + L"\\" + name;
    bool disabled = false;
    {
        unique_hkey key;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
            return false;
        }
        DWORD flags = 0;
        DWORD type = REG_NONE;
        DWORD size = sizeof(flags);
        // Only a REG_DWORD equal to 1 counts; a missing value, another type or another number
        // leaves the control on.
        disabled = ::RegQueryValueExW(key.get(), L"Flags", nullptr, &type, reinterpret_cast<BYTE*>(&flags),
                                      &size) == ERROR_SUCCESS &&
                   type == REG_DWORD && flags == 1;
    }
    if (disabled && reenable) {
        // A key that will not go (one with subkeys, say) leaves the control
        // switched off, and that is what is reported.
        return ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) != ERROR_SUCCESS;
    }
    return disabled;
}

// With no place test given, LocalPathProtected decides.
WindowsDetectionProbe::WindowsDetectionProbe(UsbQuestion usbDevicePresent, ProtectedPlace protectedPlace)
    : usbDevicePresent_(std::move(usbDevicePresent)),
      protectedPlace_(protectedPlace ? std::move(protectedPlace)
                                     : ProtectedPlace([](const std::wstring& local) { return LocalPathProtected(local); })) {}

bool WindowsDetectionProbe::AddonDisabled(const std::string& clsid) {
    return CheckAddonDisabled(clsid, false);
}

bool WindowsDetectionProbe::ClassRegistered(const std::string& clsid) {
    return IsClassRegistered(clsid);
}

bool WindowsDetectionProbe::RegistryPathExists(const std::string& text) {
    const std::optional<std::wstring> wide = SystemText(text);
    // A text that cannot be converted exactly is treated as a path that is not there.
    return wide && ProbeRegistryPath(*wide);
}

bool WindowsDetectionProbe::FileRuleExists(const std::string& text) {
    const std::optional<std::wstring> wide = SystemText(text);
    if (!wide) {
        return false;
    }
    const std::wstring path = ExpandPath(*wide);
    return !path.empty() && ::PathFileExistsW(path.c_str()) != FALSE;
}

bool WindowsDetectionProbe::FileEntryOk(const FileRef& file) {
    const std::optional<std::wstring> local = SystemText(file.local);
    // The place is tested before the file is read, so a file in an unprotected place is never
    // versioned or hashed, and the entry counts as outdated.
    return local && protectedPlace_(*local) && CheckFileEntry(file);
}

bool WindowsDetectionProbe::UsbDevicePresent(const std::vector<uint32_t>& ids) {
    // With no USB callback every question answers no, so detection sets the key-absent bit.
    return usbDevicePresent_ && usbDevicePresent_(ids);
}

}  // namespace wayfarer
