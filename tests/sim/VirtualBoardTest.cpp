/*
 * Shared set-up and helpers for tests that work a simulated board through m_binding, with the
 * board's state mapped from a file in m_dir. The path is set up once, in the environment too, and
 * the command-line tool gets the same file, so both look at one state. Before each test the board
 * is reset and its clock made manual; after each, no error line and no open handle may be left.
 * The helpers open a device, read its debug bytes, run the tool and write recordings.
 */
#include "VirtualBoardTest.h"

void VirtualBoardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_statePath = m_dir.filePath(QStringLiteral("board.state"));
    qputenv("VANTORIX_SIM_STATE", QFile::encodeName(m_statePath));
    std::string error;
    m_state = vsim::mapState(m_statePath.toStdString(), &error);
    QVERIFY2(m_state != nullptr, error.c_str());
    // Error lines gather here for cleanup(), so a test that provokes one has to clear m_errors
    // before it ends.
    m_binding.setErrorSink([this](const std::string &line) { m_errors << QString::fromStdString(line); });
}

void VirtualBoardTest::init()
{
    vsim::resetBoard(*m_state);
    vsim::setManualClock(*m_state, true);
}

void VirtualBoardTest::cleanup()
{
    QVERIFY(m_errors.isEmpty());
    // No test leaves a handle open.
    QCOMPARE(m_state->stats.openNow.load(), 0);
}

std::int32_t VirtualBoardTest::open(const char *name, std::uint8_t instance)
{
    QByteArray buffer(name);
    return m_binding.OpenDeviceInstance(buffer.data(), instance);
}

QByteArray VirtualBoardTest::drain(std::int32_t handle, Capture *capture, int *largestRead)
{
    QByteArray all;
    std::array<std::uint8_t, 1025> buffer{};
    // The bound ends the loop even if the data never runs out.
    for (int i = 0; i < 100000; ++i) {
        const std::int32_t n = m_binding.ReadDebugBuffer(buffer.data(), handle, 128);
        // Zero and negative counts both end the reading, so the caller cannot tell an error from
        // an empty buffer.
        if (n <= 0)
            break;
        if (largestRead != nullptr)
            *largestRead = std::max(*largestRead, n);
        all.append(reinterpret_cast<const char *>(buffer.data()), n);
        if (capture != nullptr)
            capture->decoder.DecodeDebugData(buffer.data(), n);
    }
    return all;
}

int VirtualBoardTest::runTool(const QStringList &args, QString *output)
{
    QProcess tool;
    tool.start(QStringLiteral(SIM_TOOL), QStringList{QStringLiteral("--state"), m_statePath} + args);
    // A tool that does not start or takes over 30 seconds gives -1, as a crash does below; output
    // is then left as it was.
    if (!tool.waitForFinished(30000))
        return -1;
    if (output != nullptr)
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

QStringList VirtualBoardTest::status()
{
    QString output;
    if (runTool({QStringLiteral("status")}, &output) != 0)
        return {};
    return output.split(QLatin1Char('\n'));
}

// Returns an empty string if the file cannot be opened or closed properly. Times are given in
// milliseconds and written in microseconds: 3 becomes 3000.
QString VirtualBoardTest::writeRecording(const QString &name, const QList<QPair<int, QByteArray>> &reads)
{
    const QString path = m_dir.filePath(name);
    QFile::remove(path);
    RecordingWriter writer;
    std::string error;
    if (!writer.openFile(path.toStdString(), &error))
        return {};
    RecordingSession session;
    session.deviceName = "Vantorix";
    session.serial = "VT012345";
    writer.beginSession(session);
    for (const auto &[ms, bytes] : reads)
        writer.writeRead(static_cast<RecordTimeUs>(ms) * 1000,
                         {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
    return writer.close() ? path : QString();
}

QRegularExpression VirtualBoardTest::firmwareLinePattern()
{
    const QStringList forms = {
        QStringLiteral("VR_SetProperty: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_GetProperty: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetWriteIoPorts: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_GetReadIoPorts: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetIoConfig: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetWriteI2C: I2C_TRANS_8ADR 0x[0-9A-F]{2} no error"),
        QStringLiteral("VR_GetReadI2C: I2C_TRANS_8ADR 0x[0-9A-F]{2} nak"),
        QStringLiteral("VR_GetReadI2C: I2C_TRANS_16ADR 0xA0 timeout"),
        QStringLiteral("I2C_TRANS_NOADR 0x[0-9A-F]{2} busy"),
        QStringLiteral("Eeprom Nak Polling Success, Count = 0x[0-9A-F]{2}"),
        QStringLiteral("Eeprom Nak Polling Failure, Count = 0x[0-9A-F]{2}"),
        QStringLiteral("VR_GetVersion: 1\\.4\\.2"),
        QStringLiteral("VR_GetSerialId: VT012345"),
        QStringLiteral("Error - VR_Set = default case: 0x[0-9A-F]{2}"),
        QStringLiteral("Error - VR_Get = default case: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetWriteFastXfer: 0x40 Unexpected byte count, expected 0x[0-9A-F]{2}"),
    };
    // The brackets make both anchors hold for every form, so a line must match one of them whole.
    return QRegularExpression(QStringLiteral("^(") + forms.join(QLatin1Char('|')) + QStringLiteral(")$"));
}
