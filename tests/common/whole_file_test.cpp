// A whole file read into memory: all of it, or nothing and the reason.
#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/handles.h"

namespace wayfarer {
namespace {

// Each test gets a temp file named by the process id; TearDown deletes it, and a delete that fails
// because the file was never written is ignored.
class WholeFileTest : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        path_ = std::wstring(temp) + L"wayfarer-whole-" + std::to_wstring(GetCurrentProcessId());
    }
    void TearDown() override { DeleteFileW(path_.c_str()); }

    // CREATE_ALWAYS truncates, so each case starts from exactly these bytes; the handle closes on
    // return, so nothing holds the file open.
    void Write(const std::string& bytes) {
        const unique_hfile file(
            CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }
    unique_hfile OpenForReading() const {
        return unique_hfile(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    std::wstring path_;
};

struct CapCase {
    const char* what;
    size_t size;
    uint64_t cap;
    bool read;
};

TEST_F(WholeFileTest, ReadWholeUpToItsCap) {
    // The cap is inclusive: 10 bytes under a cap of 10 are read, while 11 are refused with
    // ERROR_FILE_TOO_LARGE.
    const CapCase cases[] = {
        {"empty", 0, 0, true},
        {"at the cap", 10, 10, true},
        {"one byte over the cap", 11, 10, false},
        {"several megabytes, no cap", 3 * 1024 * 1024 + 7, kAnyFileSize, true},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content(c.size, '\0');
        for (size_t i = 0; i < content.size(); ++i) {
            // The byte pattern i*31+7 (7, 38, 69, ...) makes a misplaced or missing byte show up
            // in the comparison.
            content[i] = static_cast<char>(i * 31 + 7);
        }
        Write(content);
        const unique_hfile file = OpenForReading();
        ASSERT_TRUE(file);
        // The output is prefilled so the test shows it is replaced on success and cleared on
        // failure, never appended to.
        std::string bytes = "left over";
        const bool read = ReadWholeFile(file.get(), bytes, c.cap);
        EXPECT_EQ(read, c.read);
        if (c.read) {
            EXPECT_TRUE(bytes == content);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
            EXPECT_TRUE(bytes.empty());
        }
    }
}

// Fewer bytes than its size: the file changed under the read (here the
// handle starts part-way), so what was read is no whole file.
TEST_F(WholeFileTest, AFileEndingBeforeItsSizeIsNotRead) {
    Write("0123456789");
    const unique_hfile file = OpenForReading();
    ASSERT_TRUE(file);
    LARGE_INTEGER at{};
    at.QuadPart = 4;
    // With the pointer at 4 of 10 bytes, only 6 bytes remain, so the read ends with
    // ERROR_HANDLE_EOF.
    ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
    std::string bytes;
    EXPECT_FALSE(ReadWholeFile(file.get(), bytes, kAnyFileSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_TRUE(bytes.empty());
}

TEST_F(WholeFileTest, ByPathWithTheSharingAsked) {
    std::string bytes = "left over";
    // The file does not exist yet; the error code from the open must survive the handle's close.
    EXPECT_FALSE(ReadWholeFile(path_, FILE_SHARE_READ, bytes, kAnyFileSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the open's reason, kept over the close";
    EXPECT_TRUE(bytes.empty());

    Write("hosts");
    {
        // Someone holds it open for writing.
        const unique_hfile writer(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer);
        // The writer holds write access, so asking to share read only conflicts with it; adding
        // FILE_SHARE_WRITE lets the read succeed.
        EXPECT_FALSE(ReadWholeFile(path_, FILE_SHARE_READ, bytes, kAnyFileSize));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_TRUE(ReadWholeFile(path_, FILE_SHARE_READ | FILE_SHARE_WRITE, bytes, kAnyFileSize));
        EXPECT_EQ(bytes, "hosts");
    }
    // The 5 bytes of "hosts" exceed a cap of 4.
    EXPECT_FALSE(ReadWholeFile(path_, FILE_SHARE_READ, bytes, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace wayfarer
