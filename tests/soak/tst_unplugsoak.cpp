// Unplug and replug soak. The program's own objects (application variables,
// main window, hidden notification window, the 10 ms tmrMain running on its
// own) talk through the production library binding to the virtual board,
// which streams at the full rate. The board is unplugged and plugged again
// 200 times at seeded random moments, with failing opens, failing closes and
// failing reads mixed in, and device notifications delivered as udev would
// deliver them. Then File, Exit.
//
// Random moments are counted in library calls: every board change is made
// just before the Nth library call from now, so it can land anywhere in a
// tick (between the presence test and the read, between the close and the
// open of a reopen, between the open and the capture property). That is
// where a real unplug can be told apart: the program sees the board only
// through its calls.
//
//   GLINTWATCH_SOAK_SEED=N    repeat a run (the seed is printed)
//   GLINTWATCH_SOAK_CYCLES=N  another number of cycles (200)
#include "core/Workbench.h"
#include "app/Shell.h"
#include "forms/Indicator.h"
#include "device/AppState.h"
#include "device/VantorixBinding.h"
#include "display/LineStream.h"
#include "forms/frmListDevices.h"
#include "forms/frmMain.h"
#include "forms/frmPnP.h"
#include "sim/Firmware.h"
#include "sim/SimState.h"
#include "sysevents/SysInfo.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

constexpr int kDefaultCycles = 200;
constexpr int kCycleTimeoutMs = 30000;

constexpr std::string_view kCloseErrorLine = "Error closing handle to device instance";
constexpr std::string_view kRemovedLine = "Plug and Play Event Detected - a device was removed from system";
constexpr std::string_view kAddedLine = "Plug and Play Event Detected - a device was added to system";

// The last things that happened, shown with a failure.
class Trace {
public:
    void add(const QString &line)
    {
        if (m_lines.size() == kKeep)
            m_lines.removeFirst();
        m_lines << line;
    }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    static constexpr qsizetype kKeep = 60;
    QStringList m_lines;
};

// Problems found inside callbacks, where a test macro cannot end the test.
struct Problems {
    void add(const QString &problem)
    {
        if (list.size() < 20)
            list << problem;
    }
    bool none() const { return list.isEmpty(); }
    QStringList list;
};

// The production binding as the program calls it: forwards every call,
// counts, checks the board after each call, and makes the board changes
// that are due before the call.
class SoakLibrary final : public VantorixApi {
public:
    SoakLibrary(VantorixApi &library, vsim::State &board, Trace &trace, Problems &problems)
        : m_library(library), m_board(board), m_trace(trace), m_problems(problems)
    {
    }

    // Runs action just before the library call that is callsFromNow calls
    // away (0: the next one). Actions due at the same call run in the order
    // they were scheduled.
    void schedule(quint64 callsFromNow, const QString &what, std::function<void()> action)
    {
        m_actions.emplace(m_calls + callsFromNow, Action{what, std::move(action)});
    }
    bool idle() const { return m_actions.empty(); }

    void unplug()
    {
        vsim::setPresent(m_board, 0, false);
        ++unplugs;
        ++presenceChanges;
    }
    void plug()
    {
        vsim::setPresent(m_board, 0, true);
        ++presenceChanges;
    }

    std::uint8_t GetDeviceInfo(const char *name, DeviceInfo *records) override
    {
        begin();
        const std::uint8_t n = m_library.GetDeviceInfo(name, records);
        end(QStringLiteral("info -> %1").arg(n));
        return n;
    }

    std::int32_t OpenDeviceInstance(char *name, std::uint8_t instance) override
    {
        begin();
        const std::int32_t handle = m_library.OpenDeviceInstance(name, instance);
        if (handle != -1) {
            ++opens;
            unplugsAtOpen = unplugs;
            presenceChangesAtOpen = presenceChanges;
            if (failOpensAfterNextOpen > 0) {
                // The next open of this reopen (open, close, open) fails.
                vsim::setFault(m_board, vsim::Fault::Open, failOpensAfterNextOpen);
                m_trace.add(QStringLiteral("   the next %1 open(s) will fail").arg(failOpensAfterNextOpen));
                failOpensAfterNextOpen = 0;
            }
        }
        end(QStringLiteral("open %1 -> %2").arg(instance).arg(handle));
        return handle;
    }

