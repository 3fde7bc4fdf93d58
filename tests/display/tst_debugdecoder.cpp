#include "capture/DebugDecoder.h"
#include "display/DebugWindow.h"

#include "RecordingView.h"
#include "TokenTexts.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QtTest>

#include <memory>

class TestDebugDecoder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void definedTokens_data();
    void definedTokens();
    void undefinedTokens();
    void bytes_data();
    void bytes();
    void lineAcrossReadsCountedOnce();
    void countAboveOneReadIsCapped();
    void countBelowOneWritesNothing();

private:
    void decode(const QByteArray &read);

    std::unique_ptr<DebugWindow> m_window;
    std::unique_ptr<DebugDecoder> m_decoder;
    RecordingView m_view;
};

namespace {
const QString kUndefined = QString::fromLatin1(tokentexts::kUndefined);
const QString kEntry0 = QStringLiteral("Error - VR_Set = default case: 0x");

using DefinedToken = tokentexts::Defined;
using tokentexts::kDefined;
} // namespace

void TestDebugDecoder::init()
{
    m_window = std::make_unique<DebugWindow>();
    m_decoder = std::make_unique<DebugDecoder>(*m_window);
    m_decoder->InitDebugStrings();
    m_view.log.clear();
    m_window->setView(&m_view);
    m_view.log.clear();
}

void TestDebugDecoder::cleanup()
{
    // Whatever the decoder wrote, the window told its view exactly that.
    QCOMPARE(m_view.mirror, m_window->text());
    QVERIFY(m_view.removedOnlyPrefixes);
    QVERIFY(m_decoder->sDebugLine.isEmpty());
    m_window->setView(nullptr);
    m_decoder.reset();
    m_window.reset();
}

void TestDebugDecoder::decode(const QByteArray &read)
{
    m_decoder->DecodeDebugData(reinterpret_cast<const std::uint8_t *>(read.constData()),
                               std::int32_t(read.size()));
}

void TestDebugDecoder::definedTokens_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    for (const DefinedToken &token : kDefined) {
        QTest::addRow("0x%02X", 0x80 + token.index)
            << token.index << QString::fromLatin1(token.text) << int(token.length);
    }
}

void TestDebugDecoder::definedTokens()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, length);
    QCOMPARE(m_decoder->sDebugStrings[index], text);
    QCOMPARE(m_decoder->sDebugStrings[index].size(), length);

    // The token byte stands for exactly that text in a line.
    decode(QByteArray(1, char(0x80 + index)) + "\n");
    QCOMPARE(m_window->text(), text + QStringLiteral("\r\n"));
}

void TestDebugDecoder::undefinedTokens()
{
    QSet<int> defined;
    for (const DefinedToken &token : kDefined)
        defined.insert(token.index);
    QCOMPARE(defined.size(), 39);

    int undefined = 0;
    for (int index = 0; index < 128; ++index) {
        if (defined.contains(index))
            continue;
        QCOMPARE(m_decoder->sDebugStrings[index], kUndefined);
        ++undefined;
    }
    QCOMPARE(undefined, 89);
    QCOMPARE(kUndefined.size(), 30);
}

