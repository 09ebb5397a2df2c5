/*
 * Reads what each maker's token library reports about the plugged-in keys and writes it to the
 * page. ReportUsbKeys first clears the key items of every category. For each configured item it
 * finds the UsbKeyClass by name and builds the driver with MakeUsbKey over the loaded library. It
 * then calls ReadKeys, and ReportKeys turns the filled lists into page items. Each ReadKeys looks
 * up its exports, then calls them in a fixed order: environment check, version, key count,
 * serials, and finally the per-serial calls, which loop over the serials just read.
 * ChooseTokenLibrary and TokenLibraryFileName decide where a library file may come from.
 */
#include "usbkey/usb_key.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace wayfarer {
namespace {

// How a library's result says "success": a 32-bit BOOL, or a one-byte bool
// whose upper register bytes are whatever the library left there.
enum class Width { Full, Byte };

// With Byte only the low eight bits count, so 0x12345600 is a failure under Byte but a success
// under Full.
bool Succeeded(uint32_t result, Width width) {
    return width == Width::Full ? result != 0 : (result & 0xFFu) != 0;
}

// A zeroed buffer of `announced` bytes plus the spare terminator.
std::vector<char> ZeroedBuffer(size_t announced) {
    // For kListBufferSize (2048) this gives 2049 bytes. A library that writes no more than the
    // announced size leaves the last byte zero, so StringAt always finds a terminator.
    return std::vector<char>(announced + 1, '\0');
}

// The zero-terminated string at `start`, never reading past the buffer.
std::string_view StringAt(const std::vector<char>& buffer, size_t start) {
    // A start at or past the end gives an empty view, which TakeNames takes as the end of the
    // list.
    if (start >= buffer.size()) {
        return {};
    }
    const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(start);
    // Without a zero byte, find stops at the buffer's end, so the view never runs past the vector.
    const auto end = std::find(begin, buffer.end(), '\0');
    return std::string_view(buffer.data() + start, static_cast<size_t>(end - begin));
}

// Exactly `count` strings from the start of a serial list, each ending in a
// zero byte, or cut at its first backslash, the rest of it then being the
// next string. Strings start within the announced size only, so a count
// larger than the buffer holds stops there.
std::vector<std::string> TakeSerials(const std::vector<char>& buffer, size_t announced, uint32_t count,
                                     bool cutAtBackslash) {
    std::vector<std::string> serials;
    size_t start = 0;
    // Once the real strings run out, zero bytes read as empty strings. For example, "A\0B\0" with
    // count 5 gives "A", "B", "", "", "", each empty one moving start by a single byte.
    for (uint32_t i = 0; i < count && start < announced; ++i) {
        std::string_view text = StringAt(buffer, start);
        if (cutAtBackslash) {
            // For "AB\CD\0", cutting gives "AB", and start moves past the backslash to "CD". With
            // no backslash, npos keeps the whole string.
            text = text.substr(0, text.find('\\'));
        }
        serials.emplace_back(text);
        // The +1 steps over the zero byte or the backslash that ended the string.
        start += text.size() + 1;
    }
    return serials;
}

// The zero-terminated names from the start of the buffer up to the first
// empty one.
std::vector<std::string> TakeNames(const std::vector<char>& buffer, size_t announced) {
    std::vector<std::string> names;
    size_t start = 0;
    // For example, "x\0y\0\0" gives "x" and "y", stopping at the empty name.
    while (start < announced) {
        const std::string_view name = StringAt(buffer, start);
        if (name.empty()) {
            break;
        }
        names.emplace_back(name);
        start += name.size() + 1;
    }
    return names;
}

// The exports every maker's library has, looked up before the first call.
struct CommonExports {
    // Each field is an empty function when the export is missing, and every caller tests it before
    // calling.
    TokenLibrary::Call checkKeyEnv;
    TokenLibrary::BufferCall getSoftwareVersion;
    TokenLibrary::ValueCall getKeyCount;
    TokenLibrary::BufferCall getKeySN;

