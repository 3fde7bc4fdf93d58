#include "forms/DebugDisplayText.h"

namespace {
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
constexpr char16_t kReplacement = 0xFFFD;

bool isLineEndAt(QStringView text, qsizetype i)
{
    return text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
}
} // namespace

QChar debugDisplayChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20)
        return QChar(char16_t(kControlPictures + u));
    if (u == 0x7F)
        return QChar(kDeletePicture);
    // The text widget would take these as a line or frame break of its own.
    if (u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1)
        return QChar(kReplacement);
    return c;
}

QString debugDisplayText(QStringView canonical)
{
    QString shown;
    shown.reserve(canonical.size());
    for (qsizetype i = 0; i < canonical.size(); ++i) {
        if (isLineEndAt(canonical, i)) {
            shown += u'\n';
            ++i;
        } else {
            shown += debugDisplayChar(canonical[i]);
        }
    }
    return shown;
}

qsizetype debugDisplayLength(QStringView canonical)
{
    qsizetype length = canonical.size();
    for (qsizetype i = 0; i + 1 < canonical.size(); ++i) {
        if (isLineEndAt(canonical, i)) {
            --length;
            ++i;
        }
    }
    return length;
}
