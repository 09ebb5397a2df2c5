// The addresses the elevated HTML view may show: our own resource pages only.
#include "app/window/own_page.h"

#include <gtest/gtest.h>

#include <string>

namespace wayfarer {
namespace {

// Where customers start it from: a folder with a space, and one named in
// Chinese.
const std::wstring kSpaced = L"C:\\Users\\Zhang San\\Downloads\\wayfarer.exe";
const std::wstring kChinese = L"C:\\Users\\张三\\Downloads\\wayfarer.exe";

TEST(OwnResourcePage, OnlyResourcesOfOurOwnModule) {
    const struct {
        const std::wstring& module;
        std::wstring url;
        bool ours;
    } cases[] = {
        // Our page, as NavigateToResource builds it, and as the engine may
        // write it back.
        {kSpaced, L"res://" + kSpaced + L"/104", true},
        {kSpaced, L"RES://c:\\users\\zhang san\\downloads\\WAYFARER.EXE/104", true},
        {kSpaced, L"res://C:\\Users\\Zhang%20San\\Downloads\\wayfarer.exe/104", true},
        {kChinese, L"res://" + kChinese + L"/104", true},
        {kChinese, L"res://C:\\Users\\%E5%BC%A0%e4%b8%89\\Downloads\\wayfarer.exe/104", true},
        // Other resources of ours, by name, by type and name, by number.
        {kSpaced, L"res://" + kSpaced + L"/HTML/ITEM.XML", true},
        {kSpaced, L"res://" + kSpaced + L"/23/104", true},
        {kSpaced, L"res://" + kSpaced + L"/#23/#104", true},

        // Another module, or a path that only starts like ours.
        {kSpaced, L"res://C:\\x\\other.dll/104", false},
        {kSpaced, L"res://ieframe.dll/navcancl.htm", false},
        {kSpaced, L"res://" + kSpaced + L".evil/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Downloads\\x\\wayfarer.exe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Download\\wayfarer.exe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Downloads\\wayfarer.ex/104", false},
        {kSpaced, L"res://C:/Users/Zhang San/Downloads/wayfarer.exe/104", false},
        {kChinese, L"res://C:\\Users\\张四\\Downloads\\wayfarer.exe/104", false},
        // Other schemes.
        {kSpaced, L"http://bank.example/", false},
        {kSpaced, L"https://bank.example/perbank/", false},
        {kSpaced, L"file:///C:/Users/Zhang%20San/Downloads/page.html", false},
        {kSpaced, L"file://" + kSpaced, false},
        {kSpaced, L"about:blank", false},
        {kSpaced, L"javascript:window.external.fix(0)", false},
        {kSpaced, L"mk:@MSITStore:C:\\Users\\Zhang San\\Downloads\\x.chm::/a.htm", false},
        {kSpaced, L"ms-its:C:\\Users\\Zhang San\\Downloads\\x.chm::/a.htm", false},
        {kSpaced, L"res:/" + kSpaced + L"/104", false},
        {kSpaced, L"res:///" + kSpaced + L"/104", false},
        {kSpaced, L" res://" + kSpaced + L"/104", false},
        // Our module, but no plain resource after it.
        {kSpaced, L"res://" + kSpaced, false},
        {kSpaced, L"res://" + kSpaced + L"/", false},
        {kSpaced, L"res://" + kSpaced + L"\\104", false},
        {kSpaced, L"res://" + kSpaced + L"/104#top", false},
        {kSpaced, L"res://" + kSpaced + L"/104#", false},
        {kSpaced, L"res://" + kSpaced + L"/104?x=1", false},
        {kSpaced, L"res://" + kSpaced + L"/../other.dll/104", false},
        {kSpaced, L"res://" + kSpaced + L"/a/b/104", false},
        {kSpaced, L"res://" + kSpaced + L"//104", false},
        {kSpaced, L"res://" + kSpaced + L"/#", false},
        {kSpaced, L"res://" + kSpaced + L"/#2x", false},
        // Escapes that would spell another path, or nothing at all.
        {kSpaced, L"res://" + kSpaced + L"%2F104", false},
        {kSpaced, L"res://" + kSpaced + L"/%31%30%34", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Downloads\\wayfarer%2Eexe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Downloads%5Cwayfarer.exe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang%2520San\\Downloads\\wayfarer.exe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang%2San\\Downloads\\wayfarer.exe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Downloads\\wayfarer.exe%00.evil/104", false},
        {kSpaced, L"res%3A//" + kSpaced + L"/104", false},
        {kChinese, L"res://C:\\Users\\%E5%BC\\Downloads\\wayfarer.exe/104", false},
        {kChinese, L"res://C:\\Users\\%E5%BC%A0%E4%B8\\Downloads\\wayfarer.exe/104", false},
        {kSpaced, L"res://C:%C0%AFUsers\\Zhang San\\Downloads\\wayfarer.exe/104", false},
        {kSpaced, L"res://C:\\Users\\Zhang San\\Downloads\\%ED%A0%80wayfarer.exe/104", false},
        // Nothing.
        {kSpaced, L"", false},
        {kSpaced, L"res://", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOwnResourcePage(c.url, c.module), c.ours)
            << testing::PrintToString(c.url) << " for " << testing::PrintToString(c.module);
    }
}

TEST(OwnResourcePage, WithoutAModulePathNothingIsOurs) {
    EXPECT_FALSE(IsOwnResourcePage(L"res:///104", L""));
    EXPECT_FALSE(IsOwnResourcePage(L"res://" + kSpaced + L"/104", L""));
    EXPECT_EQ(OwnResourcePageUrl(L"", 104), L"");
}

TEST(OwnResourcePage, TheAddressWeBuildIsOursAndAPathAnAddressWouldMisreadGivesNone) {
    for (const std::wstring& module : {kSpaced, kChinese}) {
        const std::wstring url = OwnResourcePageUrl(module, 104);
        EXPECT_EQ(url, L"res://" + module + L"/104");
        EXPECT_TRUE(IsOwnResourcePage(url, module)) << testing::PrintToString(url);
    }
    // A folder the user named so: the address would name another file (or
    // none), so there is no page, rather than someone else's.
    for (const wchar_t* module : {L"C:\\Users\\zs\\Downloads\\100%41\\wayfarer.exe",
                                  L"C:\\Users\\zs\\Downloads\\#1\\wayfarer.exe",
                                  L"C:\\Users\\zs\\Downloads\\a?b\\wayfarer.exe"}) {
        EXPECT_EQ(OwnResourcePageUrl(module, 104), L"") << testing::PrintToString(std::wstring(module));
        EXPECT_FALSE(IsOwnResourcePage(std::wstring(L"res://") + module + L"/104", module));
    }
}

}  // namespace
}  // namespace wayfarer
