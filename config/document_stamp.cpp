/*
 * Reads the document root's serial and expiry attributes and judges them against the highest
 * serial taken and the current time. ParseDocumentStamp reads the serial, then any expiry through
 * ParseExpiry, which checks the calendar date before UnixSeconds turns it into seconds.
 * JudgeFreshness reports Malformed first, then Rollback, then Expired.
 */
#include "config/document_stamp.h"

namespace wayfarer {

namespace {

// Nineteen nines, 9999999999999999999, stay below 2^64 (about 1.8e19), so ParseDocumentSerial's
// loop cannot wrap.
constexpr size_t kMaxSerialDigits = 19;  // below 2^64 whatever the digits

// Reads exactly `count` digits from `at`; on a short text or a non-digit it returns false, leaving
// `value` partly built.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

bool ParseExpiry(std::string_view text, DocumentStamp& stamp) {
    int year = 0;
    int month = 0;
    int day = 0;
    // The length check comes before text[4], and the month range before DaysInMonth, which indexes
    // its table with month - 1.
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day) || year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month)) {
        return false;
    }
    if (text.size() == 10) {
        // Valid through the day, so it stops at the next midnight: 2024-12-31 passes day 32, which
        // the day-linear formula turns into 2025-01-01 00:00.
        stamp.expiresAt = UnixSeconds(year, month, day + 1, 0, 0, 0);
        return true;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Only the 20-character form ending in Z is taken: no fractions, offsets or second 60.
    if (text.size() != 20 || text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second) || text[19] != 'Z' ||
        hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    stamp.expiresAt = UnixSeconds(year, month, day, hour, minute, second);
    return true;
}

}  // namespace

bool ParseDocumentSerial(std::string_view text, uint64_t& serial) {
    serial = 0;
    if (text.size() > kMaxSerialDigits) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        serial = serial * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

int64_t UnixSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 of a civil date, counted in 400-year eras that
    // begin on 1 March, so that the leap day ends its year.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // Rounds down for negative years, so each era starts on a multiple of 400.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // Counts from 1 March: March gives 0, January (month + 9 = 10) gives (1530 + 2) / 5 = 306.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 1970-01-01 gives era 4, yearOfEra 369, dayOfEra 135080; 4 * 146097 + 135080 - 719468 = 0.
    const int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
}

bool ParseDocumentStamp(std::string_view serial, std::string_view expires, DocumentStamp& stamp) {
    stamp = DocumentStamp{};
    if (!ParseDocumentSerial(serial, stamp.serial)) {
        return false;
    }
    if (expires.empty()) {
        return true;
    }
    stamp.expires = true;
    return ParseExpiry(expires, stamp);
}

Freshness JudgeFreshness(std::string_view serial, std::string_view expires, uint64_t highestSerial,
                         int64_t nowSeconds) {
    DocumentStamp stamp;
    if (!ParseDocumentStamp(serial, expires, stamp)) {
        return Freshness::Malformed;
    }
    // Checked before expiry, so a lower serial that has also expired reports Rollback.
    if (stamp.serial < highestSerial) {
        return Freshness::Rollback;
    }
    if (stamp.expires && nowSeconds >= stamp.expiresAt) {
        return Freshness::Expired;
    }
    return Freshness::Fresh;
}

const char* FreshnessReason(Freshness freshness) {
    switch (freshness) {
        case Freshness::Fresh: return "fresh";
        case Freshness::Rollback: return "older-serial";
        case Freshness::Expired: return "expired";
        case Freshness::Malformed: return "serial-or-expiry-malformed";
    }
    return "serial-or-expiry-malformed";
}

}  // namespace wayfarer
