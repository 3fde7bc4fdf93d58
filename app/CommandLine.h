#pragma once

#include <QString>
#include <QStringList>

// The argument text of the command line: everything after the program's own
// name, as one string. The arguments are joined by single blanks, in order;
// nothing is trimmed, split or unquoted.
QString commandLineText(const QStringList &arguments);

// The recordings the command line names, as a file manager passes them: every
// argument an existing file that is a recording of ours, or none at all, and
// then the command line is the device name as it always was.
QStringList recordingArguments(const QStringList &arguments);
