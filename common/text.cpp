/*
 * Converts text among UTF-8, UTF-16 and the ANSI code page, sizing each result with one system
 * call and filling it with a second; ANSI and UTF-8 meet only through UTF-16. ExpandPath hands
 * reference parsing to path::ExpandReferences, with the system's folder values, the process
 * environment and the system's name comparison.
 */
#include "common/text.h"

#include <windows.h>

#include <climits>
#include <optional>

#include "common/path.h"
#include "common/system_folders.h"

namespace wayfarer {

std::wstring ToWide(std::string_view text, unsigned int codePage) {
    // The conversion calls take an int length, so longer text is refused rather than cut; passing
    // the length, not -1, keeps a terminating zero out of the result.
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (units <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], units) != units) {
        return {};
    }
    return wide;
}

std::string ToNarrow(std::wstring_view text, unsigned int codePage) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string narrow(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(codePage, 0, text.data(), length, &narrow[0], bytes, nullptr,
                            nullptr) != bytes) {
        return {};
    }
    return narrow;
}

std::wstring Utf8ToWide(std::string_view text) { return ToWide(text, CP_UTF8); }
std::string WideToUtf8(std::wstring_view text) { return ToNarrow(text, CP_UTF8); }
std::string Utf8ToAnsi(std::string_view text) { return ToNarrow(Utf8ToWide(text), CP_ACP); }
std::string AnsiToUtf8(std::string_view text) { return WideToUtf8(ToWide(text, CP_ACP)); }

std::wstring ExpandPath(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // The name is copied to get a terminating zero. A value of empty text reads back as length 0
    // and counts as unset; a length at or past the first answer means the value grew between the
    // calls.
    const auto lookup = [](std::wstring_view name) -> std::optional<std::wstring> {
        const std::wstring terminated(name);
        const DWORD needed = ::GetEnvironmentVariableW(terminated.c_str(), nullptr, 0);
        if (needed == 0) {
            return std::nullopt;
        }
        std::wstring value(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(terminated.c_str(), &value[0], needed);
        if (length == 0 || length >= needed) {
            return std::nullopt;
        }
        value.resize(length);
        return value;
    };
    // The system folders' names compared as the environment compares them,
    // so that no other spelling of one reaches the user's value.
    const std::optional<std::wstring> expanded =
        path::ExpandReferences(text, SystemValueOf, lookup, SameVariableName);
    // At most 259 characters, so the result fits a MAX_PATH buffer with its zero.
    if (!expanded || expanded->size() >= MAX_PATH) {
        return {};
    }
    return *expanded;
}

}  // namespace wayfarer
