#include "app/host/strings.h"

namespace wayfarer {

std::wstring LoadText(HMODULE module, int id) {
    if (id <= 0) {
        return {};
    }
    const wchar_t* text = nullptr;
    // A length of 0 hands out the resource's own read-only text.
    const int length =
        ::LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return std::wstring(text, static_cast<size_t>(length));
}

}  // namespace wayfarer
