/*
 * Sorts the argument list, less the program's own name, into one text or a list of recordings,
 * where a single path that fails a check discards the whole list.
 */
#include "app/CommandLine.h"

#include "record/RecordSource.h"

#include <QFile>
#include <QFileInfo>

QString commandLineText(const QStringList &arguments)
{
    return arguments.mid(1).join(QLatin1Char(' '));
}

QStringList recordingArguments(const QStringList &arguments)
{
    const QStringList named = arguments.mid(1);
    if (named.isEmpty())
        return {};
    for (const QString &path : named) {
        // Only a regular file is opened: a FIFO of that name would wait.
        if (!QFileInfo(path).isFile())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A file shorter than the probe yields fewer bytes, so the check gets the size actually
        // read.
        const QByteArray head = file.read(static_cast<qint64>(kRecordingProbeBytes));
        if (!looksLikeRecording({reinterpret_cast<const std::uint8_t *>(head.constData()),
                                 static_cast<std::size_t>(head.size())}))
            return {};
    }
    return named;
}