    std::uint16_t CloseDeviceInstance(std::int32_t handle) override
    {
        begin();
        checkHandle(handle, "close");
        const std::uint16_t result = m_library.CloseDeviceInstance(handle);
        if (result == 0)
            ++failedCloses;
        end(QStringLiteral("close %1 -> %2").arg(handle).arg(result));
        return result;
    }

    std::uint16_t DetectDevice(std::int32_t handle) override
    {
        begin();
        checkHandle(handle, "detect");
        const std::uint16_t result = m_library.DetectDevice(handle);
        end(QStringLiteral("detect %1 -> %2").arg(handle).arg(result));
        return result;
    }

    std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount) override
    {
        begin();
        checkHandle(handle, "read");
        const std::int32_t n = m_library.ReadDebugBuffer(buffer, handle, maxCount);
        ++reads;
        if (n > 0) {
            ++positiveReads;
            bytesRead += static_cast<quint64>(n);
        } else if (n < 0) {
            ++failedReads;
        }
        end(QStringLiteral("read %1 -> %2").arg(handle).arg(n));
        return n;
    }

    void SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value) override
    {
        begin();
        checkHandle(handle, "property");
        m_library.SetProperty(handle, property, value);
        end(QStringLiteral("property %1 %2 0x%3").arg(handle).arg(property).arg(value, 2, 16, QLatin1Char('0')));
    }

    quint64 calls() const { return m_calls; }

    quint64 reads = 0;
    quint64 positiveReads = 0;
    quint64 failedReads = 0;
    quint64 bytesRead = 0;
    quint64 opens = 0;
    quint64 failedCloses = 0;
    quint64 unplugs = 0;
    quint64 presenceChanges = 0;
    // Taken at the last open that gave a handle.
    quint64 unplugsAtOpen = 0;
    quint64 presenceChangesAtOpen = 0;
    std::int32_t failOpensAfterNextOpen = 0;

private:
    struct Action {
        QString what;
        std::function<void()> run;
    };

    void begin()
    {
        while (!m_actions.empty() && m_actions.begin()->first <= m_calls) {
            const Action action = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            m_trace.add(QStringLiteral("   %1").arg(action.what));
            action.run();
        }
        ++m_calls;
    }

    void end(const QString &call)
    {
        m_trace.add(QStringLiteral("#%1 %2").arg(m_calls).arg(call));
        const int open = m_board.stats.openNow.load();
        if (open > 1)
            m_problems.add(QStringLiteral("%1 handles open at the board after call #%2 (%3)").arg(open).arg(m_calls).arg(call));
    }

    void checkHandle(std::int32_t handle, const char *what)
    {
        if (handle <= 0)
            m_problems.add(QStringLiteral("%1 called with handle %2").arg(QLatin1String(what)).arg(handle));
    }

    VantorixApi &m_library;
    vsim::State &m_board;
    Trace &m_trace;
    Problems &m_problems;
    quint64 m_calls = 0;
    std::multimap<quint64, Action> m_actions;
};

// What the session tells: counts the program's messages and keeps the
// firmware's lines, each with CR LF.
class StreamLines final : public SessionListener {
public:
    explicit StreamLines(Session &session) : m_session(session) { m_session.addListener(this); }
    ~StreamLines() override { m_session.removeListener(this); }

    void firmwareLine(std::string_view line) override
    {
        stream += line;
        stream += "\r\n";
    }
    void programMessage(MessageKind, std::string_view message) override
    {
        for (auto [text, count] : {std::pair{kCloseErrorLine, &closeErrorLines}, std::pair{kRemovedLine, &removedLines},
                                   std::pair{kAddedLine, &addedLines}}) {
            if (message == text)
                ++*count;
        }
    }

    std::string stream;
    int closeErrorLines = 0;
    int removedLines = 0;
    int addedLines = 0;

private:
    Session &m_session;
};

// Collects every complete line of a debug window, each with CR LF.
class CollectingLines final : public LineListener {
public:
    void debugLine(std::string_view line) override
    {
        all += line;
        all += "\r\n";
    }
    std::string all;
};

QString colourName(const QColor &colour)
{
    return colour.name();
}

