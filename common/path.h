// Path helpers shared by the document model and the Windows code. Portable.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"

namespace wayfarer::path {

// Longest path, in UTF-16 units without the terminator, that the program
// hands to the system; longer results become empty text rather than being cut.
constexpr size_t kMaxUnits = 259;

// Length of UTF-8 text once converted to UTF-16. Each byte of an invalid
// sequence counts as one unit, so the count never comes out short.
size_t Utf16Length(std::string_view utf8);

// True when the UTF-8 path fits a MAX_PATH buffer with its terminator.
inline bool Fits(std::string_view utf8) { return Utf16Length(utf8) <= kMaxUnits; }

// Joins with exactly one backslash between the parts.
std::string Join(std::string_view folder, std::string_view name);

// Equal texts, ASCII letters compared without regard to case (as Windows
// compares file names, host names and these words); other units as they are.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);

// The value of an environment variable, none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::wstring>(std::wstring_view name)>;

// `text` with its %NAME% references expanded as the system expands them,
// scanning from the left: a reference whose name has a value is replaced by
// it; otherwise its '%' stays as written and the scan goes on at the next
// character, so "%unset%name%" still expands "%name%". A name of
// environment::kSystemNames (compared by `equal`) takes `system`'s value,
// never `lookup`'s; none when such a reference is met and `system` has no
// value for it (never the environment's instead).
std::optional<std::wstring> ExpandReferences(std::wstring_view text, const environment::SystemValues& system,
                                             const EnvironmentLookup& lookup,
                                             const environment::NamesEqual& equal = nullptr);

// The program a command line names by a bare file name ("regsvr32 /s x"
// names "regsvr32.exe"): its first token, quoted or up to the first blank,
// with ".exe" added when it has no extension, as CreateProcessW would add it.
// Empty when the token holds a folder or drive ('\', '/' or ':'), or the
// line names nothing.
std::wstring BareProgramName(std::wstring_view commandLine);

}  // namespace wayfarer::path
