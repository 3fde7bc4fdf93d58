// Desktop notifications of rules with notify = true, through a stand-in
// notification service on a session bus of the test's own: one per rule in
// five seconds, the line's text never read as markup, and a click that
// brings the main window and the line in the history.
#include "MainFixture.h"
#include "forms/DesktopNotifier.h"
#include "forms/frmHistory.h"
#include "forms/RuleStore.h"
#include "forms/HistoryWidgets.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

namespace {

QString g_busAddress;

// What the desktop's notification service does, as far as the program
// uses it: Notify gives an id, a click is the ActionInvoked signal.
class StandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Sent {
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Sent> sent;
    QDBusConnection bus{QString()};

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        sent.append({summary, body, actions});
        return static_cast<uint>(sent.size());
    }

public:
    void click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        bus.send(signal);
    }
};

struct Window : MainFixture {
    Window()
    {
        connect();
        mod.toggleCapture();
    }
    void read(const std::string &bytes)
    {
        fake.reads.push_back(bytes);
        mod.tick();
    }
};

} // namespace

class TestNotify : public QObject {
    Q_OBJECT

private slots:
    void oneNotificationPerRuleAndAClickShowsTheLine()
    {
        StandIn standIn;
        standIn.bus = QDBusConnection::connectToBus(g_busAddress, QStringLiteral("standin"));
        QVERIFY(standIn.bus.isConnected());
        QVERIFY(standIn.bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(standIn.bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        Window w;
        // No rule notifies: nothing is sent, nothing is made.
        w.read("HardFault at 0x08000100\n");
        QVERIFY(w.frm.notifier() == nullptr);

        const highlight::ParseResult parsed = highlight::RuleSet::parse(R"(format = 1
[[rule]]
name = "HardFault"
pattern = 'HardFault'
background = "red"
notify = true

[[rule]]
pattern = 'watchdog'
notify = true

[[rule]]
pattern = 'nak'
foreground = "red"
)");
        QVERIFY(parsed.ok());
        w.frm.ruleStore()->use(parsed.rules);
        w.read("HardFault at <b>0x08000100</b>\nHardFault again\na nak\n");
        w.read("watchdog reset\nHardFault a third time\n");
        QTRY_COMPARE(standIn.sent.size(), 2);
        QTest::qWait(200);
        QCOMPARE(standIn.sent.size(), 2);
        QCOMPARE(standIn.sent[0].summary, QStringLiteral("Glintwatch: HardFault"));
        QCOMPARE(standIn.sent[0].body, QStringLiteral("HardFault at &lt;b&gt;0x08000100&lt;/b&gt;"));
        QCOMPARE(standIn.sent[1].summary, QStringLiteral("Glintwatch: watchdog"));
        QCOMPARE(standIn.sent[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Show")}));

        // The click: the main window, and the history at the line.
        w.frm.show();
        standIn.click(1);
        QTRY_VERIFY(w.frm.historyWindow() != nullptr && w.frm.historyWindow()->isVisible());
        frmHistory *history = w.frm.historyWindow();
        const QModelIndex current = history->findChild<HistoryTable *>()->currentIndex();
        QVERIFY(current.isValid());
        const std::optional<std::uint64_t> number = history->view().rowNumber(static_cast<std::size_t>(current.row()));
        QVERIFY(number.has_value());
        QCOMPARE(QString::fromStdString(w.work.history.at(*number).text),
                 QStringLiteral("HardFault at <b>0x08000100</b>"));
        standIn.bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
};

int main(int argc, char **argv)
{
    // A session bus of the test's own: the desktop's, if any, never sees it.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address")});
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000)) {
        qWarning("dbus-daemon could not be started");
        return 1;
    }
    g_busAddress = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toUtf8());
    int result = 0;
    {
        QApplication app(argc, argv);
        TestNotify test;
        result = QTest::qExec(&test, argc, argv);
    }
    daemon.kill();
    daemon.waitForFinished();
    return result;
}

#include "tst_notify.moc"
