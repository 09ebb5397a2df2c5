/*
 * Reads numbers from configuration text: a clamped decimal reader in the manner of atoi, and a
 * single hex digit decoder that the key pin parser uses.
 */
#include "common/number.h"

#include <algorithm>

namespace wayfarer::number {

int64_t ParseLeading(std::string_view text, uint64_t positiveLimit, uint64_t negativeLimit) {
    size_t i = 0;
    // Skips the space character and the characters from '\t' to '\r': tab, line feed, vertical
    // tab, form feed and carriage return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Limits above 2^62 would not survive the multiplication below.
    const uint64_t limit = std::min<uint64_t>(negative ? negativeLimit : positiveLimit, uint64_t{1} << 62);
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping at each step keeps the value at the limit: with limit 100, "12345" goes 1, 12,
        // 100, 100, 100.
        magnitude = std::min<uint64_t>(magnitude * 10 + static_cast<uint64_t>(text[i] - '0'), limit);
    }
    const auto value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace wayfarer::number
