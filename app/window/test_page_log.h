// Test builds only (WAYFARER_TEST_PAGE_LOG): the window's page calls, for
// a test on a system where no engine renders the page (Wine here), which
// therefore never reports document-complete nor takes a call. When the
// environment variable WAYFARER_TEST_PAGE_LOG names a file, the window
// starts its sequence without the page and appends each page call to that
// file, one JSON line each, as the console checker's /json prints them.
// A release build compiles none of it: the environment is the user's, and
// the program runs elevated. Windows only.
#pragma once

#include <vector>

#include "app/script_arg.h"

namespace wayfarer {

// The variable names a file that could be opened.
bool TestPageLogRequested();
// Dialog's thread only; nothing when no log was asked for.
void AppendTestPageLog(const char* function, const std::vector<ScriptArg>& args);

}  // namespace wayfarer
