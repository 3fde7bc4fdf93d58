#pragma once

#include <QString>
#include <QStringView>

// How the debug window's canonical text looks on screen: each CR LF is a line
// break ('\n'); every other character is shown by the rule of every face
// (shownCodePoint): below 0x20 (NUL, a lone CR, a lone LF, tab ...) and DEL
// as their Unicode control pictures (U+2400 + code, U+2421 for DEL), C1
// controls and the characters the text widget would take as a break of its
// own as U+FFFD, so that none of them vanishes or reads as something else.
// Every character but the CR of a CR LF keeps exactly one place on screen.
QString debugDisplayText(QStringView canonical);

// The number of characters debugDisplayText() makes of this text.
qsizetype debugDisplayLength(QStringView canonical);

// The control picture for one character, or the character itself.
QChar debugDisplayChar(QChar c);