    explicit CommonExports(TokenLibrary& library)
        : checkKeyEnv(library.FindCall("CheckKeyEnv")),
          getSoftwareVersion(library.FindBufferCall("GetSoftwareVersion")),
          getKeyCount(library.FindValueCall("GetKeyCount")),
          getKeySN(library.FindBufferCall("GetKeySN")) {}
};

// On a missing export or a failed call, driverVersion keeps its earlier value, which stays empty
// for a fresh key.
void ReadVersion(CUSBKey& key, const TokenLibrary::BufferCall& getSoftwareVersion, Width width) {
    if (!getSoftwareVersion) {
        return;
    }
    std::vector<char> buffer = ZeroedBuffer(kVersionBufferSize);
    if (Succeeded(getSoftwareVersion(buffer.data()), width)) {
        key.driverVersion = std::string(StringAt(buffer, 0));
    }
}

// The key count, 0 when the export is missing or fails.
uint32_t ReadKeyCount(const TokenLibrary::ValueCall& getKeyCount, Width width) {
    if (!getKeyCount) {
        return 0;
    }
    // Starting at 0 means a library that reports success without writing gives a count of 0, and
    // the driver stops.
    uint32_t count = 0;
    if (!Succeeded(getKeyCount(&count), width)) {
        return 0;
    }
    return count;
}

void ReadSerials(CUSBKey& key, const TokenLibrary::BufferCall& getKeySN, Width width, uint32_t count,
                 bool cutAtBackslash) {
    if (!getKeySN) {
        return;
    }
    std::vector<char> buffer = ZeroedBuffer(kListBufferSize);
    // On failure, serials stays empty, so every later per-serial read loops over nothing.
    if (Succeeded(getKeySN(buffer.data()), width)) {
        key.serials = TakeSerials(buffer, kListBufferSize, count, cutAtBackslash);
    }
}

// Certificate names per key (Huahong, Tiancheng): a list for every key, empty
// on failure. The buffer is zeroed before every call, so one key's names
// never show through another's shorter answer.
void ReadCertificateNames(CUSBKey& key, const TokenLibrary::SerialBufferCall& getCertCN) {
    if (!getCertCN) {
        return;
    }
    // Exactly one entry is pushed per serial, success or not, so certNames lines up with serials
    // here.
    for (const std::string& serial : key.serials) {
        std::vector<char> buffer = ZeroedBuffer(kListBufferSize);
        if (Succeeded(getCertCN(serial.c_str(), buffer.data()), Width::Full)) {
            key.certNames.push_back(TakeNames(buffer, kListBufferSize));
        } else {
            key.certNames.emplace_back();
        }
    }
}

// Certificate counts per key (Feitian): that many empty names, nothing on
// failure.
void ReadCertificateCounts(CUSBKey& key, const TokenLibrary::SerialValueCall& getCertCN) {
    if (!getCertCN) {
        return;
    }
    for (const std::string& serial : key.serials) {
        uint32_t count = 0;
        // This always uses the Byte width, whatever width the driver's other calls use. A failed
        // call adds no entry, so later keys' counts shift toward the front of the list.
        if (Succeeded(getCertCN(serial.c_str(), &count), Width::Byte)) {
            // For example, a reported count of 5000 becomes 1024 empty names.
            key.certNames.emplace_back(std::min(count, kMaxCertificateCount), std::string());
        }
    }
}

// The web address per key, empty text on failure.
void ReadWebUrls(CUSBKey& key, const TokenLibrary::SerialBufferCall& getWebURL, Width width) {
    if (!getWebURL) {
        return;
    }
    // One entry per serial, with empty text on failure, so webUrls lines up with serials.
    for (const std::string& serial : key.serials) {
        std::vector<char> buffer = ZeroedBuffer(kListBufferSize);
        if (Succeeded(getWebURL(serial.c_str(), buffer.data()), width)) {
            key.webUrls.emplace_back(StringAt(buffer, 0));
        } else {
            key.webUrls.emplace_back();
        }
    }
}

// A PIN count read means the key is complete as far as this call can tell.
void ReadPinRetries(CUSBKey& key, const TokenLibrary::SerialValueCall& getPINRetry, Width width) {
    if (!getPINRetry) {
        return;
    }
    for (const std::string& serial : key.serials) {
        uint32_t count = 0;
        if (Succeeded(getPINRetry(serial.c_str(), &count), width)) {
            // Both lists grow together, and each successful read adds a 1 to keyComplete.
            key.pinRetries.push_back(count);
            key.keyComplete.push_back(1);
        }
    }
}

// A per-key value appended to `list` on success.
void ReadKeyValues(CUSBKey& key, const TokenLibrary::SerialValueCall& call, Width width,
                   std::vector<uint32_t>& list) {
    if (!call) {
        return;
    }
    for (const std::string& serial : key.serials) {
        uint32_t value = 0;
        if (Succeeded(call(serial.c_str(), &value), width)) {
            list.push_back(value);
        }
    }
}

// Both Feitian libraries; the second has no GetWebURL.
void ReadFeitianKeys(CUSBKey& key, bool withWebUrl) {
    // With no library loaded, nothing is read and every list stays empty.
    if (!key.module) {
        return;
    }
    TokenLibrary& library = *key.module;
    // Every export is looked up before any is called. Calls to load and checkKeyEnv run first, and
    // their results are ignored.
    const TokenLibrary::Call load = library.FindCall("load");
    const CommonExports common(library);
    const TokenLibrary::SerialValueCall getCertCN = library.FindSerialValueCall("GetCertCN");
    const TokenLibrary::SerialCall changePin = library.FindSerialCall("ChangePin");
    const TokenLibrary::SerialBufferCall getWebURL =
        withWebUrl ? library.FindSerialBufferCall("GetWebURL") : TokenLibrary::SerialBufferCall();
    const TokenLibrary::SerialValueCall getPINRetry = library.FindSerialValueCall("GetPINRetry");

    if (load) {
        load();
    }
    if (common.checkKeyEnv) {
        common.checkKeyEnv();
    }
    ReadVersion(key, common.getSoftwareVersion, Width::Byte);
    const uint32_t count = ReadKeyCount(common.getKeyCount, Width::Byte);
    // A count of 0 ends the read before the serials, so every per-key list stays empty.
    if (count == 0) {
        return;
    }
    // This driver's serial list is split at backslashes as well as at zero bytes.
    ReadSerials(key, common.getKeySN, Width::Byte, count, true);
    ReadCertificateCounts(key, getCertCN);
    if (changePin) {
        for (const std::string& serial : key.serials) {
            // defaultPin gets 1 per serial whose ChangePin call succeeds, else 0, so it lines up
            // with serials.
            key.defaultPin.push_back(Succeeded(changePin(serial.c_str()), Width::Byte) ? 1 : 0);
        }
    }
    ReadWebUrls(key, getWebURL, Width::Byte);
    ReadPinRetries(key, getPINRetry, Width::Byte);
}

// These are the categories used in kUsbKeyClasses. Items 2 to 7 are the ones ReportKeys writes,
// and item 8 holds the driver version.
constexpr int32_t kFirstCategory = 800;
constexpr int32_t kLastCategory = 803;
constexpr int32_t kFirstKeyItem = 2;
constexpr int32_t kLastKeyItem = 7;
constexpr int32_t kVersionItem = 8;

// FindUsbKeyClass searches this table, and the library field is what ReportUsbKeys passes to the
// loader.
constexpr UsbKeyClass kUsbKeyClasses[] = {
    {"CHuahongUSBKey", 800, "..\\BHDLL.dll"},
    {"CTianchengUSBKey", 801, "..\\TC_RZ_LR.dll"},
    {"CFeitianUSBKey", 802, "..\\Ftbank_ePass2000Auto.dll"},
    {"CFeitian2USBKey", 803, "..\\Ftbank_InterPass3000.dll"},
};

int32_t ClampToInt32(size_t value) {
    // Sizes above INT32_MAX are reported as INT32_MAX rather than wrapping negative.
    return static_cast<int32_t>(std::min<size_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Takes ownership of the library, which may be null.
CUSBKey::CUSBKey(std::unique_ptr<TokenLibrary> library) : module(std::move(library)) {}

CUSBKey::~CUSBKey() = default;

void CHuahongUSBKey::ReadKeys() {
    if (!module) {
        return;
    }
    TokenLibrary& library = *module;
    const CommonExports common(library);
    const TokenLibrary::SerialBufferCall getCertCN = library.FindSerialBufferCall("GetCertCN");
    const TokenLibrary::SerialBufferCall getWebURL = library.FindSerialBufferCall("GetWebURL");
    const TokenLibrary::SerialValueCall getPINRetry = library.FindSerialValueCall("GetPINRetry");
    const TokenLibrary::SerialValueCall getKeyFile = library.FindSerialValueCall("GetKeyFile");
    const TokenLibrary::SerialValueCall getKeyDefaultPIN =
        library.FindSerialValueCall("GetKeyDefaultPIN");

    if (common.checkKeyEnv) {
        common.checkKeyEnv();
    }
    ReadVersion(*this, common.getSoftwareVersion, Width::Full);
    const uint32_t count = ReadKeyCount(common.getKeyCount, Width::Full);
    if (count == 0) {
        return;
    }
    ReadSerials(*this, common.getKeySN, Width::Full, count, false);
    ReadCertificateNames(*this, getCertCN);
    ReadWebUrls(*this, getWebURL, Width::Full);
    // ReadPinRetries already appends 1s to keyComplete. The GetKeyFile values are appended after
    // them, so keyComplete can hold two entries per key. GetKeyFile is read with the Byte width,
    // while the other calls use Full.
    ReadPinRetries(*this, getPINRetry, Width::Full);
    ReadKeyValues(*this, getKeyFile, Width::Byte, keyComplete);
    ReadKeyValues(*this, getKeyDefaultPIN, Width::Full, defaultPin);
}

void CTianchengUSBKey::ReadKeys() {
    if (!module) {
        return;
    }
    TokenLibrary& library = *module;
    const CommonExports common(library);
    const TokenLibrary::SerialBufferCall getCertCN = library.FindSerialBufferCall("GetCertCN");
    const TokenLibrary::SerialValueCall getPINRetry = library.FindSerialValueCall("GetPINRetry");

    if (common.checkKeyEnv) {
        common.checkKeyEnv();
    }
    ReadVersion(*this, common.getSoftwareVersion, Width::Full);
    const uint32_t count = ReadKeyCount(common.getKeyCount, Width::Full);
    if (count == 0) {
        return;
    }
    ReadSerials(*this, common.getKeySN, Width::Full, count, false);
    ReadCertificateNames(*this, getCertCN);
    // This driver reads no web URLs, so keyComplete gets entries only from the PIN-retry reads.
    ReadPinRetries(*this, getPINRetry, Width::Full);
}

void CFeitianUSBKey::ReadKeys() {
    ReadFeitianKeys(*this, true);
}

void CFeitian2USBKey::ReadKeys() {
    ReadFeitianKeys(*this, false);
}

const UsbKeyClass* FindUsbKeyClass(std::string_view className) {
    for (const UsbKeyClass& type : kUsbKeyClasses) {
        // The comparison is over the whole length and is case-sensitive.
        if (className == type.className) {
            return &type;
        }
    }
    return nullptr;
}

// The name is matched against the table's class names. For any other name, null is returned and
// the library is destroyed with the argument.
std::unique_ptr<CUSBKey> MakeUsbKey(const UsbKeyClass& type, std::unique_ptr<TokenLibrary> library) {
    const std::string_view name = type.className;
    if (name == "CHuahongUSBKey") {
        return std::make_unique<CHuahongUSBKey>(std::move(library));
    }
    if (name == "CTianchengUSBKey") {
        return std::make_unique<CTianchengUSBKey>(std::move(library));
    }
    if (name == "CFeitianUSBKey") {
        return std::make_unique<CFeitianUSBKey>(std::move(library));
    }
    if (name == "CFeitian2USBKey") {
        return std::make_unique<CFeitian2USBKey>(std::move(library));
    }
    return nullptr;
}

TokenLibraryChoice ChooseTokenLibrary(TokenLibraryBeside beside, bool inSystemFolder) {
    TokenLibraryChoice choice;
    // A protected library beside the program always wins. Otherwise the system folder is used when
    // the file is there. Refused is set only for an unprotected file with no system copy. For
    // example, Unprotected with a system copy gives SystemFolder and not refused, and Absent with
    // no system copy gives None and not refused.
    if (beside == TokenLibraryBeside::Protected) {
        choice.source = TokenLibrarySource::BesideProgram;
    } else if (inSystemFolder) {
        choice.source = TokenLibrarySource::SystemFolder;
    } else {
        choice.refused = beside == TokenLibraryBeside::Unprotected;
    }
    return choice;
}

std::string TokenLibraryFileName(std::string_view relativeName) {
    constexpr std::string_view kUp = "..\\";
    // Only one leading "..\" is removed. "..\..\X.dll" becomes "..\X.dll", which the backslash
    // check then rejects.
    if (relativeName.substr(0, kUp.size()) == kUp) {
        relativeName.remove_prefix(kUp.size());
    }
    if (relativeName.empty() || relativeName == "." || relativeName == ".." ||
        relativeName.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
        return {};
    }
    return std::string(relativeName);
}

void ReportKeys(const CUSBKey& key, int32_t category, UsbKeyPage& page) {
    // With zero true, the lambda is true when any entry is 0. With zero false, it is true when any
    // entry is non-zero.
    const auto anyEqual = [](const std::vector<uint32_t>& list, bool zero) {
        return std::any_of(list.begin(), list.end(), [zero](uint32_t v) { return (v == 0) == zero; });
    };
    if (!key.serials.empty()) {
        // Only the first key's serial is shown.
        page.SetState(category, 2, key.serials.front());
    }
    if (!key.keyComplete.empty()) {
        // Item 3 is 1 when any key is marked incomplete, and item 4 is 1 when any key has no PIN
        // attempts left. Items 3 to 5 are skipped for empty lists, so they keep the cleared state.
        page.SetState(category, 3, anyEqual(key.keyComplete, true) ? 1 : 0);
    }
    if (!key.pinRetries.empty()) {
        page.SetState(category, 4, anyEqual(key.pinRetries, true) ? 1 : 0);
    }
    if (!key.defaultPin.empty()) {
        // Item 5 is 1 when any key still has the maker's PIN.
        page.SetState(category, 5, anyEqual(key.defaultPin, false) ? 1 : 0);
    }
    const bool noCertificates = key.certNames.empty() || key.certNames.front().empty();
    // Items 6 and 7 are always set, and only the first key's list counts. With no list at all,
    // item 6 is 0 and item 7 is 1.
    page.SetState(category, 6, key.certNames.empty() ? 0 : ClampToInt32(key.certNames.front().size()));
    page.SetState(category, 7, noCertificates ? 1 : 0);
}

void ReportUsbKeys(const std::vector<ComponentItem>& items, const TokenLibraryLoader& load,
                   UsbKeyPage& page) {
    for (int32_t category = kFirstCategory; category <= kLastCategory; ++category) {
        for (int32_t item = kFirstKeyItem; item <= kLastKeyItem; ++item) {
            // Clearing every item first keeps values from an earlier run from surviving when a key
            // is not reported now.
            page.ClearState(category, item);
        }
    }
    for (const ComponentItem& item : items) {
        // Items detected as installable are skipped, as are items without a class name.
        if (item.className.empty() ||
            (item.state & component_state::kCodeMask) == component_state::kInstallable) {
            continue;
        }
        const UsbKeyClass* type = FindUsbKeyClass(item.className);
        if (type == nullptr) {
            continue;
        }
        // With no loader, or a load that fails, the key is still built over a null library. It
        // reads nothing, and ReportKeys then reports items 6 and 7 as no certificates.
        const std::unique_ptr<CUSBKey> key = MakeUsbKey(*type, load ? load(type->library) : nullptr);
        if (!key) {
            continue;
        }
        key->ReadKeys();
        // With the key-absent bit set, only the version below reaches the page.
        if ((item.state & component_state::kKeyAbsent) == 0) {
            ReportKeys(*key, type->category, page);
        }
        if (!key->driverVersion.empty()) {
            page.SetState(type->category, kVersionItem, key->driverVersion);
        }
    }
}

}  // namespace wayfarer
