#pragma once

#include <QString>
#include <QStringList>

// The argument text of the command line: everything after the program's own
// name, as one string. The arguments are joined by single blanks, in order;
// nothing is trimmed, split or unquoted.
QString commandLineText(const QStringList &arguments);