class Soak {
public:
    Soak(vsim::State &board, quint64 seed, int cycles) : m_board(board), m_seed(seed), m_cycles(cycles), m_random(seed)
    {
        m_binding.setErrorSink([this](const std::string &line) { m_bindingErrors << QString::fromStdString(line); });
        m_shell.endProgram = [this] { ++m_ends; };
    }

    void start();
    void cycle(int n);
    void shutDown();
    void checkTotals();
    void printSummary(qint64 ms) const;

    QString report() const
    {
        return QStringLiteral("%1\nseed %2 (GLINTWATCH_SOAK_SEED=%2 repeats it), cycle %3 of %4\nlast events:\n%5")
            .arg(m_problems.list.join(QLatin1Char('\n')))
            .arg(m_seed)
            .arg(m_cycle)
            .arg(m_cycles)
            .arg(m_trace.text());
    }

private:
    frmMain &frm() const { return *m_shell.mainWindow(); }
    std::uint8_t state() const { return m_mod.machine.bAppState; }

    quint64 uniform(quint64 low, quint64 high) { return std::uniform_int_distribution<quint64>(low, high)(m_random); }
    bool chance(int percent) { return uniform(1, 100) <= static_cast<quint64>(percent); }

    void afterTick();
    void onDisconnected();
    void onReconnected();
    void checkConnectedLook();
    void postNotification(bool removed);
    bool lastProperty(std::int32_t handle, std::uint8_t value, QString *seen) const;
    void problem(const QString &text) { m_problems.add(QStringLiteral("cycle %1: %2").arg(m_cycle).arg(text)); }

    vsim::State &m_board;
    const quint64 m_seed;
    const int m_cycles;
    std::mt19937_64 m_random;
    Trace m_trace;
    Problems m_problems;
    QStringList m_bindingErrors;

    VantorixBinding m_binding;
    SoakLibrary m_library{m_binding, m_board, m_trace, m_problems};
    Workbench m_work{m_library};
    Session &m_mod = m_work.session;
    Shell m_shell{m_work};
    std::unique_ptr<StreamLines> m_lines;
    int m_ends = 0;

    bool m_watching = false;
    int m_cycle = -1;
    std::uint8_t m_lastState = AS_IDLE;
    quint64 m_ticks = 0;
    quint64 m_disconnects = 0;
    quint64 m_reconnects = 0;
    quint64 m_checkedReconnects = 0;
    quint64 m_readsAtConnect = 0;
    int m_notificationsPending = 0;
    int m_removals = 0;
    int m_arrivals = 0;
    int m_blips = 0;
    int m_bounces = 0;
    int m_maxDataChanges = 0;
    int m_openFaults = 0;
    int m_reopenFaults = 0;
    int m_closeFaults = 0;
    int m_readFaults = 0;
    bool m_shutDownDisconnected = false;
    bool m_shutDownCloseFails = false;
};

bool Soak::lastProperty(std::int32_t handle, std::uint8_t value, QString *seen) const
{
    const std::uint64_t count = m_board.propertyLogCount.load();
    if (count == 0) {
        *seen = QStringLiteral("no property written");
        return false;
    }
    const vsim::PropertyWrite &last = m_board.propertyLog[(count - 1) % vsim::kPropertyLogSize];
    *seen = QStringLiteral("last property write: handle %1, property %2, value 0x%3")
                .arg(last.handle.load())
                .arg(last.property.load())
                .arg(last.value.load(), 2, 16, QLatin1Char('0'));
    return last.handle.load() == handle && last.property.load() == CaptureControl::kCaptureProperty
        && last.value.load() == value;
}

