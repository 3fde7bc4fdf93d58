#pragma once

#include "WindowMessages.h"
#include "capture/DebugDecoder.h"
#include "device/DeviceHandle.h"
#include "device/VantorixBinding.h"
#include "display/DebugWindow.h"
#include "record/RecordingWriter.h"
#include "sim/Firmware.h"
#include "sim/SimCommands.h"
#include "sim/SimState.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The window's text (bytes; the board's output is ASCII) for comparing.
inline QString textOf(const DebugWindow &window)
{
    return QString::fromStdString(window.text());
}

// The virtual board as Glintwatch meets it: through the production binding,
// which finds libVantorix.so in the build's lib folder, with the board
// changed through the state file that the control tool uses too. Each part of
// the board has its test program (tst_virtualboard_*.cpp) on this fixture: a
// fresh board before every test, and no test may leave a handle open or an
// error unreported.

class VirtualBoardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    struct Capture {
        DebugWindow window;
        DebugDecoder decoder{window};
        Capture() { decoder.InitDebugStrings(); }
        QStringList lines() const
        {
            QStringList all = textOf(window).split(QStringLiteral("\r\n"));
            all.removeLast(); // the unfinished rest
            return all;
        }
    };

    std::int32_t open(const char *name = "Vantorix", std::uint8_t instance = 0);
    void close(std::int32_t handle) { QCOMPARE(m_binding.CloseDeviceInstance(handle), std::uint16_t(1)); }
    // Reads until the board has nothing more, as the poll cycle would.
    QByteArray drain(std::int32_t handle, Capture *capture = nullptr, int *largestRead = nullptr);
    int runTool(const QStringList &args, QString *output = nullptr);
    QStringList status();
    // A recording of one session with these reads (ms since its start).
    QString writeRecording(const QString &name, const QList<QPair<int, QByteArray>> &reads);
    static QRegularExpression firmwareLinePattern();

    QTemporaryDir m_dir;
    QString m_statePath;
    vsim::State *m_state = nullptr;
    VantorixBinding m_binding;
    QStringList m_errors;
};
