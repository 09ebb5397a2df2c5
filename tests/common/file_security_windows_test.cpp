// The descriptors this program creates files with, and the verdict on a file
// read back through its handle. Wine keeps no owner a file is created with
// (it derives one from the Unix file), so there only the refusals can be
// checked.
#include "common/file_security_windows.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "file_owners_windows.h"

namespace wayfarer {
namespace {

// Gives the SID of the token's user as SDDL text, or empty on any failure. The test asserts it is
// not empty before building a descriptor from it.
std::wstring UserSid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return {};
    }
    const unique_handle token(raw);
    DWORD size = 0;
    // The first call, with no buffer, only reports the size needed, and its failure is expected,
    // so its result is ignored. A size still 0 means even that failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    // ConvertSidToStringSidW allocates the text for LocalFree. The returned wstring is built from
    // it before this guard's destructor frees it.
    const unique_hlocal owned(text);
    return text;
}

// Text that does not parse, and a null pointer, both give an invalid descriptor with no
// attributes. A valid one gives attributes that point at its own descriptor, with handle
// inheritance off.
TEST(SecurityDescriptor, TextThatIsNoDescriptorGivesNone) {
    SecurityDescriptor broken(L"O:BAD:P(A;;nonsense)");
    EXPECT_FALSE(broken.valid());
    EXPECT_EQ(broken.attributes(), nullptr) << "nothing may be created with it";
    SecurityDescriptor none(nullptr);
    EXPECT_FALSE(none.valid());

    SecurityDescriptor object(kAdministratorsOnlyObjectSddl);
    ASSERT_TRUE(object.valid());
    ASSERT_NE(object.attributes(), nullptr);
    EXPECT_EQ(object.attributes()->lpSecurityDescriptor, object.get());
    EXPECT_FALSE(object.attributes()->bInheritHandle);
}

struct DescriptorCase {
    const char* what;
    std::wstring sddl;  // empty: the default descriptor of the folder
    bool administratorsOnly;
};

// Each case writes a fresh file with its descriptor, reopens it with READ_CONTROL, and asks for
// the verdict on that handle. Only the program's own descriptor should pass, and only where the
// platform keeps the owner.
TEST(OpenedFileIsAdministratorsOnly, OnlyTheProgramsOwnDescriptorPasses) {
    const std::wstring user = UserSid();
    ASSERT_FALSE(user.empty());
    const DescriptorCase cases[] = {
        {"the program's own", kAdministratorsOnlySddl, true},
        {"the one of a process that is not elevated", AdministratorsAndUserSddl(user), false},
        {"the folder's default", L"", false},
        {"owned by Administrators, but Users may write", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FW;;;BU)", false},
    };
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring path = std::wstring(temp) + L"wayfarer-verdict-" + std::to_wstring(GetCurrentProcessId());
    const bool ownersKept = test::PlatformKeepsFileOwners();
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty sddl gives a null, invalid descriptor and so null attributes, and the file
        // takes the temp folder's default security. That is why validity must equal a non-empty
        // sddl.
        SecurityDescriptor descriptor(c.sddl.empty() ? nullptr : c.sddl.c_str());
        ASSERT_EQ(descriptor.valid(), !c.sddl.empty());
        {
            // CREATE_NEW fails if the file is already there, so each pass deletes it at its end
            // before the next case writes again.
            const unique_hfile written(CreateFileW(path.c_str(), GENERIC_WRITE, 0, descriptor.attributes(),
                                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(written) << GetLastError();
        }
        {
            // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to, so
            // the verdict is on the file just written.
            const unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            ASSERT_TRUE(file);
            // Where owners are not kept, every case, including the program's own, must be refused,
            // hence the expectation ANDed with ownersKept.
            EXPECT_EQ(OpenedFileIsAdministratorsOnly(file.get()), c.administratorsOnly && ownersKept);
        }
        ASSERT_TRUE(DeleteFileW(path.c_str()));
    }
    // The skip comes after the loop, so the refusals are still checked there before the test is
    // marked skipped.
    if (!ownersKept) {
        GTEST_SKIP() << "the program's own file passes only where owners are kept: " << test::kOwnersNotKept;
    }
}

}  // namespace
}  // namespace wayfarer
