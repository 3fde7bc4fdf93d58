#include "display/LineFormat.h"

#include "display/ControlPictures.h"

#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Whole seconds and milliseconds of a count of milliseconds, rounded down
// (also before 1970).
struct Split {
    long long seconds;
    int millis;
};

Split split(long long ms)
{
    long long seconds = ms / 1000;
    long long rest = ms % 1000;
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    return {seconds, static_cast<int>(rest)};
}

long long wallMillis(const LineTime &time)
{
    return std::chrono::floor<milliseconds>(time.wall.time_since_epoch()).count();
}

// Local broken-down time and its offset from UTC in seconds.
bool localTime(std::time_t t, std::tm *tm, long *offset)
{
#if defined(_WIN32)
    // The time zone set in Windows, with its daylight saving rules, not the
    // C runtime's: that one follows a TZ variable when one is set, and takes
    // a name it cannot read (TZ=Europe/Berlin) for UTC.
    constexpr long long kUnixEpochIn100ns = 116444736000000000LL; // 1970-01-01 as a FILETIME
    constexpr long long kTicksPerSecond = 10000000LL;
    const long long ticks = static_cast<long long>(t) * kTicksPerSecond + kUnixEpochIn100ns;
    if (ticks < 0)
        return false;
    FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME localFile{};
    if (!FileTimeToSystemTime(&utcFile, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)
        || !SystemTimeToFileTime(&local, &localFile))
        return false;
    const long long localTicks = static_cast<long long>((static_cast<unsigned long long>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime);
    *offset = static_cast<long>((localTicks - ticks) / kTicksPerSecond);
    *tm = std::tm{};
    tm->tm_year = local.wYear - 1900;
    tm->tm_mon = local.wMonth - 1;
    tm->tm_mday = local.wDay;
    tm->tm_hour = local.wHour;
    tm->tm_min = local.wMinute;
    tm->tm_sec = local.wSecond;
    tm->tm_wday = local.wDayOfWeek;
    return true;
#else
    if (localtime_r(&t, tm) == nullptr)
        return false;
    *offset = tm->tm_gmtoff;
    return true;
#endif
}

// The broken-down time of one second and its offset, local or fixed. A
// replay shows many lines a second at a fixed offset: the last second's
// answer is kept there. The local time is asked each time, so that a change
// of the time zone shows at once.
bool brokenDown(long long seconds, const std::optional<long> &fixedOffset, std::tm *tm, long *offset)
{
    if (!fixedOffset)
        return localTime(static_cast<std::time_t>(seconds), tm, offset);
    struct Last {
        long long seconds = 0;
        long offset = 0;
        std::tm tm{};
        bool valid = false;
    };
    thread_local Last last;
    if (!last.valid || last.seconds != seconds || last.offset != *fixedOffset) {
        const std::time_t shifted = static_cast<std::time_t>(seconds + *fixedOffset);
        std::tm broken{};
#if defined(_WIN32)
        if (gmtime_s(&broken, &shifted) != 0)
            return false;
#else
        if (gmtime_r(&shifted, &broken) == nullptr)
            return false;
#endif
        last = Last{seconds, *fixedOffset, broken, true};
    }
    *tm = last.tm;
    *offset = last.offset;
    return true;
}

// The digits of value, at least width of them, appended.
void appendDigits(std::string &out, long value, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        out += digits[--n];
}

// 2026-12-16T03:04:05.123+01:00, written digit by digit: lines come fast.
void appendIsoStamp(std::string &out, const LineTime &time)
{
    const Split s = split(wallMillis(time));
    std::tm tm{};
    long offset = 0;
    if (!brokenDown(s.seconds, time.utcOffsetSeconds, &tm, &offset)) {
        out += "0000-00-00T00:00:00.000+00:00";
        return;
    }
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    appendDigits(out, tm.tm_year + 1900L, 4);
    out += '-';
    appendDigits(out, tm.tm_mon + 1L, 2);
    out += '-';
    appendDigits(out, tm.tm_mday, 2);
    out += 'T';
    appendDigits(out, tm.tm_hour, 2);
    out += ':';
    appendDigits(out, tm.tm_min, 2);
    out += ':';
    appendDigits(out, tm.tm_sec, 2);
    out += '.';
    appendDigits(out, s.millis, 3);
    out += offset < 0 ? '-' : '+';
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
}

std::string isoStamp(const LineTime &time)
{
    std::string out;
    appendIsoStamp(out, time);
    return out;
}

std::string secondsStamp(long long ms)
{
    // Before 1970 the sign goes in front of the whole number: -0.001, not -1.999.
    const bool negative = ms < 0;
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(ms) : static_cast<unsigned long long>(ms);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%llu.%03llu", negative ? "-" : "", magnitude / 1000, magnitude % 1000);
    return buffer;
}

} // namespace

long utcOffsetSecondsAt(std::chrono::system_clock::time_point time)
{
    std::tm tm{};
    long offset = 0;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return localTime(static_cast<std::time_t>(seconds), &tm, &offset) ? offset : 0;
}

std::optional<TimestampForm> timestampFormNamed(std::string_view name)
{
    if (name == "iso")
        return TimestampForm::Iso;
    if (name == "elapsed")
        return TimestampForm::Elapsed;
    if (name == "unix")
        return TimestampForm::Unix;
    if (name == "delta")
        return TimestampForm::Delta;
    return std::nullopt;
}

void appendTimestamp(std::string &out, TimestampForm form, const LineTime &time, std::chrono::steady_clock::duration previous)
{
    if (form == TimestampForm::Iso)
        appendIsoStamp(out, time);
    else
        out += formatTimestamp(form, time, previous);
}

std::string formatTimestamp(TimestampForm form, const LineTime &time, std::chrono::steady_clock::duration previous)
{
    switch (form) {
    case TimestampForm::Delta: {
        const long long ms = duration_cast<milliseconds>(time.sinceStart).count()
            - duration_cast<milliseconds>(previous).count();
        return "+" + secondsStamp(ms < 0 ? 0 : ms);
    }
    case TimestampForm::Iso:
        return isoStamp(time);
    case TimestampForm::Elapsed: {
        const long long ms = duration_cast<milliseconds>(time.sinceStart).count();
        return secondsStamp(ms < 0 ? 0 : ms);
    }
    case TimestampForm::Unix:
        return secondsStamp(wallMillis(time));
    case TimestampForm::None:
        break;
    }
    return {};
}

void appendFormattedLine(std::string &out, std::string_view line, TimestampForm form, const LineTime &time)
{
    if (form != TimestampForm::None) {
        appendTimestamp(out, form, time);
        out += ' ';
    }
    appendControlPictures(out, line);
    out += '\n';
}

std::string formatLine(std::string_view line, TimestampForm form, const LineTime &time)
{
    std::string out;
    appendFormattedLine(out, line, form, time);
    return out;
}
