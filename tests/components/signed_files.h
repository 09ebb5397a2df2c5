// Copies of a signed program made wrong in the ways a signature check must
// catch: one byte changed after signing, and the signature taken off.
// Windows tests only.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wayfarer::test {

inline std::vector<char> ReadBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::wstring& path, const std::vector<char>& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// `from` with one byte of its DOS stub's text changed: covered by the
// signature's digest, and harmless to the program.
inline bool AlteredCopy(const std::wstring& from, const std::wstring& to) {
    std::vector<char> bytes = ReadBytes(from);
    const char text[] = "This program";
    const auto at = std::search(bytes.begin(), bytes.end(), text, text + sizeof(text) - 1);
    if (at == bytes.end()) {
        return false;
    }
    *at = 't';
    return WriteBytes(to, bytes);
}

// `from` without its signature: the security directory emptied and the
// certificate table, which a signer appends at the end, cut off.
inline bool UnsignedCopy(const std::wstring& from, const std::wstring& to) {
    std::vector<char> bytes = ReadBytes(from);
    auto read32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    const uint32_t pe = read32(0x3c);
    const size_t optional = pe + 24;
    if (optional + 2 > bytes.size()) {
        return false;
    }
    uint16_t magic = 0;
    std::memcpy(&magic, bytes.data() + optional, 2);
    const size_t directories = optional + (magic == 0x20b ? 112 : 96);
    const size_t security = directories + 4 * 8;  // IMAGE_DIRECTORY_ENTRY_SECURITY
    const uint32_t table = read32(security);
    if (table == 0 || table > bytes.size()) {
        return false;
    }
    std::memset(bytes.data() + security, 0, 8);
    bytes.resize(table);
    return WriteBytes(to, bytes);
}

}  // namespace wayfarer::test
