/*
 * Works out each component's state word from its detect rules and file entries, asking a
 * DetectionProbe every question that touches the machine. Rules are taken in order: clsid, reg and
 * file rules can mark the component missing, usbkey rules set or clear the key-absent bit, and
 * only a component with no missing rule has its file entries checked. Helpers read version texts
 * and usbkey lists the way the C library's atoi and strtol would.
 */
#include "components/detection.h"

#include <algorithm>
#include <cstddef>

#include "common/number.h"

namespace wayfarer {

namespace {

// One dot-separated piece, as atoi reads it; only its low 16 bits count.
uint32_t VersionPiece(std::string_view piece) {
    const int64_t value = number::ParseLeading(piece, 0x7FFFFFFF, 0x80000000);
    // A piece read as 65537 keeps only its low 16 bits, 1.
    return static_cast<uint32_t>(value) & 0xFFFFu;
}

// White space as isspace sees it in the "C" locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A digit's value in bases up to 36; 36 for anything else.
unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a') + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A') + 10;
    }
    return 36;
}

// strtol(piece, nullptr, 0) with a 32-bit long, over a piece that need not be
// terminated: the result saturates at the long's limits.
int32_t ReadLikeStrtol(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size() && IsCSpace(piece[i])) {
        ++i;
    }
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    unsigned base = 10;
    // Example: "010" is octal and reads as 8; "08" reads the 0, stops at the 8, and gives 0.
    if (i < piece.size() && piece[i] == '0') {
        // "0x" counts as a prefix only with a hex digit after it; otherwise
        // the 0 alone is read and the x ends the number.
        if (i + 2 < piece.size() && (piece[i + 1] == 'x' || piece[i + 1] == 'X') &&
            DigitValue(piece[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    // Clamping at 2^32 keeps the running value from overflowing: at most 2^32 times 16 plus a
    // digit, well within 64 bits, and still beyond both limits.
    constexpr uint64_t kBeyond = uint64_t{1} << 32;  // past either limit
    uint64_t magnitude = 0;
    for (; i < piece.size(); ++i) {
        const unsigned digit = DigitValue(piece[i]);
        if (digit >= base) {
            break;
        }
        magnitude = std::min(magnitude * base + digit, kBeyond);
    }
    if (negative) {
        // Example: "-1" gives magnitude 1 and returns -1, whose bits are 0xFFFFFFFF.
        return magnitude >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(magnitude);
    }
    return magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(magnitude);
}

bool Installable(const ComponentItem& item) {
    return !item.installers.empty() ||
           std::any_of(item.files.begin(), item.files.end(),
                       [](const FileRef& file) { return !file.remote.empty(); });
}

void DetectComponent(ComponentItem& item, DetectionProbe& probe) {
    using namespace component_state;
    uint32_t flags = 0;
    uint32_t code = kCurrent;
    // The first rule that fails stops the walk, so later rules, usbkey ones included, are not
    // asked; the key-absent bit reflects only the rules seen, with the last usbkey rule among them
    // deciding.
    for (const DetectRule& rule : item.detects) {
        if (rule.type == "clsid") {
            if (probe.AddonDisabled(rule.text)) {
                flags |= kDisabled;
            }
            if (!probe.ClassRegistered(rule.text)) {
                code = kMissing;
                break;
            }
        } else if (rule.type == "reg") {
            if (!probe.RegistryPathExists(rule.text)) {
                code = kMissing;
                break;
            }
        } else if (rule.type == "file") {
            if (!probe.FileRuleExists(rule.text)) {
                code = kMissing;
                break;
            }
        } else if (rule.type == "usbkey") {
            // An empty list matches no device: no need to walk the tree.
            const std::vector<uint32_t> ids = ParseUsbKeyIds(rule.text);
            if (!ids.empty() && probe.UsbDevicePresent(ids)) {
                flags &= ~kKeyAbsent;
            } else {
                flags |= kKeyAbsent;
            }
        }
        // "service" and unknown types say nothing about presence.
    }
    // File entries are checked only when every presence rule held; one failing entry makes the
    // component outdated.
    if (code == kCurrent) {
        for (const FileRef& file : item.files) {
            if (!probe.FileEntryOk(file)) {
                code = kOutdated;
                break;
            }
        }
    }
    // A missing or outdated component becomes installable or upgradable only if it has an
    // installer or a file with a remote source.
    if ((code == kOutdated || code == kMissing) && Installable(item)) {
        code = code == kOutdated ? kUpgradable : kInstallable;
    }
    item.state = flags | code;
}

char LowerHex(char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool Md5Matches(std::string_view fileDigest, std::string_view expected) {
    // Only A to F are folded, so "AB" matches "ab" while every other character must be equal.
    if (fileDigest.empty() || fileDigest.size() != expected.size()) {
        return false;
    }
    for (size_t i = 0; i < fileDigest.size(); ++i) {
        if (LowerHex(fileDigest[i]) != LowerHex(expected[i])) {
            return false;
        }
    }
    return true;
}

bool FileVersionMeets(std::string_view required, uint32_t fileMs, uint32_t fileLs) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t start = 0;
    // Example: "1.2" fills 1 and 2, then start passes the text's end and the last two parts stay
    // 0, giving 0x00010002 and 0.
    for (uint32_t& part : parts) {
        if (start > required.size()) {
            break;
        }
        const size_t dot = required.find('.', start);
        const size_t end = dot == std::string_view::npos ? required.size() : dot;
        part = VersionPiece(required.substr(start, end - start));
        start = end + 1;
    }
    const uint32_t requiredMs = (parts[0] << 16) | parts[1];
    const uint32_t requiredLs = (parts[2] << 16) | parts[3];
    return fileMs >= requiredMs && fileLs >= requiredLs;
}

std::vector<uint32_t> ParseUsbKeyIds(std::string_view text) {
    std::vector<uint32_t> ids;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        // Example: "0x1234ABCD,,5" yields 0x1234ABCD and 5; the empty middle piece reads as 0 and
        // is dropped, as is an empty text's only piece.
        const int32_t value = ReadLikeStrtol(text.substr(start, end - start));
        if (value != 0) {
            ids.push_back(static_cast<uint32_t>(value));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return ids;
}

void DetectComponents(std::vector<ComponentItem>& list, DetectionProbe& probe) {
    for (ComponentItem& item : list) {
        DetectComponent(item, probe);
    }
}

}  // namespace wayfarer
