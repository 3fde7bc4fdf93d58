#pragma once

#include "display/DebugWindowView.h"

#include <QStringList>

// A view that keeps its own copy of the window's text from the changes it is
// told, and logs each change: "+text" appended, "-text" cut from the front,
// "clear", "reset:text".
class RecordingView : public DebugWindowView {
public:
    void resetText(const QString &text) override
    {
        log << QStringLiteral("reset:") + text;
        mirror = text;
    }
    void appendText(QStringView text) override
    {
        log << u'+' + text.toString();
        mirror += text;
    }
    void removeFront(QStringView removed) override
    {
        log << u'-' + removed.toString();
        if (!mirror.startsWith(removed))
            removedOnlyPrefixes = false;
        mirror.remove(0, removed.size());
    }
    void clearText() override
    {
        log << QStringLiteral("clear");
        mirror.clear();
    }

    QStringList appends() const
    {
        QStringList result;
        for (const QString &entry : log) {
            if (entry.startsWith(u'+'))
                result << entry.mid(1);
        }
        return result;
    }

    QStringList log;
    QString mirror;
    bool removedOnlyPrefixes = true;
};
