#pragma once

#include <QString>

// What the user chose in the desktop program, remembered across runs in
// glintwatch/glintwatch.ini under the user's configuration folder (beside
// the highlight rules). Only a choice writes a key: with nothing chosen the
// file is never made.
namespace Settings {
// The token table file chosen; empty for the built-in table.
QString tokenTableFile();
// Remembers this file; an empty path forgets the choice (the built-in
// table), removing the key.
void setTokenTableFile(const QString &path);
// The folder of the recording opened last; empty until one was opened.
QString recordingFolder();
void setRecordingFolder(const QString &folder);
// The command last chosen in Watch Remote Board; empty until one was.
QString remoteCommand();
void setRemoteCommand(const QString &command);
} // namespace Settings
