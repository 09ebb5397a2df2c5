// The makers' token libraries as the Windows build loads them: beside the
// executable when only administrators can change that folder and the file,
// otherwise from the system folder; looked up with GetProcAddress, called
// with the stdcall convention. Windows only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/check_items.h"
#include "usbkey/usb_key.h"

namespace wayfarer {

// The library at `path`, a full path already decided on; null when it does
// not load. Its own dependencies come from its folder and system32. It
// stays loaded for the life of the process.
std::unique_ptr<TokenLibrary> LoadTokenLibrary(const std::wstring& path);

// The running executable's folder, without a trailing backslash except for
// a drive's root; empty when it cannot be read whole.
std::wstring ExecutableFolder();

// One maker's library as the step found it.
struct TokenLibraryLoad {
    std::unique_ptr<TokenLibrary> library;  // null when none was loaded
    bool refused = false;                   // as TokenLibraryChoice::refused
};

// The library named by `relativeName` ("..\X.dll"), chosen by
// ChooseTokenLibrary between `programFolder` and the system folder. One in
// `programFolder` counts as protected only when that folder and the file,
// each checked through a handle opened without following a reparse point,
// can be changed by administrators alone, the file has one name only, and
// no reparse point lies on the path; the two handles are held, so that
// neither can be renamed, replaced or written, until the load has been made
// by that full path.
TokenLibraryLoad LoadMakerLibrary(const std::wstring& programFolder, const char* relativeName);

// The USB-key step of the component sequence: reads every key library the
// configuration names and reports to `page`. True when a library beside
// the program was passed over because the user could have put it there.
bool ReadUsbKeys(const std::vector<ComponentItem>& items, UsbKeyPage& page);

}  // namespace wayfarer
