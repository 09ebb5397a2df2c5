// Calls into the page's script, against a script object that records what
// the engine would receive.
#include "app/window/script_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace wayfarer {
namespace {

// One argument as the script object's Invoke saw it: number is filled only for VT_I4 and text only
// for VT_BSTR, so any other type is recorded by its type alone, with 0 and empty text.
struct Received {
    VARTYPE type;
    LONG number;
    std::wstring text;
};

// IDispatch kept on the test's stack: Release only counts down and never deletes, so the object
// outlives every reference and a test can check afterwards that the count is back to its starting
// 1.
class FakeScript final : public IDispatch {
public:
    // Functions the page has, with their ids.
    std::vector<std::wstring> functions = {L"setState", L"clearState"};
    // What Invoke returns; a test sets it to make the call fail after the name was found.
    HRESULT invokeStatus = S_OK;

    std::wstring lookedUp;
    LCID lookupLocale = 0;
    int lookups = 0;
    DISPID invoked = DISPID_UNKNOWN;
    LCID invokeLocale = 0;
    WORD invokeFlags = 0;
    // namedArgs, askedForResult and gaveExceptionRecord start at values the calls under test must
    // overwrite, so an Invoke that never happened cannot pass the checks on them.
    UINT namedArgs = 99;
    bool askedForResult = true;
    bool gaveExceptionRecord = true;
    int invocations = 0;
    std::vector<Received> args;  // in call order

    // Success hands out this with an AddRef, which the caller must balance with a Release for the
    // final count check to hold.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Gives ids by position in functions, starting at 100: setState is 100 and clearState 101; any
    // other name gets DISPID_UNKNOWN and DISP_E_UNKNOWNNAME. Only single-name lookups are
    // expected.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        ++lookups;
        EXPECT_EQ(count, 1u);
        lookedUp = names[0];
        lookupLocale = locale;
        DISPID id = 100;
        for (const std::wstring& function : functions) {
            if (function == names[0]) {
                ids[0] = id;
                return S_OK;
            }
            ++id;
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT*) override {
        ++invocations;
        invoked = id;
        invokeLocale = locale;
        invokeFlags = flags;
        namedArgs = params->cNamedArgs;
        askedForResult = result != nullptr;
        gaveExceptionRecord = exception != nullptr;
        // One FakeScript serves several calls in a loop, so each call's record starts empty.
        args.clear();
        // DISPPARAMS holds arguments last first, so walking from cArgs-1 down to 0 restores call
        // order: {0, 2, 1002} arrives as rgvarg {1002, 2, 0} and args becomes {0, 2, 1002}. With
        // cArgs 0 the test i-- > 0 fails at once and nothing is read.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            Received r{v.vt, 0, {}};
            if (v.vt == VT_I4) {
                r.number = v.lVal;
            } else if (v.vt == VT_BSTR) {
                // Copies the text into the record, so it does not depend on how long the VARIANT's
                // string lives.
                r.text = std::wstring(bstr_view(v.bstrVal));
            }
            args.push_back(r);
        }
        return invokeStatus;
    }

    std::atomic<ULONG> references{1};
};

// Lookup must use the system default locale and the call the user default one, as a method with
// positional arguments only, asking for no result and no exception details.
TEST(InvokeScriptFunction, CallsTheNamedFunctionAsAMethodWithArgumentsLastFirst) {
    FakeScript script;
    EXPECT_EQ(InvokeScriptFunction(&script, L"setState", {0, 2, 1002}), S_OK);

    EXPECT_EQ(script.lookedUp, L"setState");
    EXPECT_EQ(script.lookupLocale, static_cast<LCID>(0x800)) << "LOCALE_SYSTEM_DEFAULT";
    EXPECT_EQ(script.invoked, 100);
    EXPECT_EQ(script.invokeLocale, static_cast<LCID>(0x400)) << "LOCALE_USER_DEFAULT";
    EXPECT_EQ(script.invokeFlags, DISPATCH_METHOD);
    EXPECT_EQ(script.namedArgs, 0u);
    EXPECT_FALSE(script.askedForResult);
    EXPECT_FALSE(script.gaveExceptionRecord);
    ASSERT_EQ(script.args.size(), 3u);
    const LONG expected[] = {0, 2, 1002};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(script.args[i].type, VT_I4);
        EXPECT_EQ(script.args[i].number, expected[i]) << "argument " << i;
    }
}

