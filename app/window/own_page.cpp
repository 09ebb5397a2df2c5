#include "app/window/own_page.h"

#include <cstdint>
#include <optional>

namespace wayfarer {

namespace {

constexpr std::wstring_view kScheme = L"res://";

// '%' would be read as an escape, '#' and '?' as the end of the path.
bool HasUrlDelimiter(std::wstring_view path) {
    return path.find_first_of(L"%#?") != std::wstring_view::npos;
}

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// The byte of the escape "%XX" at `at`, or -1.
int EscapedByte(std::wstring_view text, size_t at) {
    if (at + 2 >= text.size() || text[at] != L'%') {
        return -1;
    }
    const int high = HexDigit(text[at + 1]);
    const int low = HexDigit(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void AppendCodePoint(std::wstring& out, uint32_t point) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (point >= 0x10000) {
            point -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(point));
}

// Undoes the escapes the engine may write into a path: a space, and a
// non-ASCII letter as its UTF-8 bytes. Every other escape (a slash, a dot,
// a second '%', a NUL) is no spelling of a real path of ours: refused.
std::optional<std::wstring> DecodePathEscapes(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != L'%') {
            out.push_back(text[at++]);
            continue;
        }
        const int lead = EscapedByte(text, at);
        at += 3;
        if (lead == 0x20) {
            out.push_back(L' ');
            continue;
        }
        // 0xC0 and 0xC1 only begin overlong forms; above 0xF4 lies past U+10FFFF.
        if (lead < 0xC2 || lead > 0xF4) {
            return std::nullopt;
        }
        const int follow = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t point = static_cast<uint32_t>(lead) & (0x3Fu >> follow);
        for (int k = 0; k < follow; ++k) {
            const int next = EscapedByte(text, at);
            if (next < 0 || (next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = (point << 6) | static_cast<uint32_t>(next & 0x3F);
            at += 3;
        }
        const bool overlong = (follow == 2 && point < 0x800) || (follow == 3 && point < 0x10000);
        if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return std::nullopt;
        }
        AppendCodePoint(out, point);
    }
    return out;
}

// A resource's type or name as the resource script spells them ("104",
// "HTML", "JQUERY.MIN.JS"), or a number in the form "#23". Nothing that a
// path or an address could read as more: no "..", no escapes, no query.
bool IsResourceSegment(std::wstring_view segment) {
    if (segment.empty() || segment.front() == L'.') {
        return false;
    }
    if (segment.front() == L'#') {
        if (segment.size() == 1) {
            return false;
        }
        for (const wchar_t c : segment.substr(1)) {
            if (c < L'0' || c > L'9') {
                return false;
            }
        }
        return true;
    }
    for (const wchar_t c : segment) {
        const bool plain = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'a' && c <= L'z') || c == L'.' || c == L'_' || c == L'-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// "name" or "type/name".
bool IsResourcePart(std::wstring_view part) {
    const size_t slash = part.find(L'/');
    if (slash == std::wstring_view::npos) {
        return IsResourceSegment(part);
    }
    return IsResourceSegment(part.substr(0, slash)) && IsResourceSegment(part.substr(slash + 1));
}

}  // namespace

std::wstring OwnResourcePageUrl(std::wstring_view modulePath, unsigned resource) {
    if (modulePath.empty() || HasUrlDelimiter(modulePath)) {
        return {};
    }
    std::wstring url(kScheme);
    url.append(modulePath);
    url.push_back(L'/');
    url.append(std::to_wstring(resource));
    return url;
}

bool IsOwnResourcePage(std::wstring_view url, std::wstring_view modulePath) {
    if (modulePath.empty() || HasUrlDelimiter(modulePath) || url.size() <= kScheme.size() ||
        !EqualsIgnoringAsciiCase(url.substr(0, kScheme.size()), kScheme)) {
        return false;
    }
    const std::optional<std::wstring> decoded = DecodePathEscapes(url.substr(kScheme.size()));
    if (!decoded || decoded->size() <= modulePath.size() + 1) {
        return false;
    }
    const std::wstring_view rest(*decoded);
    if (!EqualsIgnoringAsciiCase(rest.substr(0, modulePath.size()), modulePath) ||
        rest[modulePath.size()] != L'/') {
        return false;
    }
    return IsResourcePart(rest.substr(modulePath.size() + 1));
}

}  // namespace wayfarer