void Soak::start()
{
    // A name on the command line: no splash window.
    m_shell.Main(QStringLiteral("Vantorix"));
    QCOMPARE(state(), std::uint8_t(AS_IDLE));
    QVERIFY(frm().tmrMain->isActive());
    m_lines = std::make_unique<StreamLines>(m_mod);
    // After the tick's own handler, which was connected first.
    QObject::connect(frm().tmrMain, &QTimer::timeout, frm().tmrMain, [this] { afterTick(); });

    // File, Open Device: the dialog lists the board; OK opens it.
    QString listed;
    QTimer finder;
    finder.setInterval(10);
    QObject::connect(&finder, &QTimer::timeout, &finder, [&finder, &listed] {
        auto *dialog = qobject_cast<frmListDevices *>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        finder.stop();
        listed = dialog->cmbSelectDevice->currentText();
        dialog->OKButton->click();
    });
    finder.start();
    frm().mnuOpenDevice->trigger();
    finder.stop();
    QCOMPARE(listed, QStringLiteral("Vantorix0 - VT012345"));
    QCOMPARE(state(), std::uint8_t(AS_ACTIVE_CONN));
    QVERIFY(m_board.stats.openNow.load() == 1);
    QVERIFY(QFileInfo(QString::fromStdString(m_binding.libraryPath())).canonicalFilePath()
            == QFileInfo(QStringLiteral(SIM_LIBRARY_DIR "/libVantorix.so")).canonicalFilePath());

    // Capture on from the check box, with the board filling every read.
    vsim::setFullRate(m_board, true);
    QTest::mouseClick(frm().cbDbgCapture, Qt::LeftButton);
    QVERIFY(frm().mnuDbgCapture->isChecked());
    QVERIFY(frm().cbDbgCapture->isChecked());
    QString seen;
    QVERIFY2(lastProperty(m_mod.device.lDevHandle, 0x88, &seen), qPrintable(seen));

    m_lastState = AS_ACTIVE_CONN;
    m_readsAtConnect = m_library.positiveReads;
    m_watching = true;
    QTRY_VERIFY(m_library.positiveReads > 0);
    QVERIFY2(m_problems.none(), qPrintable(report()));
}

// Runs after every tick of tmrMain: the step that the checks follow.
void Soak::afterTick()
{
    if (!m_watching)
        return;
    ++m_ticks;
    const std::uint8_t now = state();
    const int openNow = m_board.stats.openNow.load();
    const std::int32_t handle = m_mod.device.lDevHandle;
    if (now == AS_ACTIVE_CONN) {
        if (handle == -1 || openNow != 1)
            problem(QStringLiteral("connected with handle %1 and %2 handle(s) open at the board").arg(handle).arg(openNow));
    } else if (now == AS_ACTIVE_DISCON) {
        // The handle was closed on the way in, and a reopen that fails leaves none.
        if (handle != -1 || openNow != 0)
            problem(QStringLiteral("disconnected with handle %1 and %2 handle(s) open at the board").arg(handle).arg(openNow));
    } else {
        problem(QStringLiteral("state %1 reached").arg(now));
    }
    if (!frm().tmrMain->isActive())
        problem(QStringLiteral("tmrMain stopped in state %1").arg(now));
    if (quint64(m_mod.poll.lPollCount) != m_library.reads || quint64(m_mod.poll.lEventCount) != m_library.positiveReads)
        problem(QStringLiteral("counters %1 and %2 for %3 reads, %4 with data")
                    .arg(m_mod.poll.lPollCount)
                    .arg(m_mod.poll.lEventCount)
                    .arg(m_library.reads)
                    .arg(m_library.positiveReads));

    if (now == m_lastState)
        return;
    m_trace.add(QStringLiteral("   state %1 -> %2").arg(m_lastState).arg(now));
    m_lastState = now;
    if (now == AS_ACTIVE_DISCON)
        onDisconnected();
    else if (now == AS_ACTIVE_CONN)
        onReconnected();
}

void Soak::onDisconnected()
{
    ++m_disconnects;
    // Failed reads and closes are no reason to let the device go.
    if (m_library.unplugs == m_library.unplugsAtOpen)
        problem(QStringLiteral("disconnected although the device was not unplugged since it was opened"));
    frmMain &w = frm();
    if (Indicator::colour(w.lblDevStatus) != Indicator::LightYellow
        || Indicator::colour(w.lblDbgCaptureStatus) != Indicator::LightYellow)
        problem(QStringLiteral("disconnected: indicators %1 and %2")
                    .arg(colourName(Indicator::colour(w.lblDevStatus)), colourName(Indicator::colour(w.lblDbgCaptureStatus))));
    if (m_mod.capture.bCaptureEnabled != 1 || !w.mnuDbgCapture->isChecked())
        problem(QStringLiteral("disconnected: capture is no longer held"));
    if (w.mnuDbgCapture->isEnabled() || w.cbDbgCapture->isEnabled())
        problem(QStringLiteral("disconnected: capture controls still enabled"));
    if (w.windowTitle() != QStringLiteral("Glintwatch - Vantorix0 - disconnected"))
        problem(QStringLiteral("disconnected: caption \"%1\"").arg(w.windowTitle()));
}

