// wayfarer.exe's entry: the one application object runs and the process
// ends with it.
#include <windows.h>

#include "app/window/wayfarer_app.h"
#include "common/system_folders.h"

namespace {
// Its constructor loads nothing: the DLL search is restricted first below.
wayfarer::CWayfarerApp theApp;
}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    // Before anything can load a DLL: the executable's folder and the
    // current folder are the user's, and this process is elevated.
    wayfarer::RestrictDllSearch();
    theApp.InitInstance();
    return theApp.ExitCode();
}
