// GLib's headers use the word "signals"; they come before any Qt header.
#include <umockdev.h>

#include <QTimer> // MainFixture stops the poll timer

#include "MainFixture.h"

#include <QtTest>

#include <memory>

namespace {

const QString kAdded = QStringLiteral("Plug and Play Event Detected - a device was added to system\r\n");
const QString kRemoved = QStringLiteral("Plug and Play Event Detected - a device was removed from system\r\n");

enum class Noise { Bind, Unbind, Change, InterfaceAdded, InterfaceRemoved, OtherSubsystem };

} // namespace

Q_DECLARE_METATYPE(Noise)

// Real uevents from umockdev's mock netlink into the real udev monitor, up to
// the debug window. Runs under umockdev-wrapper.
class TestUdevSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void usbDeviceAddedAndRemoved();
    void otherUeventsAreIgnored_data();
    void otherUeventsAreIgnored();

private:
    QString addUsbDevice(const char *name);

    UMockdevTestbed *m_testbed = nullptr;
    std::unique_ptr<MainFixture> m_f;
};

void TestUdevSource::initTestCase()
{
    // Before any monitor exists, so that the monitor lands in the mock. The
    // mock only answers once a testbed exists, and the answer is kept, so
    // the question comes after.
    m_testbed = umockdev_testbed_new();
    QVERIFY(m_testbed);
    if (!umockdev_in_mock_environment())
        QSKIP("needs umockdev-wrapper");
}

void TestUdevSource::cleanupTestCase()
{
    if (m_testbed)
        g_object_unref(m_testbed);
}

void TestUdevSource::init()
{
    m_f = std::make_unique<MainFixture>();
    QVERIFY(!m_f->pnp.bPnPEvent);
}

void TestUdevSource::cleanup()
{
    m_f.reset();
    umockdev_testbed_clear(m_testbed);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Adds a whole USB device and sends its "add".
QString TestUdevSource::addUsbDevice(const char *name)
{
    gchar *path = umockdev_testbed_add_device(m_testbed, "usb", name, nullptr,
                                              "idVendor", "1234", "idProduct", "abcd", nullptr,
                                              "DEVTYPE", "usb_device", nullptr);
    const QString sysPath = QString::fromUtf8(path);
    g_free(path);
    return sysPath;
}

void TestUdevSource::usbDeviceAddedAndRemoved()
{
    const QString sysPath = addUsbDevice("1-4");
    QVERIFY(!sysPath.isEmpty());
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kAdded);
    QVERIFY(m_f->pnp.bPnPEvent);

    m_f->pnp.bPnPEvent = false;
    umockdev_testbed_uevent(m_testbed, sysPath.toUtf8().constData(), "remove");
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kAdded + kRemoved);
    QVERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(qLog(m_f->fake), QStringList());
}

void TestUdevSource::otherUeventsAreIgnored_data()
{
    QTest::addColumn<Noise>("noise");
    QTest::newRow("bind") << Noise::Bind;
    QTest::newRow("unbind") << Noise::Unbind;
    QTest::newRow("change") << Noise::Change;
    QTest::newRow("interface added") << Noise::InterfaceAdded;
    QTest::newRow("interface removed") << Noise::InterfaceRemoved;
    QTest::newRow("other subsystem") << Noise::OtherSubsystem;
}

void TestUdevSource::otherUeventsAreIgnored()
{
    QFETCH(Noise, noise);
    const QString device = addUsbDevice("2-1");
    const QByteArray devicePath = device.toUtf8();
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kAdded);
    m_f->pnp.bPnPEvent = false;

    switch (noise) {
    case Noise::Bind:
        umockdev_testbed_uevent(m_testbed, devicePath.constData(), "bind");
        break;
    case Noise::Unbind:
        umockdev_testbed_uevent(m_testbed, devicePath.constData(), "unbind");
        break;
    case Noise::Change:
        umockdev_testbed_uevent(m_testbed, devicePath.constData(), "change");
        break;
    case Noise::InterfaceAdded:
    case Noise::InterfaceRemoved: {
        gchar *path = umockdev_testbed_add_device(m_testbed, "usb", "2-1:1.0", devicePath.constData(),
                                                  "bInterfaceClass", "ff", nullptr,
                                                  "DEVTYPE", "usb_interface", nullptr);
        if (noise == Noise::InterfaceRemoved)
            umockdev_testbed_uevent(m_testbed, path, "remove");
        g_free(path);
        break;
    }
    case Noise::OtherSubsystem: {
        gchar *path = umockdev_testbed_add_device(m_testbed, "input", "event7", nullptr, nullptr, nullptr);
        umockdev_testbed_uevent(m_testbed, path, "remove");
        g_free(path);
        break;
    }
    }

    // The mock delivers in order: once the removal is in, the noise before it
    // has been received and dropped.
    umockdev_testbed_uevent(m_testbed, devicePath.constData(), "remove");
    QTRY_VERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(qText(m_f->mod.debugWindow.text()), kAdded + kRemoved);
    QCOMPARE(m_f->mod.debugWindow.bDbgLines, std::uint8_t(2));
}

QTEST_MAIN(TestUdevSource)
#include "tst_udevsource.moc"
