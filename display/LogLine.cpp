/*
 * Turns times and raw lines into log and display text, leaving the formatting itself to LineFormat
 * and ControlPictures.
 */
#include "display/LogLine.h"

#include "display/ControlPictures.h"
#include "display/LineFormat.h"

std::string formatIsoTime(RecordTime time)
{
    return formatTimestamp(TimestampForm::Iso, LineTime{time, {}});
}

// Index 11 skips "2026-12-16T"; the 12 characters after it are "03:04:05.123".
std::string formatClockTime(RecordTime time)
{
    // "2026-12-16T03:04:05.123+01:00": the part after the T, before the offset.
    return formatIsoTime(time).substr(11, 12);
}

void appendShownLine(std::string &out, std::string_view line)
{
    appendControlPictures(out, line);
}

std::string shownLine(std::string_view line)
{
    return controlPictures(line);
}

std::string formatLogLine(RecordTime time, std::string_view line)
{
    std::string text = formatLine(line, TimestampForm::Iso, LineTime{time, {}});
    // One line feed at most is taken off; LogFile adds its own after each line.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}