void Soak::onReconnected()
{
    ++m_reconnects;
    m_readsAtConnect = m_library.positiveReads;
    checkConnectedLook();
    // The capture property reaches the new handle unless the device went
    // away again after it was opened, in which case nothing can be sent.
    if (m_library.presenceChanges != m_library.presenceChangesAtOpen)
        return;
    ++m_checkedReconnects;
    QString seen;
    const auto expected = static_cast<std::uint8_t>(m_mod.capture.GetDebugMaxSetting() | 0x80);
    if (!lastProperty(m_mod.device.lDevHandle, expected, &seen))
        problem(QStringLiteral("reconnected on handle %1 without capture property 0x%2; %3")
                    .arg(m_mod.device.lDevHandle)
                    .arg(expected, 2, 16, QLatin1Char('0'))
                    .arg(seen));
}

void Soak::checkConnectedLook()
{
    frmMain &w = frm();
    if (Indicator::colour(w.lblDevStatus) != Indicator::Green || Indicator::colour(w.lblDbgCaptureStatus) != Indicator::Green)
        problem(QStringLiteral("connected: indicators %1 and %2")
                    .arg(colourName(Indicator::colour(w.lblDevStatus)), colourName(Indicator::colour(w.lblDbgCaptureStatus))));
    if (m_mod.capture.bCaptureEnabled != 1 || !w.mnuDbgCapture->isChecked())
        problem(QStringLiteral("connected: capture is not back on"));
    if (!w.mnuDbgCapture->isEnabled() || !w.cbDbgCapture->isEnabled() || !w.cbDbgCapture->isChecked())
        problem(QStringLiteral("connected: capture controls not enabled and checked"));
    if (!w.mnuCloseDevice->isEnabled() || w.windowTitle() != QStringLiteral("Glintwatch - Vantorix0"))
        problem(QStringLiteral("connected: caption \"%1\", Close Device %2")
                    .arg(w.windowTitle(), w.mnuCloseDevice->isEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
}

// A udev notification: it comes through the event loop after the current
// handler, as the monitor's socket would bring it.
void Soak::postNotification(bool removed)
{
    frmPnP *pnp = m_shell.pnpWindow();
    ++m_notificationsPending;
    QMetaObject::invokeMethod(
        pnp->SysInfo,
        [this, pnp, removed] {
            --m_notificationsPending;
            const std::uint8_t stateBefore = state();
            const std::int32_t handleBefore = m_mod.device.lDevHandle;
            const quint64 callsBefore = m_library.calls();
            m_trace.add(removed ? QStringLiteral("   removal notification") : QStringLiteral("   arrival notification"));
            if (removed) {
                ++m_removals;
                emit pnp->SysInfo->deviceRemoveComplete(QStringLiteral("/devices/virtual/vantorix0"));
            } else {
                ++m_arrivals;
                emit pnp->SysInfo->deviceArrival(QStringLiteral("/devices/virtual/vantorix0"));
            }
            if (!pnp->bPnPEvent)
                problem(QStringLiteral("notification left bPnPEvent clear"));
            if (state() != stateBefore || m_mod.device.lDevHandle != handleBefore || m_library.calls() != callsBefore)
                problem(QStringLiteral("a device notification changed the state or called the library"));
            // As the selection dialog's timer would take it.
            pnp->bPnPEvent = false;
        },
        Qt::QueuedConnection);
}

void Soak::cycle(int n)
{
    m_cycle = n;
    QVERIFY(m_library.idle());
    QCOMPARE(state(), std::uint8_t(AS_ACTIVE_CONN));

    // Now and then the user picks another maximum while capturing; the
    // device is there and its handle fresh, so the setting goes out at once.
    if (chance(8)) {
        const std::array<QAction *, 5> items{frm().mnuDebugMax8, frm().mnuDebugMax16, frm().mnuDebugMax32,
                                             frm().mnuDebugMax64, frm().mnuDebugMaxMax};
        const std::array<std::uint8_t, 5> settings{8, 16, 32, 64, 127};
        const auto item = static_cast<std::size_t>(uniform(0, items.size() - 1));
        m_trace.add(QStringLiteral("   maximum %1 chosen").arg(settings[item]));
        items[item]->trigger();
        ++m_maxDataChanges;
        QString seen;
        QVERIFY2(lastProperty(m_mod.device.lDevHandle, static_cast<std::uint8_t>(settings[item] | 0x80), &seen),
                 qPrintable(seen + QLatin1Char('\n') + report()));
    }

    // Capturing: two calls a tick. Disconnected: one open attempt a tick.
    const quint64 unplugAt = uniform(0, 30);
    const bool blip = chance(15);
    const quint64 plugAt = unplugAt + (blip ? uniform(0, 2) : uniform(3, 24));
    m_blips += blip ? 1 : 0;
    m_library.schedule(unplugAt, QStringLiteral("unplug"), [this] { m_library.unplug(); });
    m_library.schedule(unplugAt + uniform(0, 6), QStringLiteral("post removal notification"), [this] { postNotification(true); });
    m_library.schedule(plugAt, QStringLiteral("plug"), [this] { m_library.plug(); });
    m_library.schedule(plugAt + uniform(0, 6), QStringLiteral("post arrival notification"), [this] { postNotification(false); });
    quint64 lastPlugAt = plugAt;
    if (chance(15)) {
        // A bouncing connector: gone again within the next few calls, most
        // likely in the middle of the reopen (open, close, open, presence
        // test, capture property), and back a little later.
        const quint64 bounceAt = plugAt + uniform(1, 5);
        lastPlugAt = bounceAt + uniform(0, 12);
        ++m_bounces;
        m_library.schedule(bounceAt, QStringLiteral("unplug (bounce)"), [this] { m_library.unplug(); });
        m_library.schedule(bounceAt + uniform(0, 3), QStringLiteral("post removal notification"), [this] { postNotification(true); });
        m_library.schedule(lastPlugAt, QStringLiteral("plug"), [this] { m_library.plug(); });
        m_library.schedule(lastPlugAt + uniform(0, 6), QStringLiteral("post arrival notification"), [this] { postNotification(false); });
    }

    // Faults at random moments of the cycle.
    const quint64 span = lastPlugAt + 12;
    if (chance(30)) {
        const auto count = static_cast<std::int32_t>(uniform(1, 4));
        m_openFaults += count;
        m_library.schedule(uniform(0, span), QStringLiteral("fail the next %1 open(s)").arg(count),
                           [this, count] { vsim::setFault(m_board, vsim::Fault::Open, count); });
    }
    if (chance(15)) {
        const auto count = static_cast<std::int32_t>(uniform(1, 2));
        m_reopenFaults += count;
        m_library.schedule(uniform(0, span), QStringLiteral("fail the %1 open(s) after the next good one").arg(count),
                           [this, count] { m_library.failOpensAfterNextOpen = count; });
    }
    if (chance(30)) {
        ++m_closeFaults;
        m_library.schedule(uniform(0, span), QStringLiteral("fail the next close"),
                           [this] { vsim::setFault(m_board, vsim::Fault::Close, 1); });
    }
    if (chance(30)) {
        const auto count = static_cast<std::int32_t>(uniform(1, 5));
        m_readFaults += count;
        m_library.schedule(uniform(0, span), QStringLiteral("fail the next %1 read(s)").arg(count),
                           [this, count] { vsim::setFault(m_board, vsim::Fault::Read, count); });
    }

    // Done when everything scheduled has happened, the unplug was noticed,
    // and the device is back and delivering data again for a while.
    const quint64 disconnectsBefore = m_disconnects;
    const quint64 moreReads = uniform(1, 6);
    const auto done = [&] {
        return m_library.idle() && m_notificationsPending == 0 && m_disconnects > disconnectsBefore
            && state() == AS_ACTIVE_CONN && m_library.positiveReads >= m_readsAtConnect + moreReads;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!m_problems.none() || done(), kCycleTimeoutMs);
    QVERIFY2(m_problems.none(), qPrintable(report()));
}

void Soak::shutDown()
{
    m_cycle = m_cycles;
    // The program ends connected or, at random, with the device unplugged.
    m_shutDownDisconnected = chance(50);
    if (m_shutDownDisconnected) {
        const quint64 disconnectsBefore = m_disconnects;
        m_library.schedule(uniform(0, 10), QStringLiteral("unplug"), [this] { m_library.unplug(); });
        QTRY_VERIFY_WITH_TIMEOUT(!m_problems.none() || (m_library.idle() && m_disconnects > disconnectsBefore), kCycleTimeoutMs);
        QVERIFY2(m_problems.none(), qPrintable(report()));
        QCOMPARE(state(), std::uint8_t(AS_ACTIVE_DISCON));
    }
    vsim::setFault(m_board, vsim::Fault::Open, 0);
    vsim::setFault(m_board, vsim::Fault::Read, 0);
    m_shutDownCloseFails = chance(50);
    vsim::setFault(m_board, vsim::Fault::Close, m_shutDownCloseFails ? 1 : 0);

    m_watching = false;
    const std::int32_t handle = m_mod.device.lDevHandle;
    const std::uint64_t propertiesBefore = m_board.propertyLogCount.load();
    const int closeErrorsBefore = m_lines->closeErrorLines;
    m_trace.add(QStringLiteral("   File, Exit"));
    frm().mnuExit->trigger();

    QCOMPARE(m_ends, 1);
    QCOMPARE(m_board.stats.openNow.load(), 0);
    QCOMPARE(m_mod.device.lDevHandle, -1);
    QCOMPARE(m_mod.device.bDevInstance, std::uint8_t(255));
    QCOMPARE(state(), std::uint8_t(AS_IDLE));
    QVERIFY(!frm().tmrMain->isActive());
    QVERIFY(!frm().isVisible());
    QCOMPARE(m_mod.capture.bCaptureEnabled, std::uint8_t(0));
    QVERIFY(!frm().mnuDbgCapture->isChecked());
    QString seen;
    if (m_shutDownDisconnected) {
        // Nothing to close and nothing to tell: the device is away.
        QCOMPARE(handle, -1);
        QCOMPARE(m_board.propertyLogCount.load(), propertiesBefore);
        QCOMPARE(m_lines->closeErrorLines, closeErrorsBefore);
    } else {
        // Capture off reaches the device while its handle is still open.
        QVERIFY2(lastProperty(handle, 0, &seen), qPrintable(seen));
        QCOMPARE(m_lines->closeErrorLines, closeErrorsBefore + (m_shutDownCloseFails ? 1 : 0));
    }
    vsim::setFault(m_board, vsim::Fault::Close, 0);
    QVERIFY2(m_problems.none(), qPrintable(report()));
}

void Soak::checkTotals()
{
    // Never two handles at once, by the board's own record.
    QCOMPARE(m_board.stats.openMax.load(), 1);
    QVERIFY2(m_bindingErrors.isEmpty(), qPrintable(m_bindingErrors.join(QLatin1Char('\n'))));
    QVERIFY(m_checkedReconnects >= quint64(m_cycles) / 2);
    QVERIFY(m_reconnects >= quint64(m_cycles));

    // Every failed close shows its line, every notification its line.
    QCOMPARE(m_board.stats.closeFailures.load(), std::uint64_t(m_library.failedCloses));
    QCOMPARE(quint64(m_lines->closeErrorLines), m_library.failedCloses);
    QCOMPARE(m_lines->removedLines, m_removals);
    QCOMPARE(m_lines->addedLines, m_arrivals);

    // Every byte the board handed out reached the window once, in order:
    // the full-rate stream goes on across replugs and failed reads.
    const std::uint64_t streamed = m_board.fullRatePos.load();
    QCOMPARE(m_board.stats.bytesOut.load(), streamed);
    QCOMPARE(m_library.bytesRead, quint64(streamed));
    DebugDecoder decoder;
    decoder.InitDebugStrings();
    CollectingLines expected;
    decoder.lines().subscribe(&expected);
    std::array<std::uint8_t, PollCycle::kReadMax> bytes{};
    for (std::uint64_t position = 0; position < streamed; position += bytes.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), streamed - position));
        vsim::fillFullRate(bytes.data(), position, n);
        decoder.DecodeDebugData(bytes.data(), static_cast<std::int32_t>(n));
    }
    // Each ends with the stream's unfinished line.
    const QString shown = QString::fromStdString(m_lines->stream + m_mod.decoder.lines().unfinished());
    const QString all = QString::fromStdString(expected.all + decoder.lines().unfinished());
    decoder.lines().unsubscribe(&expected);
    if (shown != all) {
        qsizetype at = 0;
        while (at < shown.size() && at < all.size() && shown[at] == all[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("decoded stream differs at character %1 of %2 (%3 expected):\n  shown    \"%4\"\n  expected \"%5\"")
                             .arg(at)
                             .arg(shown.size())
                             .arg(all.size())
                             .arg(shown.mid(std::max<qsizetype>(0, at - 40), 80), all.mid(std::max<qsizetype>(0, at - 40), 80))));
    }
}

