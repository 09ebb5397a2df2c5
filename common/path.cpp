/*
 * Helpers for path text: counting the UTF-16 units that UTF-8 text takes, joining with a
 * backslash, comparing with ASCII-only case folding, expanding %NAME% references, and taking the
 * bare program name from a command line. ExpandReferences resolves a name through
 * environment::SystemValueNamed first and through the caller's lookup second.
 */
#include "common/path.h"

#include <algorithm>
#include <cstdint>

namespace wayfarer::path {

// One unit per code point below 0x10000 and two above; each byte that does not start a well-formed
// sequence counts as one unit, and scanning resumes at the next byte.
size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t min = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        bool valid = length != 0 && n - i >= length;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        uint32_t cp = length == 1 ? lead : (lead & (0x7Fu >> length));
        for (size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (c & 0x3Fu);
            }
        }
        // Rejects overlong forms, values past 0x10FFFF and surrogates: E0 80 80 decodes to 0,
        // below 0x800, so it counts as three units, one per byte, while F0 9F 98 80 is 0x1F600 and
        // counts as two.
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            units += 1;
            i += 1;
        } else {
            units += cp >= 0x10000 ? 2 : 1;
            i += length;
        }
    }
    return units;
}

namespace {

template <typename Char>
bool EqualsAsciiNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    // Only A to Z are folded, so non-ASCII letters must match exactly.
    const auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Join(std::string_view folder, std::string_view name) {
    while (!folder.empty() && folder.back() == '\\') {
        folder.remove_suffix(1);
    }
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    joined.push_back('\\');
    joined.append(name);
    return joined;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualsAsciiNoCase(a, b); }

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) { return EqualsAsciiNoCase(a, b); }

std::optional<std::wstring> ExpandReferences(std::wstring_view text, const environment::SystemValues& system,
                                             const EnvironmentLookup& lookup, const environment::NamesEqual& equal) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != L'%') {
            const size_t next = std::min(text.find(L'%', i), text.size());
            out.append(text, i, next - i);
            i = next;
            continue;
        }
        const size_t close = text.find(L'%', i + 1);
        if (close != std::wstring_view::npos) {
            const std::wstring_view name = text.substr(i + 1, close - i - 1);
            // A recognised system name must yield non-empty text or the whole expansion fails, and
            // it is never passed to the caller's lookup.
            if (const auto known = name.empty() ? std::nullopt : environment::SystemValueNamed(name, equal)) {
                const std::wstring value = system ? system(*known) : std::wstring();
                if (value.empty()) {
                    return std::nullopt;
                }
                out.append(value);
                i = close + 1;
                continue;
            }
            if (!name.empty() && lookup) {
                if (const std::optional<std::wstring> value = lookup(name)) {
                    out.append(*value);
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unterminated, empty or unresolved reference keeps its '%' and scanning resumes just
        // after it, so in "%A%B%" with A unknown the text A is copied and the second '%' opens the
        // reference B.
        out.push_back(L'%');
        ++i;
    }
    return out;
}

std::wstring BareProgramName(std::wstring_view commandLine) {
    std::wstring_view token;
    if (!commandLine.empty() && commandLine.front() == L'"') {
        const size_t close = commandLine.find(L'"', 1);
        token = commandLine.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1);
    } else {
        token = commandLine.substr(0, commandLine.find_first_of(L" \t"));
    }
    // A token holding a backslash, slash or colon is a path rather than a bare name and gives
    // empty text; "notepad a.txt" gives "notepad.exe", and a token with any dot is kept as it is.
    if (token.empty() || token.find_first_of(L"\\/:") != std::wstring_view::npos) {
        return {};
    }
    std::wstring name(token);
    if (name.find(L'.') == std::wstring::npos) {
        name += L".exe";
    }
    return name;
}

}  // namespace wayfarer::path
