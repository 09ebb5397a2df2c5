// libFuzzer target for CheckItems::LoadFromText. Beyond the sanitizers it
// checks that a rejected document changes nothing, and that every download
// path the parser makes stays inside DownTmp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "config/check_items.h"
#include "config/document_stamp.h"
#include "tests/config/fake_environment.h"

namespace {

// The folder that every path made for a download must lie in, and the only folder the environment
// may be asked to create.
const std::string kDownTmp = "C:\\Users\\u\\AppData\\Local\\Temp\\DownTmp";

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Accepts an empty path or the folder itself. Otherwise the path must be the folder, a "\" and one
// name holding no "\", "/" or ":", and not made only of dots and spaces, so ".." and " " are
// refused.
void RequireInsideDownTmp(const std::string& path) {
    if (path.empty() || path == kDownTmp) {
        return;
    }
    Require(path.compare(0, kDownTmp.size() + 1, kDownTmp + "\\") == 0);
    const std::string name = path.substr(kDownTmp.size() + 1);
    Require(!name.empty());
    Require(name.find_first_of("\\/:") == std::string::npos);
    Require(name.find_first_not_of(". ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    wayfarer::test::FakeEnvironment env;
    // The parity of the input's size picks the OS major version, so inputs of every shape reach
    // both values.
    env.osMajorVersion = size % 2 == 0 ? 10 : 5;
    wayfarer::CheckItems doc(env);
    // State set before loading, so that a rejected document can be shown to have left all of it
    // unchanged.
    doc.base = "previous";
    doc.groups.push_back({"host", {{"h.example", "", "", "", ""}}});
    doc.items.emplace_back();
    doc.app.version = "1.0.0.1";

    if (!doc.LoadFromText(text)) {
        Require(!doc.configLoaded);
        Require(doc.base == "previous");
        Require(doc.groups.size() == 1 && doc.groups[0].entries.size() == 1);
        Require(doc.items.size() == 1 && doc.components.empty());
        Require(doc.app.version == "1.0.0.1");
        // A rejected document must not have reached the environment either: no folders created and
        // no expansions asked for.
        Require(env.ensuredFolders.empty() && env.expandCalls == 0);
        return 0;
    }

    Require(doc.configLoaded);
    Require(doc.groups.at(0).type == "host" && !doc.groups[0].entries.empty());
    std::set<std::string> types;
    for (const auto& group : doc.groups) {
        // insert reports false for a type already seen, so each group type may appear only once
        // after loading.
        Require(types.insert(group.type).second);
    }
    for (const auto* list : {&doc.items, &doc.components}) {
        for (const auto& item : *list) {
            // Loading itself detects nothing: every item and component keeps the not-detected
            // state.
            Require(item.state == wayfarer::component_state::kNotDetected);
            for (const auto& installer : item.installers) {
                RequireInsideDownTmp(installer.local);
            }
        }
    }
    RequireInsideDownTmp(doc.app.local);
    for (const auto& folder : env.ensuredFolders) {
        Require(folder == kDownTmp);
    }
    // Whatever the root says of its serial and expiry, a document is fresh
    // only when both read, and a higher serial taken before makes it old.
    wayfarer::DocumentStamp stamp;
    const bool dated = wayfarer::ParseDocumentStamp(doc.serial, doc.expires, stamp);
    const int64_t now = wayfarer::UnixSeconds(2026, 12, 14, 12, 0, 0);
    // A previous serial of 0 is passed, so only a malformed stamp or an expired one can keep the
    // document from being fresh.
    const wayfarer::Freshness freshness = wayfarer::JudgeFreshness(doc.serial, doc.expires, 0, now);
    Require(dated == (freshness != wayfarer::Freshness::Malformed));
    Require(freshness != wayfarer::Freshness::Fresh || !stamp.expires || now < stamp.expiresAt);
    // A serial at UINT64_MAX is skipped because adding 1 would wrap to 0.
    if (dated && stamp.serial < UINT64_MAX) {
        Require(wayfarer::JudgeFreshness(doc.serial, doc.expires, stamp.serial + 1, now) ==
                wayfarer::Freshness::Rollback);
    }
    return 0;
}
