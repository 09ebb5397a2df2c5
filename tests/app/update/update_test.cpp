// The executable swap on a simulated file system: every situation of the
// swap, and what lies at the target and the moved-aside file afterwards.
#include "app/update/update.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace wayfarer {
namespace {

const std::wstring kTarget = L"C:\\Users\\u\\Downloads\\wayfarer.exe";
const std::wstring kOld = L"C:\\Users\\u\\Downloads\\wayfarer.exe.old";

struct SimFile {
    std::string content;
    // A running image: Windows renames it but refuses to delete it, and the
    // mapping goes with the file to its new name.
    bool mapped = false;
    // Placed by the swap and held: nobody can rename or remove it.
    bool held = false;
};

// Files by path; each operation can be made to fail on one path.
class SimulatedFiles final : public ProgramFiles {
public:
    std::map<std::wstring, SimFile> files;
    std::set<std::wstring> unremovable;
    std::set<std::wstring> unrenamable;  // refused as a rename's source
    bool placementFails = false;         // a disk error, or what was written is not the download
    // Runs after each rename: another program of the user's at work in
    // the folder.
    std::function<void()> afterRename;

    bool Exists(const std::wstring& path) override { return files.count(path) != 0; }

    bool Remove(const std::wstring& path) override {
        const auto it = files.find(path);
        if (it == files.end() || it->second.mapped || it->second.held || unremovable.count(path) != 0) {
            return false;
        }
        files.erase(it);
        return true;
    }

    bool Rename(const std::wstring& from, const std::wstring& to) override {
        const auto it = files.find(from);
        if (it == files.end() || it->second.held || files.count(to) != 0 || unrenamable.count(from) != 0) {
            return false;
        }
        SimFile file = it->second;
        files.erase(it);
        files[to] = file;
        if (afterRename) {
            afterRename();
        }
        return true;
    }

    bool PlaceVerified(const std::wstring& path) override {
        if (files.count(path) != 0 || placementFails) {
            return false;
        }
        files[path] = SimFile{"new", false, true};
        return true;
    }

    // The content at `path`, or "-" when there is no file.
    std::string At(const std::wstring& path) const {
        const auto it = files.find(path);
        return it == files.end() ? "-" : it->second.content;
    }
};

TEST(SwapProgramFileTest, EverySituationEndsWithTheVerifiedExecutableHeldOrTheOldOneInPlace) {
    struct Case {
        const char* name;
        std::function<void(SimulatedFiles&)> setUp;
        SwapOutcome outcome;
        const char* target;  // content afterwards, "-" for none
        const char* old;     // at target.old
    };
    const auto running = [](SimulatedFiles& fs) { fs.files[kTarget] = SimFile{"old", true}; };
    const Case cases[] = {
        {"running target: renamed aside, the new one placed", running, SwapOutcome::Replaced, "new", "old"},
        {"target missing: placed", [](SimulatedFiles&) {}, SwapOutcome::Replaced, "new", "-"},
        {"target missing, the placement fails",
         [](SimulatedFiles& fs) { fs.placementFails = true; }, SwapOutcome::Missing, "-", "-"},
        {"a leftover .old is removed first",
         [&](SimulatedFiles& fs) {
             running(fs);
             fs.files[kOld] = SimFile{"older", false};
         },
         SwapOutcome::Replaced, "new", "old"},
        {"a leftover .old that stays (still running) keeps the old one in place",
         [&](SimulatedFiles& fs) {
             running(fs);
             fs.files[kOld] = SimFile{"older", true};
         },
         SwapOutcome::Unchanged, "old", "older"},
        {"the rename is refused",
         [&](SimulatedFiles& fs) {
             running(fs);
             fs.unrenamable.insert(kTarget);
         },
         SwapOutcome::Unchanged, "old", "-"},
        {"the placement fails: the old one is renamed back",
         [&](SimulatedFiles& fs) {
             running(fs);
             fs.placementFails = true;
         },
         SwapOutcome::Unchanged, "old", "-"},
        {"the placement fails and so does the rename back",
         [&](SimulatedFiles& fs) {
             running(fs);
             fs.placementFails = true;
             fs.unrenamable.insert(kOld);
         },
         SwapOutcome::Missing, "-", "old"},
        // The moment between the rename and the placement belongs to the
        // user: a file put at the target then is never taken for ours.
        {"another program puts its file at the target after the rename",
         [&](SimulatedFiles& fs) {
             running(fs);
             fs.afterRename = [&fs] {
                 if (fs.files.count(kTarget) == 0) {
                     fs.files[kTarget] = SimFile{"planted", false};
                 }
             };
         },
         SwapOutcome::Missing, "planted", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedFiles fs;
        c.setUp(fs);
        EXPECT_EQ(SwapProgramFile(fs, kTarget), c.outcome);
        EXPECT_EQ(fs.At(kTarget), c.target);
        EXPECT_EQ(fs.At(kOld), c.old);
        // Replaced means the file at the target is the placed one, still held.
        if (c.outcome == SwapOutcome::Replaced) {
            EXPECT_TRUE(fs.files[kTarget].held);
        }
    }
}

TEST(SwapProgramFileTest, ARenameBackKeepsTheRunningImageUndeletable) {
    // The placement failed after the rename: the file put back is the
    // running one, so the next update still finds it and renames it aside.
    SimulatedFiles fs;
    fs.files[kTarget] = SimFile{"old", true};
    fs.placementFails = true;
    ASSERT_EQ(SwapProgramFile(fs, kTarget), SwapOutcome::Unchanged);
    EXPECT_TRUE(fs.files[kTarget].mapped);
    EXPECT_FALSE(fs.Remove(kTarget));
}

TEST(RestartCommandLineTest, QuotesTheTargetAndRefusesWhatTheBufferCannotHold) {
    EXPECT_EQ(RestartCommandLine(L"C:\\Program Files\\Lunmar\\wayfarer.exe"),
              L"\"C:\\Program Files\\Lunmar\\wayfarer.exe\" /update");
    EXPECT_EQ(RestartCommandLine(L""), L"");
    EXPECT_EQ(RestartCommandLine(std::wstring(L"C:\\a\0b.exe", 10)), L"");

    // Quotes and " /update" take 10 units; 259 units fit the buffer with its
    // terminator.
    const auto pathOf = [](size_t units) { return L"C:\\" + std::wstring(units - 3, L'x'); };
    EXPECT_EQ(RestartCommandLine(pathOf(249)).size(), 259u);
    EXPECT_EQ(RestartCommandLine(pathOf(250)), L"");
    EXPECT_EQ(RestartCommandLine(pathOf(259)), L"");

    // The options go after /update, and count against the buffer too.
    EXPECT_EQ(RestartCommandLine(L"C:\\w.exe", L"/fix /json"), L"\"C:\\w.exe\" /update /fix /json");
    EXPECT_EQ(RestartCommandLine(pathOf(240), std::wstring(8, L'a')).size(), 259u);
    EXPECT_EQ(RestartCommandLine(pathOf(240), std::wstring(9, L'a')), L"");
    EXPECT_EQ(RestartCommandLine(L"C:\\w.exe", std::wstring(L"/a\0b", 4)), L"");
}

TEST(OldProgramPathTest, AppendsOld) { EXPECT_EQ(OldProgramPath(kTarget), kOld); }

}  // namespace
}  // namespace wayfarer