void TestDebugDecoder::bytes_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");

    auto hex = [](const char *bytes) { return QByteArray::fromHex(bytes); };
    const QString crlf = QStringLiteral("\r\n");

    QTest::newRow("41 42 0A 43: a line and the unfinished C")
        << QList{hex("41420A43")} << QStringList{"AB\r\n", "C"} << QStringLiteral("AB\r\nC") << 1;
    QTest::newRow("then 44 0A: the next read finishes CD")
        << QList{hex("41420A43"), hex("440A")} << QStringList{"AB\r\n", "C", "D\r\n"}
        << QStringLiteral("AB\r\nCD\r\n") << 2;
    QTest::newRow("58: X at once, without line end")
        << QList{hex("58")} << QStringList{"X"} << QStringLiteral("X") << 0;
    QTest::newRow("0A on an empty window: CR LF alone")
        << QList{hex("0A")} << QStringList{"\r\n"} << crlf << 1;
    QTest::newRow("0A after a complete line: an empty line")
        << QList{hex("410A"), hex("0A")} << QStringList{"A\r\n", "\r\n"} << QStringLiteral("A\r\n\r\n") << 2;
    QTest::newRow("0A after an unfinished line ends it")
        << QList{hex("58"), hex("0A")} << QStringList{"X", "\r\n"} << QStringLiteral("X\r\n") << 1;
    QTest::newRow("80 31 32 0A: entry 0 and the digits")
        << QList{hex("8031320A")} << QStringList{kEntry0 + "12\r\n"} << kEntry0 + "12\r\n" << 1;
    QTest::newRow("87 0A: the undefined text, trailing blank included")
        << QList{hex("870A")} << QStringList{kUndefined + crlf} << kUndefined + crlf << 1;
    QTest::newRow("41 DC DD 0A: tokens follow each other")
        << QList{hex("41DCDD0A")} << QStringList{"A nak timeout\r\n"} << QStringLiteral("A nak timeout\r\n") << 1;
    QTest::newRow("41 0D 0A: the line's own CR before the CR LF")
        << QList{hex("410D0A")} << QStringList{"A\r\r\n"} << QStringLiteral("A\r\r\n") << 1;
    QTest::newRow("7F 80 0A: DEL is a character, 80 the first token")
        << QList{hex("7F800A")} << QStringList{u'\x7F' + kEntry0 + crlf} << u'\x7F' + kEntry0 + crlf << 1;
    QTest::newRow("0A 41: line end first, then A unfinished")
        << QList{hex("0A41")} << QStringList{"\r\n", "A"} << QStringLiteral("\r\nA") << 1;
    QTest::newRow("41 42 0A: a read ending in 0A writes nothing after the line")
        << QList{hex("41420A")} << QStringList{"AB\r\n"} << QStringLiteral("AB\r\n") << 1;
    QTest::newRow("41 0A 0A 42: two line feeds in a row")
        << QList{hex("410A0A42")} << QStringList{"A\r\n", "\r\n", "B"} << QStringLiteral("A\r\n\r\nB") << 2;
    QTest::newRow("00 09 1B 0A: control characters pass unchanged")
        << QList{hex("00091B0A")} << QStringList{QStringView(u"\0\t\x1B\r\n", 5).toString()}
        << QStringView(u"\0\t\x1B\r\n", 5).toString() << 1;
    QTest::newRow("FF: the last entry, undefined, unfinished")
        << QList{hex("FF")} << QStringList{kUndefined} << kUndefined << 0;
    QTest::newRow("EF 31 2E 32 0A: a firmware version line")
        << QList{hex("EF312E320A")} << QStringList{"Vantorix Standard Firmware, version 1.2\r\n"}
        << QStringLiteral("Vantorix Standard Firmware, version 1.2\r\n") << 1;
}

void TestDebugDecoder::bytes()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, appends);
    QFETCH(QString, text);
    QFETCH(int, lines);

    for (const QByteArray &read : reads)
        decode(read);
    QCOMPARE(m_view.appends(), appends);
    QCOMPARE(m_window->text(), text);
    QCOMPARE(int(m_window->bDbgLines), lines);
}

void TestDebugDecoder::lineAcrossReadsCountedOnce()
{
    decode("VR_");
    decode(QByteArray::fromHex("A5"));
    decode("1");
    QCOMPARE(m_window->bDbgLines, std::uint8_t(0));
    decode(".0\nnext");
    QCOMPARE(m_view.appends(), (QStringList{"VR_", "VR_GetVersion: ", "1", ".0\r\n", "next"}));
    QCOMPARE(m_window->text(), QStringLiteral("VR_VR_GetVersion: 1.0\r\nnext"));
    QCOMPARE(m_window->bDbgLines, std::uint8_t(1));
}

void TestDebugDecoder::countAboveOneReadIsCapped()
{
    // The buffer holds 1025 bytes; a count beyond one read's 128 is taken as 128.
    QByteArray buffer(1025, 'a');
    buffer[130] = '\n';
    m_decoder->DecodeDebugData(reinterpret_cast<const std::uint8_t *>(buffer.constData()), 1025);
    QCOMPARE(m_window->text(), QString(DebugDecoder::kMaxBytesRead, u'a'));
    QCOMPARE(m_window->bDbgLines, std::uint8_t(0));
}

void TestDebugDecoder::countBelowOneWritesNothing()
{
    const QByteArray buffer("A\n");
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(buffer.constData());
    m_decoder->DecodeDebugData(bytes, 0);
    m_decoder->DecodeDebugData(bytes, -1);
    m_decoder->DecodeDebugData(nullptr, 2);
    QVERIFY(m_view.log.isEmpty());
    QVERIFY(m_window->text().isEmpty());
}

QTEST_MAIN(TestDebugDecoder)
#include "tst_debugdecoder.moc"
