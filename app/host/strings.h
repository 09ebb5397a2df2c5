// The string table of the running program's resources, which both programs
// carry (app/res/strings.rc). Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace wayfarer {

// Id 0, or an id the table lacks, gives an empty text.
std::wstring LoadText(HMODULE module, int id);

}  // namespace wayfarer
