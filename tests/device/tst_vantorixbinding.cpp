#include "device/VantorixBinding.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <array>

// The run-time binding against small stand-in libraries: where it looks,
// what it answers when a library or a function is missing, and how it keeps
// a library's oversized counts within the caller's room.
class TestVantorixBinding : public QObject {
    Q_OBJECT

private slots:
    void defaultSearch();
    void boundAtFirstCall();
    void missingLibrary();
    void missingLibraryWithoutSink();
    void missingFunction();
    void neverTheCurrentDirectory_data();
    void neverTheCurrentDirectory();
    void loaderPathComesFirst();
    void deviceCountLimited_data();
    void deviceCountLimited();
    void readCountLimited_data();
    void readCountLimited();

private:
    static QString libs() { return QStringLiteral(TEST_LIBRARY_DIR); }
    struct Sink {
        QStringList lines;
        void attach(VantorixBinding &binding)
        {
            binding.setErrorSink([this](const QString &line) { lines << line; });
        }
    };
    // Every call once; returns the results as text for comparison.
    static QString callAll(VantorixBinding &binding)
    {
        std::array<DeviceInfo, kMaxDeviceRecords> records{};
        char name[] = "7";
        std::array<std::uint8_t, 1025> buffer{};
        const int count = binding.GetDeviceInfo(name, records.data());
        const int handle = binding.OpenDeviceInstance(name, 0);
        const int closed = binding.CloseDeviceInstance(5);
        const int present = binding.DetectDevice(5);
        const int read = binding.ReadDebugBuffer(buffer.data(), 5, 128);
        binding.SetProperty(5, 10, 0x88);
        return QStringLiteral("%1 %2 %3 %4 %5").arg(count).arg(handle).arg(closed).arg(present).arg(read < 0 ? -1 : read);
    }
};

void TestVantorixBinding::defaultSearch()
{
    QCOMPARE(VantorixBinding::defaultLibraryName(), QStringLiteral("libVantorix.so"));
    const QString dir = QCoreApplication::applicationDirPath();
    QCOMPARE(VantorixBinding::defaultOwnDirs(), (QStringList{dir + QStringLiteral("/../lib"), dir}));
    QVERIFY(QDir::isAbsolutePath(dir));
}

void TestVantorixBinding::boundAtFirstCall()
{
    VantorixBinding binding(QStringLiteral("libVantorixFull.so"), {libs()});
    QVERIFY(binding.libraryPath().isEmpty());
    QCOMPARE(binding.DetectDevice(1), std::uint16_t(1));
    QCOMPARE(binding.libraryPath(), libs() + QStringLiteral("/libVantorixFull.so"));
}

void TestVantorixBinding::missingLibrary()
{
    VantorixBinding binding(QStringLiteral("libVantorixAbsent.so"), {libs()});
    Sink sink;
    sink.attach(binding);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(callAll(binding), QStringLiteral("0 -1 0 0 -1"));
    QCOMPARE(sink.lines.size(), 1);
    // The line names the library and every place it was looked for.
    QVERIFY2(sink.lines[0].contains(QStringLiteral("libVantorixAbsent.so")), qPrintable(sink.lines[0]));
    QVERIFY2(sink.lines[0].contains(libs() + QStringLiteral("/libVantorixAbsent.so")), qPrintable(sink.lines[0]));
    QVERIFY(binding.libraryPath().isEmpty());
}

void TestVantorixBinding::missingLibraryWithoutSink()
{
    VantorixBinding binding(QStringLiteral("libVantorixAbsent.so"), {});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("libVantorixAbsent\\.so")));
    QCOMPARE(binding.DetectDevice(1), std::uint16_t(0));
    QCOMPARE(binding.DetectDevice(1), std::uint16_t(0));
}

void TestVantorixBinding::missingFunction()
{
    VantorixBinding binding(QStringLiteral("libVantorixPartial.so"), {QStringLiteral("/nonexistent"), libs()});
    Sink sink;
    sink.attach(binding);
    std::array<std::uint8_t, 1025> buffer{};
    for (int i = 0; i < 3; ++i)
        QVERIFY(binding.ReadDebugBuffer(buffer.data(), 5, 128) < 0);
    QCOMPARE(sink.lines.size(), 1);
    QVERIFY2(sink.lines[0].contains(QStringLiteral("VTRX_ReadDebugBuffer")), qPrintable(sink.lines[0]));
    QVERIFY2(sink.lines[0].contains(QStringLiteral("libVantorixPartial.so")), qPrintable(sink.lines[0]));

    for (int i = 0; i < 3; ++i)
        binding.SetProperty(5, 10, 0x88);
    QCOMPARE(sink.lines.size(), 2);
    QVERIFY2(sink.lines[1].contains(QStringLiteral("VTRX_SetProperty")), qPrintable(sink.lines[1]));

    // The functions that are there work, and say nothing.
    QCOMPARE(callAll(binding), QStringLiteral("7 1000 1 1 -1"));
    QCOMPARE(sink.lines.size(), 2);
    QCOMPARE(binding.libraryPath(), libs() + QStringLiteral("/libVantorixPartial.so"));
}

