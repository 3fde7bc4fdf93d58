/*
 * Turns canonical text into what the screen shows, one UTF-16 unit at a time. The text and its
 * length both rely on isLineEndAt(), so they agree on what a line end is.
 */
#include "forms/DebugDisplayText.h"

#include "display/ControlPictures.h"

namespace {
bool isLineEndAt(QStringView text, qsizetype i)
{
    // A CR that ends the text is not a line end yet.
    return text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
}
} // namespace

QChar debugDisplayChar(QChar c)
{
    // The rule of every face; a UTF-16 unit in, a UTF-16 unit out.
    return QChar(static_cast<char16_t>(shownCodePoint(c.unicode())));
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
    // Counts without building the text: A CR LF B is 4 units and gives 3.
    qsizetype length = canonical.size();
    for (qsizetype i = 0; i + 1 < canonical.size(); ++i) {
        if (isLineEndAt(canonical, i)) {
            --length;
            ++i;
        }
    }
    return length;
}
