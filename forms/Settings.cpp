/*
 * Reads and writes three remembered strings in the user's INI file, opening the store anew for
 * each call, so no settings object is held between calls. A key that was never written reads as an
 * empty string.
 */
#include "forms/Settings.h"

#include <QSettings>

namespace {
const QString kTokenTableFile = QStringLiteral("tokens/table");
const QString kRecordingFolder = QStringLiteral("recordings/folder");
const QString kRemoteCommand = QStringLiteral("remote/command");

QSettings store()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("glintwatch"),
                     QStringLiteral("glintwatch"));
}
} // namespace

QString Settings::tokenTableFile()
{
    return store().value(kTokenTableFile).toString();
}

void Settings::setTokenTableFile(const QString &path)
{
    QSettings settings = store();
    // An empty path removes the key, and only when it is there, so forgetting a choice that was
    // never made changes nothing.
    if (path.isEmpty()) {
        if (settings.contains(kTokenTableFile))
            settings.remove(kTokenTableFile);
    } else {
        settings.setValue(kTokenTableFile, path);
    }
}

QString Settings::recordingFolder()
{
    return store().value(kRecordingFolder).toString();
}

// An empty folder is ignored rather than stored, so unlike the token table this choice can be
// replaced but not forgotten.
void Settings::setRecordingFolder(const QString &folder)
{
    QSettings settings = store();
    // Nothing written when nothing changed.
    if (!folder.isEmpty() && settings.value(kRecordingFolder).toString() != folder)
        settings.setValue(kRecordingFolder, folder);
}

QString Settings::remoteCommand()
{
    return store().value(kRemoteCommand).toString();
}

void Settings::setRemoteCommand(const QString &command)
{
    QSettings settings = store();
    if (!command.isEmpty() && settings.value(kRemoteCommand).toString() != command)
        settings.setValue(kRemoteCommand, command);
}