// The top-bit case shows the conversion: 0x80000005 is 2147483653, minus 2^32 gives -2147483643.
// The last case, with no arguments, must still reach Invoke and record nothing.
TEST(InvokeScriptFunction, NumbersAndTextsTravelAsI4AndBstr) {
    FakeScript script;
    const struct {
        std::vector<ScriptArg> args;
        std::vector<Received> expected;
    } cases[] = {
        // A state word with the top bit set goes as its two's complement.
        {{2, 4, static_cast<int32_t>(0x80000005u)}, {{VT_I4, 2, {}}, {VT_I4, 4, {}}, {VT_I4, -2147483643, {}}}},
        {{2, 1, static_cast<int32_t>(0x40000000u)}, {{VT_I4, 2, {}}, {VT_I4, 1, {}}, {VT_I4, 0x40000000, {}}}},
        // UTF-8 texts arrive as UTF-16.
        {{1, 6, std::string("\xE5\xB7\xA5\xE8\xA1\x8C DNS")},
         {{VT_I4, 1, {}}, {VT_I4, 6, {}}, {VT_BSTR, 0, L"\u5de5\u884c DNS"}}},
        {{1, 8, std::string()}, {{VT_I4, 1, {}}, {VT_I4, 8, {}}, {VT_BSTR, 0, L""}}},
        // The five-argument form: state word, tips, name.
        {{2, 1, 5, "tips", "name"},
         {{VT_I4, 2, {}}, {VT_I4, 1, {}}, {VT_I4, 5, {}}, {VT_BSTR, 0, L"tips"}, {VT_BSTR, 0, L"name"}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(InvokeScriptFunction(&script, L"setState", c.args), S_OK);
        // Stops the case before indexing past what was received.
        ASSERT_EQ(script.args.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(script.args[i].type, c.expected[i].type) << "argument " << i;
            EXPECT_EQ(script.args[i].number, c.expected[i].number) << "argument " << i;
            EXPECT_EQ(script.args[i].text, c.expected[i].text) << "argument " << i;
        }
    }
}

// An unknown name fails at lookup, so the count of invocations stays 0; a failure from Invoke
// itself comes back unchanged, and the id 101 shows the lookup of clearState still worked.
TEST(InvokeScriptFunction, FailuresAreReturnedAndNothingElseHappens) {
    FakeScript script;
    EXPECT_EQ(InvokeScriptFunction(&script, L"setKey", {1}), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(script.invocations, 0) << "a missing function is not called";

    script.invokeStatus = DISP_E_EXCEPTION;
    EXPECT_EQ(InvokeScriptFunction(&script, L"clearState", {800, 2}), DISP_E_EXCEPTION);
    EXPECT_EQ(script.invoked, 101);

    // A count of 1 after both failures means every AddRef on these paths was matched by a Release.
    EXPECT_EQ(script.references.load(), 1u) << "every reference taken was given back";
    EXPECT_TRUE(FAILED(InvokeScriptFunction(nullptr, L"setState", {0})));
}

// Without a page there is no script object, and CallScript reports a failure.
TEST(CallScript, WithoutAPageTheReportIsDropped) {
    EXPECT_FALSE(GetScriptObject(nullptr));
    EXPECT_TRUE(FAILED(CallScript(nullptr, L"setState", {0, 0, 1})));
}

}  // namespace
}  // namespace wayfarer
