// The path of a loaded module: whole, or empty when it is longer than the
// program hands to the system, never cut. A copy of a fixture DLL is loaded
// from paths on either side of that limit.
#include "common/module_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/handles.h"
#include "common/path.h"

namespace wayfarer {
namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(0, full.find_last_of(L'\\'));
}

// What the system says the module's path is, however long.
std::wstring ReportedPath(HMODULE module) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path;
}

TEST(OwnExecutablePath, IsThisProgramsPath) {
    EXPECT_EQ(OwnExecutablePath(), ReportedPath(nullptr));
    EXPECT_EQ(OwnExecutablePath(), ModulePath(nullptr));
    EXPECT_FALSE(OwnExecutablePath().empty());
}

struct LengthCase {
    const char* name;
    size_t units;  // of the copy's full path
};

class ModulePathLengths : public testing::TestWithParam<LengthCase> {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        work_ = std::wstring(temp) + L"wayfarer-module-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(work_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        module_.reset();
        if (!copy_.empty()) {
            DeleteFileW((L"\\\\?\\" + copy_).c_str());
        }
        RemoveDirectoryW(folder_.c_str());
        RemoveDirectoryW(work_.c_str());
    }

    std::wstring work_;
    std::wstring folder_;
    std::wstring copy_;
    unique_hmodule module_;
};

TEST_P(ModulePathLengths, WholeOrEmptyNeverCut) {
    const size_t units = GetParam().units;
    // work_\<folder>\<name>.dll, the folder short enough to be made without
    // a \\?\ prefix.
    const size_t room = units - work_.size() - 2;  // two backslashes
    ASSERT_GT(units, work_.size() + 12) << "the temporary folder's path is too long for this case";
    const size_t folderUnits = room / 2 < 150 ? room / 2 : 150;
    folder_ = work_ + L"\\" + std::wstring(folderUnits, L'f');
    copy_ = folder_ + L"\\" + std::wstring(room - folderUnits - 4, L'm') + L".dll";
    ASSERT_EQ(copy_.size(), units);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
    const std::wstring fixture = ProgramFolder() + L"\\wayfarer-beside.dll";
    const std::wstring prefixed = L"\\\\?\\" + copy_;
    ASSERT_TRUE(CopyFileW(fixture.c_str(), prefixed.c_str(), TRUE)) << GetLastError();
    // A path that fits is loaded as written; a longer one needs the prefix.
    const std::wstring load = units <= path::kMaxUnits ? copy_ : prefixed;
    module_.reset(LoadLibraryExW(load.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module_) {
        GTEST_SKIP() << "a DLL cannot be loaded from a path of " << units << " units here (error "
                     << GetLastError() << ")";
    }
    const std::wstring reported = ReportedPath(module_.get());
    ASSERT_FALSE(reported.empty());
    if (units <= path::kMaxUnits) {
        ASSERT_EQ(reported.size(), units) << "the module's path as the system reports it";
        EXPECT_EQ(ModulePath(module_.get()), reported);
    } else {
        ASSERT_GT(reported.size(), path::kMaxUnits) << "the system reports a shorter name for the module";
        EXPECT_EQ(ModulePath(module_.get()), L"") << "too long to hand on: empty, not cut";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ModulePathLengths,
                         testing::Values(LengthCase{"Short", 100}, LengthCase{"LongestTaken", path::kMaxUnits},
                                         LengthCase{"OneTooLong", path::kMaxUnits + 1},
                                         LengthCase{"FarTooLong", 300}),
                         [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wayfarer
