#include "forms/Settings.h"

#include <QSettings>

namespace {
const QString kTokenTableFile = QStringLiteral("tokens/table");
const QString kRecordingFolder = QStringLiteral("recordings/folder");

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

void Settings::setRecordingFolder(const QString &folder)
{
    QSettings settings = store();
    // Nothing written when nothing changed.
    if (!folder.isEmpty() && settings.value(kRecordingFolder).toString() != folder)
        settings.setValue(kRecordingFolder, folder);
}
