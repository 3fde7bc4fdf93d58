#include "display/LogLine.h"

#include <cstdio>
#include <ctime>

namespace {

struct LocalTime {
    std::tm fields{};
    long offsetSeconds = 0;
    int milliseconds = 0;
};

LocalTime localTime(LineTime time)
{
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    if (millis < 0) {
        // Before 1970: the millisecond part counts forward from the second below.
        seconds -= std::chrono::seconds(1);
        millis += 1000;
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    LocalTime local;
    local.milliseconds = static_cast<int>(millis);
#if defined(_WIN32)
    localtime_s(&local.fields, &t);
    std::tm copy = local.fields;
    local.offsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
#else
    localtime_r(&t, &local.fields);
    local.offsetSeconds = local.fields.tm_gmtoff;
#endif
    return local;
}

} // namespace

std::string formatIsoTime(LineTime time)
{
    const LocalTime local = localTime(time);
    const std::tm &f = local.fields;
    const long offset = local.offsetSeconds < 0 ? -local.offsetSeconds : local.offsetSeconds;
    const int offsetHours = static_cast<int>(offset / 3600 % 100);
    const int offsetMinutes = static_cast<int>(offset % 3600 / 60);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                  f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, local.milliseconds, local.offsetSeconds < 0 ? '-' : '+',
                  offsetHours, offsetMinutes);
    return text;
}

std::string formatClockTime(LineTime time)
{
    const LocalTime local = localTime(time);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.fields.tm_hour, local.fields.tm_min,
                  local.fields.tm_sec, local.milliseconds);
    return text;
}

void appendShownLine(std::string &out, std::string_view line)
{
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            // U+2400 + code in UTF-8: E2 90 80+code.
            out += '\xE2';
            out += '\x90';
            out += static_cast<char>(0x80 + byte);
        } else if (byte == 0x7F) {
            out += "\xE2\x90\xA1";
        } else {
            out += c;
        }
    }
}

std::string shownLine(std::string_view line)
{
    std::string shown;
    shown.reserve(line.size());
    appendShownLine(shown, line);
    return shown;
}

std::string formatLogLine(LineTime time, std::string_view line)
{
    std::string out = formatIsoTime(time);
    out.reserve(out.size() + 1 + line.size());
    out += ' ';
    appendShownLine(out, line);
    return out;
}
