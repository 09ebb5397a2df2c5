// libFuzzer target for component detection and the installation commands:
// ParseUsbKeyIds and FileVersionMeets against the C library's own number
// reading, DetectComponents over a probe answering from the input, and the
// jobs and command lines the queue makes of the detected items. Beyond the
// sanitizers it checks the state words, that the probe is never asked about
// an empty device list, and how placeholders expand.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/detection.h"
#include "components/install.h"
#include "config/document_policy.h"

namespace {

using namespace wayfarer;
namespace cs = wayfarer::component_state;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// strtoll over a terminated copy, clamped to a 32-bit long's range.
int64_t ReadClamped(std::string_view piece, int base) {
    // strtoll needs a terminated string, hence the copy. Results beyond 32 bits are clamped, so
    // "99999999999" gives INT32_MAX.
    const std::string copy(piece);
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), nullptr, base);
    return std::clamp<long long>(value, INT32_MIN, INT32_MAX);
}

// Model of ParseUsbKeyIds: split at every comma, read each piece with base 0 (so "0x" gives hex
// and a leading 0 gives octal), drop zeros, including unreadable pieces, and keep order and
// duplicates. For example, "0x10,,7" gives {16, 7}.
void CheckUsbKeyIds(std::string_view text) {
    std::vector<uint32_t> expected;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        const int64_t value = ReadClamped(text.substr(start, end - start), 0);
        if (value != 0) {
            // Negative values wrap through int32_t into uint32_t, so "-1" gives 0xFFFFFFFF.
            expected.push_back(static_cast<uint32_t>(static_cast<int32_t>(value)));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    Require(ParseUsbKeyIds(text) == expected);
}

// Model of FileVersionMeets: up to four dot-separated decimal parts, missing ones 0, each cut to
// 16 bits and packed two per half. For example, "1.2.3" requires ms >= 0x00010002 and ls >=
// 0x00030000.
void CheckFileVersion(std::string_view required, uint32_t ms, uint32_t ls) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (uint32_t& part : parts) {
        // start passes the size only after the last piece has been read, so a trailing "." still
        // reads one empty piece as 0.
        if (start > required.size()) {
            break;
        }
        const size_t dot = std::min(required.find('.', start), required.size());
        // Each part is cut to 16 bits: "65537" gives 1, and "-1", once clamped, gives 0xFFFF.
        part = static_cast<uint32_t>(ReadClamped(required.substr(start, dot - start), 10)) & 0xFFFFu;
        start = dot + 1;
    }
    // The halves are compared each on its own rather than in order, so ms above the requirement
    // with ls below it fails.
    const bool expected = ms >= (parts[0] << 16 | parts[1]) && ls >= (parts[2] << 16 | parts[3]);
    const bool meets = FileVersionMeets(required, ms, ls);
    Require(meets == expected);
    // Each half is compared on its own, and nothing is newer than the top.
    Require(meets == (FileVersionMeets(required, ms, UINT32_MAX) && FileVersionMeets(required, UINT32_MAX, ls)));
    Require(FileVersionMeets(required, UINT32_MAX, UINT32_MAX));
}

// Answers every question from the input's bytes, which gives false once they run out. A USB
// question with an empty list or a zero id aborts.
class FuzzedProbe final : public DetectionProbe {
public:
    explicit FuzzedProbe(FuzzedDataProvider& data) : data_(data) {}

    bool AddonDisabled(const std::string&) override { return data_.ConsumeBool(); }
    bool ClassRegistered(const std::string&) override { return data_.ConsumeBool(); }
    bool RegistryPathExists(const std::string&) override { return data_.ConsumeBool(); }
    bool FileRuleExists(const std::string&) override { return data_.ConsumeBool(); }
    bool FileEntryOk(const FileRef&) override { return data_.ConsumeBool(); }
    bool UsbDevicePresent(const std::vector<uint32_t>& ids) override {
        Require(!ids.empty());
        Require(std::find(ids.begin(), ids.end(), 0u) == ids.end());
        return data_.ConsumeBool();
    }

private:
    FuzzedDataProvider& data_;
};

std::string Text(FuzzedDataProvider& data) { return data.ConsumeRandomLengthString(48); }

ComponentItem MakeItem(FuzzedDataProvider& data) {
    ComponentItem item;
    // A random value that detection must overwrite; CheckStateWord would catch one left behind.
    item.state = data.ConsumeIntegral<uint32_t>();  // overwritten by detection
    item.detects.resize(data.ConsumeIntegralInRange<size_t>(0, 5));
    for (DetectRule& rule : item.detects) {
        const size_t kind = data.ConsumeIntegralInRange<size_t>(0, 7);
        // Kinds 0 to 6 pick fixed types, including an empty one and an upper-case "USBKEY"; kind 7
        // takes random text.
        constexpr const char* kTypes[] = {"clsid", "reg", "file", "usbkey", "service", "", "USBKEY"};
        rule.type = kind < 7 ? kTypes[kind] : Text(data);
        rule.text = Text(data);
    }
    item.installers.resize(data.ConsumeIntegralInRange<size_t>(0, 2));
    for (InstallerRef& installer : item.installers) {
        installer.url = Text(data);
        installer.command = Text(data);
        installer.local = Text(data);
    }
    item.files.resize(data.ConsumeIntegralInRange<size_t>(0, 3));
    for (FileRef& file : item.files) {
        file.remote = data.ConsumeBool() ? Text(data) : std::string();
        file.local = Text(data);
        // A file either takes "regserver", which CheckJobs gives a command line of its own, or
        // random text.
        file.install = data.ConsumeBool() ? std::string("regserver") : Text(data);
    }
    return item;
}

