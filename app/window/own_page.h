// Which addresses the HTML view may show: the program's own resource pages,
// res://<module path>/<resource>, and nothing else. The view runs elevated
// and hands its page window.external, so a page from anywhere else must
// never load there. Portable.
#pragma once

#include <string>
#include <string_view>

namespace wayfarer {

// res://<modulePath>/<resource>; empty when the path holds a character that
// an address reads as something else ('%', '#', '?'), or is empty.
std::wstring OwnResourcePageUrl(std::wstring_view modulePath, unsigned resource);

// True only for a resource of the module at `modulePath` (the full path the
// system gives for it): the scheme "res://", then that path (letter case
// aside; spaces and non-ASCII letters may come percent-encoded, as the
// engine writes them), then '/' and one or two plain resource names. Any
// other address, also one that only starts with that path, is not ours.
bool IsOwnResourcePage(std::wstring_view url, std::wstring_view modulePath);

}  // namespace wayfarer
