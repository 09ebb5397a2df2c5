// How fresh a signed document is: its serial, which never goes back, and its
// optional expiry. A signature proves who wrote a document, not when: without
// these, whoever holds an old signed document (or stands between the program
// and the bank) could serve it again for ever. Portable.
#pragma once

#include <cstdint>
#include <string_view>

namespace wayfarer {

// The root's attributes, read:
//   serial   decimal digits, at most 19 (absent: 0). The bank raises it with
//            each document it publishes.
//   expires  "YYYY-MM-DD" (valid through that day, UTC) or
//            "YYYY-MM-DDTHH:MM:SSZ" (valid until that second, UTC); absent:
//            never.
struct DocumentStamp {
    uint64_t serial = 0;
    bool expires = false;
    int64_t expiresAt = 0;  // seconds since 1970-01-01 UTC at which it stops counting
};

// A serial as written: decimal digits, at most 19; empty is 0. False for
// anything else.
bool ParseDocumentSerial(std::string_view text, uint64_t& serial);

// False, and nothing usable in `stamp`, when either attribute is written
// otherwise: a document the program cannot date is not taken.
bool ParseDocumentStamp(std::string_view serial, std::string_view expires, DocumentStamp& stamp);

enum class Freshness {
    Fresh,      // at least the highest serial taken here, and not expired
    Rollback,   // a lower serial than one this computer has taken
    Expired,    // past its expiry
    Malformed,  // a serial or expiry that does not read
};

// An equal serial is fresh: the same document is fetched at every start.
Freshness JudgeFreshness(std::string_view serial, std::string_view expires, uint64_t highestSerial,
                         int64_t nowSeconds);

// A short reason in English for the console's JSON ("rollback", ...).
const char* FreshnessReason(Freshness freshness);

// Seconds since 1970-01-01 UTC of a civil date and time (proleptic
// Gregorian); no range checks.
int64_t UnixSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace wayfarer
