// The self-update's Windows side on real files: the running executable's
// check against appinfo, the verification of a download, the refusals that
// move nothing, and the file operations on a running image. The two builds
// of the console checker are the executables: 1.0.0.1 and 1.0.0.2.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <functional>
#include <string>

#include "app/update/update_windows.h"
#include "common/handles.h"
#include "common/text.h"
#include "components/detection_windows.h"
#include "components/signature.h"
#include "tests/components/signed_files.h"

namespace wayfarer {
namespace {

const std::wstring kCurrent = L"" WAYFARER_CLI_EXE;   // 1.0.0.1
const std::wstring kNext = L"" WAYFARER_CLI_NEXT_EXE;  // 1.0.0.2
const std::wstring kWindow = L"" WAYFARER_WINDOW_EXE;   // the window program, 1.0.0.1
const std::wstring kSwapHelper = L"" WAYFARER_SWAP_HELPER_EXE;
const std::wstring kNextByMaker = L"" WAYFARER_CLI_NEXT_MAKER_EXE;  // 1.0.0.2, signed by a key maker's key

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class UpdateWindowsTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
        work_ = std::wstring(temp) + L"wayfarer-update-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter_);
        ASSERT_TRUE(::CreateDirectoryW(work_.c_str(), nullptr));
        currentMd5_ = FileMd5Hex(kCurrent);
        nextMd5_ = FileMd5Hex(kNext);
        ASSERT_EQ(currentMd5_.size(), 32u);
        ASSERT_EQ(nextMd5_.size(), 32u);
    }

    void TearDown() override {
        for (const wchar_t* name : {L"wayfarer.exe", L"wayfarer.exe.old", L"download.exe", L"probe.exe",
                                    L"probe.exe.old", L"copy.exe", L"planted.exe", L"wayfarer.exe.ran",
                                    L"wayfarer.exe.planted", L"stop"}) {
            ::DeleteFileW((work_ + L"\\" + name).c_str());
        }
        for (std::wstring folder = deepest_; folder.size() > work_.size();
             folder = folder.substr(0, folder.rfind(L'\\'))) {
            ::DeleteFileW((folder + L"\\w.exe").c_str());
            ::DeleteFileW((folder + L"\\w.exe.old").c_str());
            ::DeleteFileW((folder + L"\\d.exe").c_str());
            ::RemoveDirectoryW(folder.c_str());
        }
        ::RemoveDirectoryW(work_.c_str());
    }

    std::wstring Place(const std::wstring& from, const wchar_t* name) const {
        const std::wstring to = work_ + L"\\" + name;
        EXPECT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE));
        return to;
    }

    AppInfo Next(const std::wstring& download) const {
        AppInfo app;
        app.version = "1.0.0.2";
        app.remote = "https://localhost:1/wayfarer.exe";
        app.local = WideToUtf8(download);
        app.md5 = nextMd5_;
        return app;
    }

    static int counter_;
    std::wstring work_;
    std::wstring deepest_;
    std::string currentMd5_;
    std::string nextMd5_;
};

int UpdateWindowsTest::counter_ = 0;

TEST_F(UpdateWindowsTest, UpdateNeededWhenTheExecutableFailsTheFileCheck) {
    const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);  // has no version block
    std::string upper = currentMd5_;
    for (char& c : upper) {
        c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        const char* name;
        std::wstring exe;
        const char* version;
        std::string md5;
        bool needed;
    };
    const Case cases[] = {
        {"no version, no md5", exe, "", "", false},
        {"equal version", exe, "1.0.0.1", "", false},
        {"lower version", exe, "1.0.0.0", "", false},
        {"higher version", exe, "1.0.0.2", "", true},
        {"higher low half only", exe, "0.9.0.2", "", true},
        {"its own md5", exe, "", currentMd5_, false},
        {"another md5, equal version", exe, "1.0.0.1", nextMd5_, true},
        {"its md5 in capitals", exe, "", upper, false},  // the same digest
        {"no version block", self, "1.0.0.0", "", true},
        {"unknown path", L"", "1.0.0.2", "", false},
    };
    for (const Case& c : cases) {
        AppInfo app;
        app.version = c.version;
        app.md5 = c.md5;
        EXPECT_EQ(UpdateNeeded(app, c.exe), c.needed) << c.name;
    }
}