void TestVantorixBinding::neverTheCurrentDirectory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<bool>("loads");

    const QString here = QStringLiteral("libVantorixHere.so");
    QTest::newRow("bare name") << here << QStringList() << false;
    QTest::newRow("dot-slash name") << QStringLiteral("./") + here << QStringList() << false;
    QTest::newRow("relative folder name") << QStringLiteral("sub/") + here << QStringList() << false;
    QTest::newRow("dot folder") << here << QStringList{QStringLiteral(".")} << false;
    QTest::newRow("empty folder") << here << QStringList{QString()} << false;
    QTest::newRow("relative folder") << here << QStringList{QStringLiteral("sub")} << false;
    // The same file is found through an absolute folder (loaded last: a
    // loaded library would answer to its name from then on).
    QTest::newRow("absolute folder") << here << QStringList{QStringLiteral("<cwd>")} << true;
}

void TestVantorixBinding::neverTheCurrentDirectory()
{
    QFETCH(QString, name);
    QFETCH(QStringList, dirs);
    QFETCH(bool, loads);

    QTemporaryDir cwd;
    QVERIFY(cwd.isValid());
    QVERIFY(QDir(cwd.path()).mkdir(QStringLiteral("sub")));
    for (const QString &copy : {QStringLiteral("/libVantorixHere.so"), QStringLiteral("/sub/libVantorixHere.so")})
        QVERIFY(QFile::copy(libs() + QStringLiteral("/libVantorixFull.so"), cwd.path() + copy));
    dirs.replaceInStrings(QStringLiteral("<cwd>"), cwd.path());

    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    VantorixBinding binding(name, dirs);
    Sink sink;
    sink.attach(binding);
    const std::uint16_t present = binding.DetectDevice(1);
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(present, std::uint16_t(loads ? 1 : 0));
    QCOMPARE(sink.lines.size(), loads ? 0 : 1);
    QCOMPARE(binding.libraryPath(), loads ? cwd.path() + QStringLiteral("/libVantorixHere.so") : QString());
}

void TestVantorixBinding::loaderPathComesFirst()
{
    // Both folders hold a libVantorixPick.so; only the second lacks functions.
    if (!qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':')).contains(libs() + QStringLiteral("/first")))
        QSKIP("needs LD_LIBRARY_PATH=<libs>/first, as ctest sets it");
    VantorixBinding binding(QStringLiteral("libVantorixPick.so"), {libs() + QStringLiteral("/second")});
    Sink sink;
    sink.attach(binding);
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(binding.ReadDebugBuffer(buffer.data(), 3, 128), 3);
    QCOMPARE(binding.libraryPath(), libs() + QStringLiteral("/first/libVantorixPick.so"));
    QVERIFY(sink.lines.isEmpty());
}

void TestVantorixBinding::deviceCountLimited_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("expected");
    for (int n : {0, 1, 127, 128, 129, 200, 255})
        QTest::addRow("%d devices", n) << n << std::min(n, kMaxDeviceRecords);
}

void TestVantorixBinding::deviceCountLimited()
{
    QFETCH(int, reported);
    QFETCH(int, expected);

    VantorixBinding binding(QStringLiteral("libVantorixFull.so"), {libs()});
    // The caller's 128 records, then two guard records that must stay untouched.
    std::array<DeviceInfo, kMaxDeviceRecords + 2> records{};
    for (DeviceInfo &record : records)
        record.bInstance = 0xEE;
    const QByteArray name = QByteArray::number(reported);
    QCOMPARE(int(binding.GetDeviceInfo(name.constData(), records.data())), expected);
    for (int i = 0; i < expected; ++i)
        QCOMPARE(int(records[static_cast<std::size_t>(i)].bInstance), i);
    QCOMPARE(records[kMaxDeviceRecords].bInstance, std::uint8_t(0xEE));
    QCOMPARE(records[kMaxDeviceRecords + 1].bInstance, std::uint8_t(0xEE));
    if (expected > 0) {
        // Nine serial bytes and no terminator: read within the record.
        const std::string_view serial = serialIdBytes(records[0]);
        QCOMPARE(QByteArray(serial.data(), static_cast<qsizetype>(serial.size())), QByteArray("SERIAL-90"));
    }
}

void TestVantorixBinding::readCountLimited_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << 0 << 128 << 0;
    QTest::newRow("some") << 5 << 128 << 5;
    QTest::newRow("all asked") << 128 << 128 << 128;
    QTest::newRow("one more than asked") << 129 << 128 << 128;
    QTest::newRow("far more than asked") << 100000 << 128 << 128;
    QTest::newRow("smaller maximum") << 10 << 8 << 8;
    QTest::newRow("error") << -7 << 128 << -7;
}

void TestVantorixBinding::readCountLimited()
{
    QFETCH(int, reported);
    QFETCH(int, maxCount);
    QFETCH(int, expected);

    VantorixBinding binding(QStringLiteral("libVantorixFull.so"), {libs()});
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(binding.ReadDebugBuffer(buffer.data(), reported, maxCount), expected);
}

QTEST_MAIN(TestVantorixBinding)
#include "tst_vantorixbinding.moc"