bool HasRule(const ComponentItem& item, std::string_view type) {
    return std::any_of(item.detects.begin(), item.detects.end(),
                       [type](const DetectRule& rule) { return rule.type == type; });
}

// The low bits hold the state code and the rest hold flags. The code must be current, or the
// lacking codes chosen by whether the item can be installed: it has an installer, or a file with a
// remote address. The flags must come from a rule of the exact lower-case type, and an item with
// nothing to detect must be exactly current.
void CheckStateWord(const ComponentItem& item) {
    const uint32_t code = item.state & cs::kCodeMask;
    const uint32_t flags = item.state & ~cs::kCodeMask;
    const bool installable =
        !item.installers.empty() ||
        std::any_of(item.files.begin(), item.files.end(), [](const FileRef& f) { return !f.remote.empty(); });
    Require(code == cs::kCurrent || code == (installable ? cs::kUpgradable : cs::kOutdated) ||
            code == (installable ? cs::kInstallable : cs::kMissing));
    Require((flags & cs::kDisabled) == 0 || HasRule(item, "clsid"));
    Require((flags & cs::kKeyAbsent) == 0 || HasRule(item, "usbkey"));
    if (item.detects.empty() && item.files.empty()) {
        Require(item.state == cs::kCurrent);
    }
}

size_t CountPlaceholders(std::string_view text) {
    size_t count = 0;
    // The search resumes after each match, so matches never overlap: "%1%1" counts 2 and "%%1"
    // counts 1.
    for (size_t at = text.find("%1"); at != std::string_view::npos; at = text.find("%1", at + 2)) {
        ++count;
    }
    return count;
}

// Every "%1" becomes the quoted file, whatever the file holds: the line
// grows by the file's length once per placeholder.
void CheckCommand(const std::string& templ, const std::string& file) {
    const std::string line = BuildInstallCommand(templ, file);
    const size_t placeholders = CountPlaceholders(templ);
    Require(line.size() == BuildInstallCommand(templ, std::string()).size() + placeholders * file.size());
    if (placeholders == 0) {
        Require(line == templ);
    }
}

// Expected jobs: none for a current or not-detected item; otherwise one from the first installer
// when there is any, else one per file with a remote address.
void CheckJobs(const ComponentItem& item) {
    const std::vector<InstallJob> jobs = QueueItemJobs(item);
    const uint32_t code = item.state & cs::kCodeMask;
    if (code == cs::kCurrent || code == cs::kNotDetected) {
        Require(jobs.empty());
        return;
    }
    if (!item.installers.empty()) {
        Require(jobs.size() == 1);
        // An installer job runs its command on the installer's local file and carries no install
        // method.
        Require(jobs[0].commandFile == item.installers[0].local && jobs[0].install.empty());
    } else {
        // A file entry without an address has nothing to download.
        Require(jobs.size() == static_cast<size_t>(std::count_if(item.files.begin(), item.files.end(),
                                                                  [](const FileRef& f) { return !f.remote.empty(); })));
        for (const InstallJob& job : jobs) {
            Require(!job.url.empty());
        }
    }
    for (const InstallJob& job : jobs) {
        CheckCommand(job.command, job.commandFile);
        const std::optional<std::string> line = JobCommandLine(job);
        // A job with no install method, command or file places its file and gives an empty line. A
        // command job is refused exactly when its template is not allowed, and otherwise its line
        // comes from the canonical template. A regserver job with a file gives a line naming that
        // file, and any other install method gives no line.
        if (job.install.empty() && job.command.empty() && job.commandFile.empty()) {
            Require(line && line->empty());  // a file placed, and nothing run
        } else if (job.install.empty()) {
            // Only a template the rules allow runs, and as they give it.
            Require(JobRefused(job) == !InstallCommandAllowed(job.command));
            Require(JobRefused(job) ? !line
                                    : line && *line == BuildInstallCommand(CanonicalInstallCommand(job.command),
                                                                           job.commandFile));
        } else if (job.install == "regserver" && !job.installFile.empty()) {
            Require(line && line->find(job.installFile) != std::string::npos);
        } else {
            Require(!line);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);

    // The checks that stand alone take the input first, then the items, and the probe takes
    // whatever is left.
    CheckUsbKeyIds(provider.ConsumeRandomLengthString(128));
    const uint32_t ms = provider.ConsumeIntegral<uint32_t>();
    const uint32_t ls = provider.ConsumeIntegral<uint32_t>();
    CheckFileVersion(provider.ConsumeRandomLengthString(64), ms, ls);
    const std::string templ = provider.ConsumeRandomLengthString(64);
    CheckCommand(templ, provider.ConsumeRandomLengthString(32));

    std::vector<ComponentItem> items(provider.ConsumeIntegralInRange<size_t>(0, 4));
    for (ComponentItem& item : items) {
        item = MakeItem(provider);
    }
    FuzzedProbe probe(provider);
    // The probe reads its answers from the same provider, so the number of questions detection
    // asks decides which bytes later checks see.
    DetectComponents(items, probe);
    for (ComponentItem& item : items) {
        CheckStateWord(item);
        CheckJobs(item);
        // Any other state word, not-detected included.
        item.state = provider.PickValueInArray<uint32_t>({cs::kNotDetected, cs::kCurrent, cs::kOutdated,
                                                          cs::kInstallable, cs::kKeyAbsent | cs::kMissing});
        // CheckJobs reads only the code, so kKeyAbsent | kMissing is judged as missing.
        CheckJobs(item);
    }
    return 0;
}
