/*
 * Serves as the page's window.external: a hand-written IDispatch without type information.
 * GetIDsOfNames maps a name to an id through a fixed table. Invoke uses the same table to check
 * the id, the call kind and the exact argument count, converts each argument to a 32-bit integer,
 * and calls the matching method of the ExternalMethods target. Disconnect clears the target; after
 * that Invoke ends with E_UNEXPECTED, while the object itself lives on until its last Release.
 */
#include "app/window/external_dispatch.h"

#include <iterator>
#include <new>
#include <string_view>

namespace wayfarer {

namespace {

// A script-visible method name and the exact number of arguments Invoke requires for it.
struct Method {
    const wchar_t* name;
    UINT arguments;
};

// The order gives the dispatch ids and must not change.
constexpr Method kMethods[] = {
    {L"install", 1}, {L"installcom", 1},    {L"installmulti", 2}, {L"fix", 1},
    {L"check", 1},   {L"installandfix", 0}, {L"stop", 1},
};
constexpr DISPID kFirstId = 1;
// With seven entries the ids run from 1 to 7.
constexpr DISPID kLastId = kFirstId + static_cast<DISPID>(std::size(kMethods)) - 1;

bool SameName(const wchar_t* a, const wchar_t* b) {
    // Automation names are looked up without regard to case.
    return ::CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

com_ptr<CExternalDispatch> CExternalDispatch::Create(ExternalMethods& target) {
    // With nothrow, a failed allocation gives an empty pointer rather than an exception; the
    // reference count starts at 1 for the caller.
    return com_ptr<CExternalDispatch>(new (std::nothrow) CExternalDispatch(target));
}

HRESULT CExternalDispatch::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The count is atomic, so AddRef and Release may come from different threads.
ULONG CExternalDispatch::AddRef() { return ++references_; }

ULONG CExternalDispatch::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        // The destructor is private, so the last Release is the only way the object is destroyed.
        delete this;
    }
    return left;
}

// There is no type information; scripts reach the methods only by name, through GetIDsOfNames.
HRESULT CExternalDispatch::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT CExternalDispatch::GetTypeInfo(UINT /*index*/, LCID /*locale*/, ITypeInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return DISP_E_BADINDEX;
}

HRESULT CExternalDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                         LCID /*locale*/, DISPID* ids) {
    // IDispatch requires IID_NULL here; anything else is refused.
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if (names == nullptr || ids == nullptr || count == 0) {
        return E_INVALIDARG;
    }
    HRESULT status = S_OK;
    ids[0] = DISPID_UNKNOWN;
    // The comparison ignores case, so a script asking for "Install" gets id 1 and "STOP" gets id
    // 7.
    for (DISPID id = kFirstId; id <= kLastId; ++id) {
        if (names[0] != nullptr && SameName(names[0], kMethods[id - kFirstId].name)) {
            ids[0] = id;
        }
    }
    if (ids[0] == DISPID_UNKNOWN) {
        status = DISP_E_UNKNOWNNAME;
    }
    // The methods have no named parameters.
    for (UINT i = 1; i < count; ++i) {
        // Any name after the first would be a parameter name. Each such name gets DISPID_UNKNOWN,
        // and the call reports DISP_E_UNKNOWNNAME even though the method's id in ids[0] was found.
        ids[i] = DISPID_UNKNOWN;
        status = DISP_E_UNKNOWNNAME;
    }
    return status;
}

HRESULT CExternalDispatch::Invoke(DISPID id, REFIID riid, LCID /*locale*/, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* /*exception*/,
                                  UINT* argumentError) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    // Property gets and puts are refused; only a method call with an id from 1 to 7 gets past.
    if (id < kFirstId || id > kLastId || (flags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (params == nullptr) {
        return E_INVALIDARG;
    }
    if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    const Method& method = kMethods[id - kFirstId];
    // The count must match exactly: install(1, 2) and installandfix(5) both fail with
    // DISP_E_BADPARAMCOUNT.
    if (params->cArgs != method.arguments) {
        return DISP_E_BADPARAMCOUNT;
    }

    // Arguments arrive last first; a script's number may be any numeric type.
    int32_t values[2] = {0, 0};
    for (UINT i = 0; i < method.arguments; ++i) {
        // rgvarg holds the last argument first. For installmulti(3, 8), rgvarg[0] is 8 and
        // rgvarg[1] is 3, so i = 0 reads slot 1 and values becomes {3, 8}.
        const UINT slot = method.arguments - 1 - i;
        unique_variant converted;
        const HRESULT status =
            ::VariantChangeType(converted.get(), &params->rgvarg[slot], 0, VT_I4);
        if (FAILED(status)) {
            if (argumentError != nullptr) {
                *argumentError = slot;
            }
            return DISP_E_TYPEMISMATCH;
        }
        values[i] = converted.get()->lVal;
    }
    if (result != nullptr) {
        ::VariantInit(result);
    }

    // Read once, so the null check and the call below use the same value.
    ExternalMethods* const target = target_;
    if (target == nullptr) {
        return E_UNEXPECTED;
    }
    // Exceptions must not cross the COM boundary into the script engine, so they are turned into
    // HRESULTs here.
    try {
        switch (id - kFirstId) {
        case 0: target->install(values[0]); break;
        case 1: target->installcom(values[0]); break;
        case 2: target->installmulti(values[0], values[1]); break;
        case 3: target->fix(values[0]); break;
        case 4: target->check(values[0]); break;
        case 5: target->installandfix(); break;
        // Only index 6, id 7, reaches default, because the id range was checked above.
        default: target->stop(values[0]); break;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace wayfarer
