// One argument of a page call, the currency between the controller and the
// hosts that carry its calls to a page or a console. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace wayfarer {

// One argument of a page call: a signed 32-bit number or a UTF-8 text.
struct ScriptArg {
    bool isText = false;
    int32_t number = 0;
    std::string text;

    ScriptArg(int32_t value) : number(value) {}  // NOLINT(google-explicit-constructor)
    ScriptArg(std::string value) : isText(true), text(std::move(value)) {}  // NOLINT
    ScriptArg(const char* value) : isText(true), text(value) {}  // NOLINT
};

}  // namespace wayfarer
