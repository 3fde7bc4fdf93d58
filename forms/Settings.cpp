#include "forms/Settings.h"

#include <QSettings>

namespace {
const QString kTokenTableFile = QStringLiteral("tokens/table");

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