void Soak::printSummary(qint64 ms) const
{
    const vsim::Stats &s = m_board.stats;
    qInfo().noquote() << QStringLiteral(
                             "unplug soak, seed %1: %2 cycles (%3 quick blips, %24 bounces) in %4 s, %5 ticks; "
                             "%6 disconnects, %7 reconnects (%8 with the capture property checked); "
                             "faults armed: %9 open, %10 reopen, %11 close, %12 read; "
                             "board: %13 opens, %14 refused, %15 closes, %16 failed, %17 reads, %18 failed, %19 bytes; "
                             "%20 notifications, %21 maximum-data changes; "
                             "ended %22%23")
                             .arg(m_seed)
                             .arg(m_cycles)
                             .arg(m_blips)
                             .arg(double(ms) / 1000.0, 0, 'f', 1)
                             .arg(m_ticks)
                             .arg(m_disconnects)
                             .arg(m_reconnects)
                             .arg(m_checkedReconnects)
                             .arg(m_openFaults)
                             .arg(m_reopenFaults)
                             .arg(m_closeFaults)
                             .arg(m_readFaults)
                             .arg(s.opens.load())
                             .arg(s.openRefused.load())
                             .arg(s.closes.load())
                             .arg(s.closeFailures.load())
                             .arg(s.reads.load())
                             .arg(s.readErrors.load())
                             .arg(s.bytesOut.load())
                             .arg(m_removals + m_arrivals)
                             .arg(m_maxDataChanges)
                             .arg(m_shutDownDisconnected ? QStringLiteral("disconnected") : QStringLiteral("connected"))
                             .arg(m_shutDownCloseFails ? QStringLiteral(", last close failing") : QString())
                             .arg(m_bounces);
}