TEST_F(UpdateWindowsTest, ADownloadMustHaveTheMd5AndMeetTheVersionAndBeTheSameProgram) {
    const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
    const std::wstring download = Place(kNext, L"download.exe");
    struct Case {
        const char* name;
        const char* version;
        std::string md5;
        bool matches;
    };
    const Case cases[] = {
        {"both given and met", "1.0.0.2", nextMd5_, true},
        {"version only", "1.0.0.2", "", true},
        {"md5 only", "", nextMd5_, true},
        {"another md5", "1.0.0.2", currentMd5_, false},
        {"older than required", "1.0.0.3", nextMd5_, false},
    };
    for (const Case& c : cases) {
        AppInfo app = Next(download);
        app.version = c.version;
        app.md5 = c.md5;
        EXPECT_EQ(DownloadMatches(app, download, exe, BankSigners()), c.matches) << c.name;
    }
    EXPECT_FALSE(DownloadMatches(Next(work_ + L"\\absent.exe"), work_ + L"\\absent.exe", exe, BankSigners()));

    // The window program, named as the checker's update, with its own md5:
    // the checker must not become it.
    const std::wstring other = Place(kWindow, L"copy.exe");
    AppInfo window = Next(other);
    window.version.clear();
    window.md5 = FileMd5Hex(kWindow);
    EXPECT_FALSE(DownloadMatches(window, other, exe, BankSigners()));
    EXPECT_TRUE(DownloadMatches(window, other, Place(kWindow, L"probe.exe"), BankSigners()));
    // Nor becomes anything without a version block.
    EXPECT_FALSE(DownloadMatches(window, other, L"", BankSigners()));
}

TEST_F(UpdateWindowsTest, CheckForUpdateDownloadsOnlyWhenNeeded) {
    const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
    const std::wstring download = work_ + L"\\download.exe";

    AppInfo same = Next(download);
    same.version = "1.0.0.1";
    same.md5 = currentMd5_;
    EXPECT_EQ(CheckAndDownloadUpdate(same, exe, BankSigners()), UpdateCheck::NotNeeded);

    // Nothing listens on port 1 of loopback.
    EXPECT_EQ(CheckAndDownloadUpdate(Next(download), exe, BankSigners()), UpdateCheck::DownloadFailed);
    EXPECT_FALSE(Exists(download));
    // A build without the bank's pins asks for nothing; not needed is still said as such.
    EXPECT_EQ(CheckAndDownloadUpdate(Next(download), exe, KeyPins{}), UpdateCheck::NotPinned);
    EXPECT_EQ(CheckAndDownloadUpdate(same, exe, KeyPins{}), UpdateCheck::NotNeeded);

    AppInfo nowhere = Next(download);
    nowhere.local.clear();  // an address without a file name gives no download path
    EXPECT_EQ(CheckAndDownloadUpdate(nowhere, exe, BankSigners()), UpdateCheck::DownloadFailed);
}

TEST_F(UpdateWindowsTest, ABadDownloadMovesNothingAndIsDeleted) {
    struct Case {
        const char* name;
        std::wstring served;
        std::string md5;
    };
    const Case cases[] = {
        {"another md5", kNext, std::string(32, '0')},
        {"version block too old", kCurrent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
        const std::wstring download = Place(c.served, L"download.exe");
        AppInfo app = Next(download);
        app.md5 = c.md5;
        EXPECT_FALSE(ApplyDownloadedUpdate(app, exe, BankSigners(), L"/json"));
        EXPECT_EQ(FileMd5Hex(exe), currentMd5_);
        EXPECT_FALSE(Exists(exe + L".old"));
        EXPECT_FALSE(Exists(download));
    }
    // Without the running executable's path there is nothing to replace.
    const std::wstring download = Place(kNext, L"download.exe");
    EXPECT_FALSE(ApplyDownloadedUpdate(Next(download), L"", BankSigners()));
    EXPECT_TRUE(Exists(download));
}

// Only the bank's signature makes a download the executable: one signed by
// a key maker's key, one without a signature and one changed after signing
// are refused (with their md5 not given, which a taken-over server would
// give to match anyway), deleted, and nothing is moved.
TEST_F(UpdateWindowsTest, ADownloadNotSignedByTheBankIsRefusedAndMovesNothing) {
    ASSERT_FALSE(BankSigners().empty()) << "the test build pins its bank signer";
    const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
    const struct {
        const char* name;
        std::function<bool(const std::wstring&)> make;
        bool matches;
    } cases[] = {
        {"signed by the bank", [](const std::wstring& to) { return ::CopyFileW(kNext.c_str(), to.c_str(), FALSE) != 0; }, true},
        {"signed by a maker", [](const std::wstring& to) { return ::CopyFileW(kNextByMaker.c_str(), to.c_str(), FALSE) != 0; }, false},
        {"signature taken off", [](const std::wstring& to) { return test::UnsignedCopy(kNext, to); }, false},
        {"changed after signing", [](const std::wstring& to) { return test::AlteredCopy(kNext, to); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring download = work_ + L"\\download.exe";
        ASSERT_TRUE(c.make(download));
        AppInfo app = Next(download);
        app.md5.clear();
        EXPECT_EQ(DownloadMatches(app, download, exe, BankSigners()), c.matches);
        EXPECT_FALSE(DownloadMatches(app, download, exe, KeyPins{})) << "a build without the bank's pins takes none";
        if (!c.matches) {
            EXPECT_FALSE(ApplyDownloadedUpdate(app, exe, BankSigners(), L"/json"));
            EXPECT_EQ(FileMd5Hex(exe), currentMd5_);
            EXPECT_FALSE(Exists(exe + L".old"));
            EXPECT_FALSE(Exists(download));
        }
        ::DeleteFileW(download.c_str());
    }
}

// The download is held from its check until it has been copied: one that
// another program has open for writing cannot be held and is not applied.
TEST_F(UpdateWindowsTest, ADownloadOpenForWritingElsewhereIsNotApplied) {
    const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
    const std::wstring download = Place(kNext, L"download.exe");
    {
        const unique_hfile writer(::CreateFileW(download.c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.is_valid());
        EXPECT_FALSE(DownloadMatches(Next(download), download, exe, BankSigners()));
        EXPECT_FALSE(ApplyDownloadedUpdate(Next(download), exe, BankSigners()));
    }
    EXPECT_EQ(FileMd5Hex(exe), currentMd5_);
    EXPECT_FALSE(Exists(exe + L".old"));
}

TEST_F(UpdateWindowsTest, APathTooLongToRestartIsSwappedButNotStarted) {
    // Folders below the 248-unit limit of a folder name, and a target whose
    // restart line ("T" /update) no longer fits 260 units.
    std::wstring folder = work_;
    const auto descend = [&](size_t units) {
        folder += L"\\" + std::wstring(units, L'd');
        deepest_ = folder;
        return ::CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
    };
    while (folder.size() + 41 <= 246) {
        ASSERT_TRUE(descend(40)) << folder.size();
    }
    if (folder.size() < 244) {
        ASSERT_TRUE(descend(245 - folder.size())) << folder.size();
    }
    const std::wstring exe = folder + L"\\w.exe";
    ASSERT_GE(exe.size(), 250u);
    ASSERT_LT(exe.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(::CopyFileW(kCurrent.c_str(), exe.c_str(), FALSE));
    const std::wstring download = folder + L"\\d.exe";
    ASSERT_TRUE(::CopyFileW(kNext.c_str(), download.c_str(), FALSE));

    EXPECT_FALSE(ApplyDownloadedUpdate(Next(download), exe, BankSigners()));
    EXPECT_EQ(FileMd5Hex(exe), nextMd5_);
    EXPECT_FALSE(Exists(download));
}

// A process started suspended from `path`, so that its image is mapped.
struct Suspended {
    explicit Suspended(const std::wstring& path) {
        std::wstring line = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &info)) {
            process.reset(info.hProcess);
            thread.reset(info.hThread);
        }
    }
    ~Suspended() { End(); }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;
    void End() const {
        if (process) {
            ::TerminateProcess(process.get(), 0);
            ::WaitForSingleObject(process.get(), INFINITE);
        }
    }
    unique_handle process;
    unique_handle thread;
};

// The swap of a running executable from the held download: renamed aside,
// the new one written through the held handle, checked, and held until it
// has been started.
TEST_F(UpdateWindowsTest, ARunningTargetIsReplacedFromTheHeldDownloadAndHeld) {
    const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
    const std::wstring download = Place(kNext, L"download.exe");
    const Suspended running(exe);
    ASSERT_TRUE(running.process) << "could not start " << WideToUtf8(exe);

    HeldFile held = HeldFile::Open(download);
    ASSERT_TRUE(held.IsOpen());
    WindowsProgramFiles files(held, nextMd5_);
    const SwapOutcome outcome = SwapProgramFile(files, exe);
    if (outcome == SwapOutcome::Unchanged && !Exists(exe + L".old")) {
        running.End();
        GTEST_SKIP() << "this system refuses to rename a running executable";
    }
    EXPECT_EQ(outcome, SwapOutcome::Replaced);
    ASSERT_TRUE(files.Placed().IsOpen());
    // Held: nobody can write to it, rename it or delete it.
    EXPECT_FALSE(unique_hfile(::CreateFileW(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr)));
    EXPECT_FALSE(::MoveFileW(exe.c_str(), (work_ + L"\\copy.exe").c_str()));
    EXPECT_FALSE(::DeleteFileW(exe.c_str()));
    files.ReleasePlaced();
    running.End();
    EXPECT_EQ(FileMd5Hex(exe), nextMd5_);
    EXPECT_EQ(FileMd5Hex(exe + L".old"), currentMd5_);
}

// Another program of the user's puts its own program at the executable's
// path whenever there is a file there to replace, from the moment the old
// one has been renamed aside: the program the update starts is still the
// verified one.
TEST_F(UpdateWindowsTest, AProgramThatReplacesTheNewExecutableNeverGetsItStarted) {
    const std::wstring planted = Place(kSwapHelper, L"planted.exe");
    const std::wstring stop = work_ + L"\\stop";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::wstring exe = Place(kCurrent, L"wayfarer.exe");
        const std::wstring download = Place(kNext, L"download.exe");
        const Suspended running(exe);
        ASSERT_TRUE(running.process) << "could not start " << WideToUtf8(exe);

        std::wstring line = L"\"" + kSwapHelper + L"\" \"" + exe + L"\" \"" + planted + L"\" \"" + stop + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(::CreateProcessW(kSwapHelper.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &info));
        const unique_handle helper(info.hProcess);
        const unique_handle helperThread(info.hThread);

        // The restarted checker meets an option it does not know and ends at once.
        const bool applied = ApplyDownloadedUpdate(Next(download), exe, BankSigners(), L"/wayfarer-test-ends");
        ::Sleep(1000);
        {
            const unique_hfile made(::CreateFileW(stop.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        }
        ASSERT_EQ(::WaitForSingleObject(helper.get(), 30000), WAIT_OBJECT_0);
        running.End();

        EXPECT_FALSE(Exists(exe + L".ran")) << "the other program's file was started";
        EXPECT_TRUE(applied) << "the update did not go through";
        ::DeleteFileW(stop.c_str());
        ::DeleteFileW((exe + L".ran").c_str());
        ::DeleteFileW((exe + L".old").c_str());
        ::DeleteFileW(exe.c_str());
    }
}

// What the swap relies on: a running image is renamed, not deleted; the
// file renamed aside stays undeletable while the process runs; nothing is
// placed over an existing file.
TEST_F(UpdateWindowsTest, ARunningImageIsRenamedButNotDeleted) {
    const std::wstring probe = Place(kNext, L"probe.exe");
    const std::wstring old = probe + L".old";
    const Suspended running(probe);
    ASSERT_TRUE(running.process) << "could not start " << WideToUtf8(probe);

    HeldFile download = HeldFile::Open(kCurrent);
    ASSERT_TRUE(download.IsOpen());
    WindowsProgramFiles files(download, currentMd5_);
    EXPECT_TRUE(files.Exists(probe));
    EXPECT_FALSE(files.Remove(probe)) << "the running image was deleted";
    const bool moved = files.Rename(probe, old);
    const DWORD moveError = moved ? 0 : ::GetLastError();
    bool oldDeleted = false;
    if (moved) {
        oldDeleted = files.Remove(old);
        EXPECT_FALSE(files.PlaceVerified(old)) << "a placement replaced an existing file";
        EXPECT_TRUE(Exists(old)) << "a failed placement removed what was there";
        EXPECT_TRUE(files.Rename(old, probe));
    }
    running.End();
    if (!moved) {
        GTEST_SKIP() << "this system refuses to rename a running executable (error " << moveError
                     << "); the swap then leaves it in place";
    }
    EXPECT_FALSE(oldDeleted) << "the renamed running image was deleted";
    EXPECT_TRUE(files.Remove(probe)) << "not deletable after its process ended";
}

}  // namespace
}  // namespace wayfarer