quint64 settingOr(const char *name, quint64 fallback)
{
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

class TestUnplugSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unplugReplugCycles();

private:
    QTemporaryDir m_dir;
    vsim::State *m_board = nullptr;
};

void TestUnplugSoak::initTestCase()
{
    // A board of this run alone, set up before the library's first call maps it.
    QVERIFY(m_dir.isValid());
    const QString statePath = m_dir.filePath(QStringLiteral("board.state"));
    qputenv("VANTORIX_SIM_STATE", QFile::encodeName(statePath));
    std::string error;
    m_board = vsim::mapState(statePath.toStdString(), &error);
    QVERIFY2(m_board != nullptr, error.c_str());
    vsim::resetBoard(*m_board);
}

void TestUnplugSoak::unplugReplugCycles()
{
    const quint64 seed = settingOr("GLINTWATCH_SOAK_SEED", QRandomGenerator::global()->generate64());
    const int cycles = static_cast<int>(settingOr("GLINTWATCH_SOAK_CYCLES", kDefaultCycles));
    qInfo().noquote() << QStringLiteral("unplug soak: seed %1, %2 cycles (GLINTWATCH_SOAK_SEED=%1 repeats it)").arg(seed).arg(cycles);

    QElapsedTimer clock;
    clock.start();
    Soak soak(*m_board, seed, cycles);
    soak.start();
    if (QTest::currentTestFailed())
        return;
    for (int n = 0; n < cycles; ++n) {
        soak.cycle(n);
        if (QTest::currentTestFailed())
            return;
    }
    soak.shutDown();
    if (QTest::currentTestFailed())
        return;
    soak.checkTotals();
    soak.printSummary(clock.elapsed());
}

QTEST_MAIN(TestUnplugSoak)
#include "tst_unplugsoak.moc"
