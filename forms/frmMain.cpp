/*
 * Runs the main window: it builds the controls and menus in code and ties them to the session, log
 * and token tables of a Workbench that outlives it. Clicks go out as calls to the session; state
 * comes back through the attached MainWindowControls and through listener calls such as
 * programMessage and firmwareLine. tmrMain drives the work, each tick going either to the session
 * or, once a remote board is shown, to m_remote. The token table functions share m_tableFile,
 * m_tableIsFolder, m_tableWarnings and m_tableWatch, which are brought up to date before
 * showTokenTable draws them. What the constructor attaches, the destructor detaches.
 */
#include "forms/frmMain.h"

#include "forms/Settings.h"
#include "capture/TokenTable.h"
#include "core/ProgramFacts.h"
#include "core/RecordingRun.h"
#include "core/RemoteBoard.h"
#include "core/Workbench.h"
#include "record/RecordingWriter.h"
#include "forms/Indicator.h"
#include "forms/DebugTextView.h"
#include "forms/ClickableImage.h"
#include "forms/MainWindowControls.h"
#include "forms/PaintPacer.h"
#include "forms/Pictures.h"
#include "forms/RuleStore.h"
#include "forms/Twips.h"
#include "forms/frmHistory.h"
#include "forms/frmPlot.h"
#include "forms/DesktopNotifier.h"
#include "forms/frmListDevices.h"
#include "forms/frmPnP.h"
#include "forms/frmRemote.h"
#include "forms/frmRecording.h"
#include "forms/frmRules.h"
#include "forms/frmSplash.h"
#include "forms/frmTokenTable.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {
// Background of the client area. showTokenTable goes back to the palette that holds it when the
// table label loses its warning colour.
const QColor kWindowGrey{224, 224, 224};
// The tip while nothing is logged; showLogState puts the file's path in its place while a log or a
// recording runs.
const QString kLogIndicatorTip = QStringLiteral("Debug logging status indicator");
const QString kLogFilter = QStringLiteral("Text log (*.log)");
// mnuStartLog_Click compares the filter that the file dialog hands back with this very text, so
// the entry offered and the one compared must stay the same string.
const QString kRecordingFilter = QStringLiteral("Glintwatch recording (*.gwrec)");

// The parent owns the label through Qt's object tree; callers keep a plain pointer and do not
// delete it.
QLabel *makeLabel(QWidget *parent, const QString &text, const QRect &geometry, const QString &tooltip)
{
    auto *label = new QLabel(text, parent);
    // Every text here is plain; the counters change on every tick and
    // need no test for markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    label->setToolTip(tooltip);
    return label;
}

// Serves as the frame with a fixed caption, such as "Status:", over which a second, frameless
// label with the changing text is laid.
QLabel *makeBorderedLabel(QWidget *parent, const QString &text, const QRect &geometry, const QString &tooltip)
{
    QLabel *label = makeLabel(parent, text, geometry, tooltip);
    label->setFrameShape(QFrame::Box);
    label->setFrameShadow(QFrame::Plain);
    label->setLineWidth(1);
    return label;
}

// Starts red, the colour showLogState also gives when nothing is logged, so an indicator reads as
// off until its state is reported.
QLabel *makeIndicator(QWidget *parent, const QString &text, const QRect &geometry, const QString &tooltip)
{
    QLabel *label = makeBorderedLabel(parent, text, geometry, tooltip);
    label->setAlignment(Qt::AlignCenter);
    Indicator::setColour(label, Indicator::Red);
    return label;
}
} // namespace

// The order of the steps matters: controls and menus must exist before wireHandlers connects them
// and before their pointers are handed to the modules, and polling starts last, when the modules
// have their view and the rules are loaded. The window works on work and pnp themselves, not on
// copies, so both must outlive it.
frmMain::frmMain(Workbench &work, frmPnP &pnp, QWidget *parent)
    : QMainWindow(parent), m_work(work), m_pnp(pnp), m_deviceList(std::make_unique<DeviceListMemory>())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Glintwatch - no device"));
    setWindowIcon(pictureIcon(QStringLiteral(":/pictures/glintwatch.svg"), QSize(32, 32)));
    // Fixed single border: minimize, no maximize.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);

    buildControls();
    buildMenus();
    wireHandlers();
    // The counters change on every poll tick; the eye needs far fewer paints.
    new PaintPacer(this, DebugTextView::kRefreshIntervalMs);

    // The window's size is its client area plus the menu bar, and it never changes.
    const QSize client(twips(8520), twips(6135));
    centralWidget()->setFixedSize(client);
    // buildMenus keeps the menu bar inside the window, so its height is added to the client's. It
    // is taken from sizeHint because the window has not been shown and laid out yet.
    setFixedSize(client.width(), client.height() + menuBar()->sizeHint().height());
    // Centres with the size just fixed, so this has to follow setFixedSize. Without a screen the
    // place is left to the window system.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // The modules work on these controls.
    MainWindowControls::Widgets widgets;
    // Plain pointers, copied now: buildControls and buildMenus must both have run, or the modules
    // would get null controls.
    widgets.window = this;
    widgets.mnuDbgCapture = mnuDbgCapture;
    widgets.cbDbgCapture = cbDbgCapture;
    widgets.lblDbgCaptureStatus = lblDbgCaptureStatus;
    widgets.mnuDebugMax = {mnuDebugMax8, mnuDebugMax16, mnuDebugMax32, mnuDebugMax64, mnuDebugMaxMax};
    widgets.lblDevStatus = lblDevStatus;
    widgets.lblStatusMsg = lblStatusMsg;
    widgets.lblEvents = lblEvents;
    widgets.mnuCloseDevice = mnuCloseDevice;
    widgets.tmrMain = tmrMain;
    m_controls = std::make_unique<MainWindowControls>(widgets);
    // The modules are handed raw pointers to txtDbg, m_controls and this window. Each attachment
    // made here needs its counterpart in the destructor, because the session and the log live on
    // after the window.
    m_work.session.debugWindow.setView(txtDbg);
    m_work.session.capture.attach(m_controls.get());
    m_work.session.presentation.attach(m_controls.get());
    m_work.session.machine.attach(m_controls.get());
    m_work.session.poll.attach(m_controls.get());
    m_work.log.setObserver(this);
    m_work.session.addListener(this);

    // With no rules file the debug area has no highlighter at all.
    m_ruleStore = new RuleStore(highlight::defaultRulesPath(), this);
    // The store read its file while it was being made, before a signal could be connected, so the
    // first rules are passed on by hand; the connection below serves later changes.
    txtDbg->setRules(m_ruleStore->rules());
    // The same rules in every window: the debug area, the history and the
    // recordings, applied at once when they change.
    m_notices.setRules(&m_ruleStore->rules());
    connect(m_ruleStore, &RuleStore::rulesChanged, this, [this] {
        txtDbg->setRules(m_ruleStore->rules());
        // Passed by address and set again at each change, so that the rule index firmwareLine gets
        // from m_notices belongs to the rules the store holds now.
        m_notices.setRules(&m_ruleStore->rules());
        // The history and plot windows are made at their first showing and take the rules of that
        // moment; until then there is nothing to update.
        if (m_frmHistory)
            m_frmHistory->setRules(m_ruleStore->rules());
        // Only a change of the value tables reaches the plot. Editing nothing but a rule's colour
        // leaves it and its collected values alone.
        if (m_frmPlot && !sameValueTables(m_frmPlot->values().table(), m_ruleStore->rules().values()))
            m_frmPlot->setTable(m_ruleStore->rules().values());
    });
    connect(m_ruleStore, &RuleStore::loadFailed, this, [this](const QString &message) {
        showFileMessage(QStringLiteral("Glintwatch - Highlight Rules"), QStringLiteral("msgRules"), message);
    });
    // An error from the store's first reading came before loadFailed was connected, so it is asked
    // for here. The message waits for the event loop, as the window is not shown yet, and the text
    // is captured by value because the constructor will have returned by then.
    if (!m_ruleStore->error().isEmpty()) {
        const QString message = m_ruleStore->error();
        QTimer::singleShot(0, this, [this, message] {
            showFileMessage(QStringLiteral("Glintwatch - Highlight Rules"), QStringLiteral("msgRules"), message);
        });
    }

    txtDbg->setFocus();
    // tmrMain runs from the start, as the window's design has it.
    m_work.session.startPolling();
}

// Takes things down in the order of their dependence: what uses the session ends first, then the
// windows that read its history, and last the modules give up their pointers to the controls.
frmMain::~frmMain()
{
    // The session keeps its state (capture, maximum data, whether polling
    // runs) when the window goes: the poll timer's state goes back to a plain
    // value before the window's timer stops.
    m_work.session.capture.attach(nullptr);
    m_work.session.machine.attach(nullptr);
    tmrMain->stop();
    // From here on the session's messages no longer reach programMessage or firmwareLine, which
    // use labels and windows that are about to go.
    m_work.session.removeListener(this);
    // A recording still running ends with the window; what waits is written.
    m_recording.reset();
    m_work.log.setObserver(nullptr);
    // The plot reads through m_plotStore, so it must go before the store does.
    m_frmPlot.reset();
    m_plotStore.reset();
    m_frmHistory.reset();
    // The modules outlive the window: they go back to plain values.
    m_work.session.debugWindow.setView(nullptr);
    m_work.session.capture.attach(nullptr);
    m_work.session.presentation.attach(nullptr);
    m_work.session.machine.attach(nullptr);
    m_work.session.poll.attach(nullptr);
}

// Makes the controls at fixed places in one client widget, which becomes the central widget and
// owns them. The timers get their intervals here but do not run yet: startPolling starts tmrMain,
// showLogState tmrLogFlush, the token table functions tmrTableWatch, and tick starts tmrShare.
void frmMain::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, kWindowGrey);
    client->setPalette(palette);
    // A plain child widget does not paint its palette's background by itself; without this the
    // grey would not show.
    client->setAutoFillBackground(true);
    // The layout was drawn for a small dialog font: 8 points at 96 dots per inch.
    QFont small = client->font();
    // Set in pixels rather than points, so the text keeps its size against the fixed rectangles
    // whatever resolution the screen reports. The child controls inherit it.
    small.setPixelSize(10);
    client->setFont(small);
    setCentralWidget(client);

    cbDbgCapture = new QPushButton(client);
    cbDbgCapture->setObjectName(QStringLiteral("cbDbgCapture"));
    cbDbgCapture->setCheckable(true);
    cbDbgCapture->setGeometry(twipsRect(120, 60, 615, 615));
    cbDbgCapture->setIcon(pictureIcon(QStringLiteral(":/pictures/capture.svg"), QSize(28, 28)));
    cbDbgCapture->setIconSize(QSize(28, 28));
    cbDbgCapture->setToolTip(QStringLiteral("Enable/Disable Capture of Debug Information"));
    // Disabled at first, like its menu twin mnuDbgCapture, because no device is open yet.
    cbDbgCapture->setEnabled(false);

    cmdDbgClear = new QPushButton(client);
    cmdDbgClear->setObjectName(QStringLiteral("cmdDbgClear"));
    cmdDbgClear->setGeometry(twipsRect(720, 60, 615, 615));
    cmdDbgClear->setIcon(pictureIcon(QStringLiteral(":/pictures/clear.svg"), QSize(28, 28)));
    cmdDbgClear->setIconSize(QSize(28, 28));
    cmdDbgClear->setToolTip(QStringLiteral("Clear debug window"));

    imgLogo = new ClickableImage(client);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(twipsRect(7080, 60, 1335, 645));
    // Drawn at the screen's pixel ratio to stay sharp on dense screens. It uses the label's size,
    // so the geometry must be set before.
    imgLogo->setPixmap(renderPicture(QStringLiteral(":/pictures/logo.svg"), imgLogo->size(), devicePixelRatioF()));

    txtDbg = new DebugTextView(client);
    txtDbg->setObjectName(QStringLiteral("txtDbg"));
    txtDbg->setGeometry(twipsRect(0, 720, 8535, 4935));

    // The frame holds only the caption. lblStatusMsg lies inside it and shows the changing text:
    // the frame runs from 120 to 4815 twips, the message from 705 to 4680.
    lblSysStatus = makeBorderedLabel(client, QStringLiteral("Status:"), twipsRect(120, 5760, 4695, 255),
                                     QStringLiteral("Glintwatch application status"));
    lblStatusMsg = makeLabel(client, QStringLiteral("init"), twipsRect(705, 5790, 3975, 255),
                             QStringLiteral("Glintwatch application status"));
    lblDevStatus = makeIndicator(client, QStringLiteral("Device"), twipsRect(4920, 5760, 615, 255),
                                 QStringLiteral("Device status indicator"));
    lblDbgCaptureStatus = makeIndicator(client, QStringLiteral("Capture"), twipsRect(5640, 5760, 735, 255),
                                        QStringLiteral("Debug polling status indicator"));
    lblLogStatus = makeIndicator(client, QStringLiteral("Log"), twipsRect(6480, 5760, 375, 255), kLogIndicatorTip);
    lblEventStatus = makeBorderedLabel(client, QStringLiteral("Events:"), twipsRect(6960, 5760, 1455, 255),
                                       QStringLiteral("Debug event counter"));
    lblEvents = makeLabel(client, QStringLiteral("0"), twipsRect(7560, 5805, 735, 255),
                          QStringLiteral("Debug event counter"));
    // The number grows to the left, towards the caption. Its box ends at 8295 twips, inside the
    // frame's end at 8415.
    lblEvents->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // In the empty space between the Clear button and the logo.
    lblTokenTable = makeBorderedLabel(client, QString(), twipsRect(1440, 240, 5520, 255), QString());
    lblTokenTable->setObjectName(QStringLiteral("lblTokenTable"));
    lblTokenTable->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblTokenTable->setIndent(3);
    // showTokenTable brings it up only while a table file or folder is in use; with the built-in
    // table the space stays empty.
    lblTokenTable->hide();
    // The transparent labels lie in front of their frames.
    lblStatusMsg->raise();
    lblEvents->raise();

    lblSysStatus->setObjectName(QStringLiteral("lblSysStatus"));
    lblStatusMsg->setObjectName(QStringLiteral("lblStatusMsg"));
    lblDevStatus->setObjectName(QStringLiteral("lblDevStatus"));
    lblDbgCaptureStatus->setObjectName(QStringLiteral("lblDbgCaptureStatus"));
    lblLogStatus->setObjectName(QStringLiteral("lblLogStatus"));
    lblEventStatus->setObjectName(QStringLiteral("lblEventStatus"));
    lblEvents->setObjectName(QStringLiteral("lblEvents"));

    // Tab order: debug area, capture button, Clear button.
    setTabOrder(txtDbg, cbDbgCapture);
    setTabOrder(cbDbgCapture, cmdDbgClear);
    imgLogo->setFocusPolicy(Qt::NoFocus);

    tmrMain = new QTimer(this);
    tmrMain->setObjectName(QStringLiteral("tmrMain"));
    // Qt's default coarse timer may shift a timeout to share wake-ups with others, which would
    // make the poll uneven.
    tmrMain->setTimerType(Qt::PreciseTimer);
    // The bare count is handed to a timer that reckons in milliseconds, so kPollInterval must be
    // in that unit.
    tmrMain->setInterval(static_cast<int>(kPollInterval.count()));

    tmrLogFlush = new QTimer(this);
    tmrLogFlush->setObjectName(QStringLiteral("tmrLogFlush"));
    tmrLogFlush->setInterval(LogFile::kFlushIntervalMs);

    tmrTableWatch = new QTimer(this);
    tmrTableWatch->setObjectName(QStringLiteral("tmrTableWatch"));
    // The token table's file is looked at as often as the rules file.
    tmrTableWatch->setInterval(RuleStore::kWatchIntervalMs);

    tmrShare = new QTimer(this);
    tmrShare->setObjectName(QStringLiteral("tmrShare"));
    tmrShare->setInterval(static_cast<int>(kPollInterval.count()));
}

// Must run before wireHandlers, and before the constructor asks the menu bar for its height. Close
// Device, Stop Log and capture start disabled, since nothing is open or running; showLogState
// later enables either Start Log or Stop Log, not both.
void frmMain::buildMenus()
{
    QMenuBar *bar = menuBar();
    // Where the desktop puts menus in a bar of its own, this keeps them in the window, whose fixed
    // height counts on them.
    bar->setNativeMenuBar(false);

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuOpenDevice = mnuFile->addAction(QStringLiteral("&Open Device"));
    mnuCloseDevice = mnuFile->addAction(QStringLiteral("&Close Device"));
    mnuCloseDevice->setEnabled(false);
    sepLog = mnuFile->addSeparator();
    mnuStartLog = mnuFile->addAction(QStringLiteral("Start &Log..."));
    mnuStopLog = mnuFile->addAction(QStringLiteral("S&top Log"));
    mnuStopLog->setEnabled(false);
    sep1 = mnuFile->addSeparator();
    mnuOpenRecording = mnuFile->addAction(QStringLiteral("Open &Recording..."));
    mnuNewWindow = mnuFile->addAction(QStringLiteral("New &Window"));
    mnuWatchRemote = mnuFile->addAction(QStringLiteral("Watch Remote &Board..."));
    sepRecording = mnuFile->addSeparator();
    mnuExit = mnuFile->addAction(QStringLiteral("E&xit"));

    mnuOptions = bar->addMenu(QStringLiteral("&Options"));
    mnuDbgCapture = mnuOptions->addAction(QStringLiteral("Enable Debug &Capture"));
    mnuDbgCapture->setCheckable(true);
    mnuDbgCapture->setEnabled(false);
    mnuMaxData = mnuOptions->addMenu(QStringLiteral("Set Maximum Debug Data"));
    mnuDebugMax8 = mnuMaxData->addAction(QStringLiteral("8 Bytes"));
    mnuDebugMax16 = mnuMaxData->addAction(QStringLiteral("16 Bytes"));
    mnuDebugMax32 = mnuMaxData->addAction(QStringLiteral("32 Bytes"));
    mnuDebugMax64 = mnuMaxData->addAction(QStringLiteral("64 Bytes"));
    mnuDebugMaxMax = mnuMaxData->addAction(QStringLiteral("Maximum"));
    // No QActionGroup ties the five together, so Qt itself does not clear the other marks when one
    // is clicked.
    for (QAction *item : {mnuDebugMax8, mnuDebugMax16, mnuDebugMax32, mnuDebugMax64, mnuDebugMaxMax})
        item->setCheckable(true);
    // Sets the mark only: setChecked emits no triggered signal, so chooseMaxData is not called by
    // this.
    mnuDebugMax8->setChecked(true);
    sepTables = mnuOptions->addSeparator();
    mnuTokenTable = mnuOptions->addAction(QStringLiteral("&Token Table..."));
    mnuHighlightRules = mnuOptions->addAction(QStringLiteral("&Highlight Rules..."));

    mnuView = bar->addMenu(QStringLiteral("&View"));
    mnuHistory = mnuView->addAction(QStringLiteral("&History..."));
    mnuPlot = mnuView->addAction(QStringLiteral("&Plot..."));

    mnuHelp = bar->addMenu(QStringLiteral("&Help"));
    mnuAbout = mnuHelp->addAction(QStringLiteral("&About"));
}

// Each connection names the window as its context, so the lambdas that capture this are
// disconnected when the window goes.
void frmMain::wireHandlers()
{
    connect(tmrMain, &QTimer::timeout, this, &frmMain::tick);
    connect(tmrShare, &QTimer::timeout, this, [this] {
        // The timer stops only when both tests fail: a board let go but still offered keeps it
        // running, and so does a board held but not offered yet. tick starts it again for the next
        // board.
        m_work.sharing.poll();
        if (!m_work.sharing.offered() && !m_work.session.ownsBoard())
            tmrShare->stop();
    });
    connect(mnuWatchRemote, &QAction::triggered, this, &frmMain::mnuWatchRemote_Click);
    connect(mnuOpenDevice, &QAction::triggered, this, &frmMain::mnuOpenDevice_Click);
    connect(mnuCloseDevice, &QAction::triggered, this, [this] { m_work.session.closeDevice(); });
    connect(mnuStartLog, &QAction::triggered, this, &frmMain::mnuStartLog_Click);
    connect(mnuStopLog, &QAction::triggered, this, &frmMain::StopLog);
    connect(tmrLogFlush, &QTimer::timeout, this, &frmMain::flushLogs);
    connect(mnuOpenRecording, &QAction::triggered, this, &frmMain::mnuOpenRecording_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMain::Form_Terminate);
    connect(mnuNewWindow, &QAction::triggered, this, [this] {
        // Without a handler the item does nothing; making a second window is left to whoever set
        // it.
        if (newWindowHandler)
            newWindowHandler();
    });
    // A checkable action flips its own check mark before it reports the click;
    // put it back: the mark shows the session's state, which the toggle sets.
    connect(mnuDbgCapture, &QAction::triggered, this, [this](bool checkedNow) {
        // With the mark off, a click arrives here with checkedNow true, and setChecked(false)
        // restores it. This cannot come back as another click, as setChecked emits no triggered
        // signal.
        mnuDbgCapture->setChecked(!checkedNow);
        m_work.session.toggleCapture();
    });
    // The place in this array is the number given to chooseMaxData: 0 for 8 bytes, 1 for 16, up to
    // 4 for Maximum. Keep the order the same as that of widgets.mnuDebugMax in the constructor.
    const std::array<QAction *, 5> maxItems{mnuDebugMax8, mnuDebugMax16, mnuDebugMax32, mnuDebugMax64,
                                            mnuDebugMaxMax};
    for (int i = 0; i < static_cast<int>(maxItems.size()); ++i)
        connect(maxItems[i], &QAction::triggered, this, [this, i] { m_work.session.chooseMaxData(i); });
    connect(cbDbgCapture, &QPushButton::clicked, this, [this] { m_work.session.toggleCapture(); });
    connect(mnuTokenTable, &QAction::triggered, this, &frmMain::mnuTokenTable_Click);
    connect(mnuHighlightRules, &QAction::triggered, this, &frmMain::mnuHighlightRules_Click);
    connect(tmrTableWatch, &QTimer::timeout, this, &frmMain::checkTokenTableFile);
    connect(mnuHistory, &QAction::triggered, this, &frmMain::mnuHistory_Click);
    connect(mnuPlot, &QAction::triggered, this, &frmMain::mnuPlot_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmMain::mnuAbout_Click);
    connect(imgLogo, &ClickableImage::clicked, this, &frmMain::mnuAbout_Click);
    connect(cmdDbgClear, &QPushButton::clicked, this, [this] { m_work.session.clear(); });
}

Session &frmMain::session() const
{
    return m_work.session;
}

// Asked of the session each time; the window keeps no copy that could fall behind.
std::uint8_t frmMain::GetDebugMaxSetting() const
{
    return m_work.session.maxData();
}

// Ends nothing by itself: the handler decides what ending means, and without one the call has no
// effect. Exit comes here, and so does closeEvent when no closeHandler is set.
void frmMain::Form_Terminate()
{
    if (terminateHandler)
        terminateHandler();
}

// The two roads exclude each other. While m_remote is set, this window's session is not ticked
// from here and tmrShare is not started, so a remote board is not offered on to watchers by this
// tick.
void frmMain::tick()
{
    if (m_remote) {
        pumpBoardElsewhere();
        return;
    }
    m_work.session.tick();
    // A board held is offered to watchers from its own timer, which stops
    // once the board is let go and its watchers have had their end.
    if (m_work.session.ownsBoard() && !tmrShare->isActive())
        tmrShare->start();
}

// What must last between showings lives in m_deviceList, since the dialog is a new object each
// time. The PnP flag goes in by reference, and the dialog's own timer reads and clears it. exec
// runs an event loop of its own, so tmrMain goes on ticking meanwhile.
void frmMain::mnuOpenDevice_Click()
{
    frmListDevices dialog(m_work.session, m_pnp.bPnPEvent, *m_deviceList, this);
    // Left unset, the dialog only tells that a board is in use and does not offer to watch it.
    if (watchHandler)
        dialog.watch = watchHandler;
    dialog.exec();
}

// The dialog only collects the command line and the name to show; remoteHandler acts on them.
// After Cancel, or without a handler, nothing changes.
void frmMain::mnuWatchRemote_Click()
{
    frmRemote dialog(this);
    if (dialog.exec() == QDialog::Accepted && remoteHandler)
        remoteHandler(dialog.commandLine(), dialog.where());
}

// Turns the window over to a board reached through link, whose ownership passes to m_remote. From
// then on tick pumps the link instead of the session, and Open Device is disabled because the
// window no longer serves a local board.
void frmMain::showBoardElsewhere(std::unique_ptr<BoardLink> link, const QString &where)
{
    RemoteBoard::Hooks hooks;
    // What the link says (the command's start, ssh's own words when it
    // fails) shows in the debug area and the history, as a system message.
    const auto say = [this](const std::string &line) { m_work.session.tell(MessageKind::SystemNotification, line); };
    // One function serves both hooks, so a warning is told in the same way as a status line.
    hooks.status = say;
    hooks.warning = say;
    // Every window's road runs on this thread: a command that ends is never
    // waited for here.
    hooks.mayWait = false;
    m_work.session.showRecordedBoard();
    m_remote = std::make_unique<RemoteBoard>(m_work.session, std::move(link), std::move(hooks));
    mnuOpenDevice->setEnabled(false);
    m_controls->setFarSide(where.toLocal8Bit().toStdString());
    // Makes the first attempt now instead of one poll interval later. It uses m_remote, so it has
    // to come after that is set.
    pumpBoardElsewhere();
}

// m_remote must be set; both callers see to that. The current time and a wait of zero are passed
// in, so neither call is asked to wait on the GUI thread.
void frmMain::pumpBoardElsewhere()
{
    m_remote->connectWhenDue(std::chrono::steady_clock::now());
    // Looked at after the attempt to connect, so a link that has just come up is read in the same
    // tick; with none running there is nothing to pump.
    if (m_remote->running())
        m_remote->pump(std::chrono::milliseconds(0));
}

// Shuts the link down but keeps m_remote, so tick does not fall back to the local road. In a
// window without a remote board it does nothing.
void frmMain::endBoardElsewhere()
{
    if (m_remote)
        m_remote->shutdown();
}

void frmMain::mnuAbout_Click()
{
    frmSplash splash(this);
    splash.exec();
}

void frmMain::mnuHistory_Click()
{
    // Made at the first showing and kept: it opens again where it was left.
    if (!m_frmHistory) {
        // Given no parent, the history is a window of its own, owned by this pointer alone. Later
        // rule changes reach it through the rulesChanged connection made in the constructor.
        m_frmHistory = std::make_unique<frmHistory>(m_work.history);
        m_frmHistory->setRules(m_ruleStore->rules());
        m_frmHistory->setPlotHandler([this] { mnuPlot_Click(); });
    }
    m_frmHistory->open();
}

void frmMain::mnuPlot_Click()
{
    // Made at the first showing and kept, reading the history's lines from
    // then on: the values of the lines held and of every line that comes.
    if (!m_frmPlot) {
        // Kept as a member because the plot goes on reading through it for as long as it lives.
        m_plotStore = std::make_unique<HistoryLineStore>(m_work.history);
        m_frmPlot = std::make_unique<frmPlot>(*m_plotStore, m_ruleStore->rules().values(),
                                              QStringLiteral("Glintwatch - Plot"));
    }
    m_frmPlot->show();
    // For a plot that is already open, show alone would leave it behind other windows.
    m_frmPlot->raise();
    m_frmPlot->activateWindow();
}

// The dialog reaches the session only through these functions. identity and file are asked at each
// call rather than copied, so they give the table in use even when it changes while the dialog is
// open.
void frmMain::mnuTokenTable_Click()
{
    frmTokenTable::Actions actions;
    actions.useFile = [this](const QString &path) { return useTokenTableFile(path); };
    actions.useBuiltin = [this] { useBuiltinTokenTable(); };
    actions.useFolder = [this](const QString &path) { return useTokenTableFolder(path); };
    actions.identity = [this] { return QString::fromStdString(m_work.session.tokenTable().identity()); };
    actions.file = [this] { return m_tableFile; };
    frmTokenTable dialog(actions, this);
    dialog.exec();
}

// Nothing is left to do after exec: the dialog works on the store, whose rulesChanged carries new
// rules to the windows.
void frmMain::mnuHighlightRules_Click()
{
    frmRules dialog(*m_ruleStore, m_work.session.debugWindow.text(), this);
    dialog.exec();
}

namespace {
// For showing only. Paths are kept in Qt's form, with forward slashes, in m_tableFile and the
// settings.
QString pathText(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString tableName(const TokenTable &table)
{
    return QString::fromStdString(table.name() + ' ' + table.version());
}
} // namespace

// Changes nothing in the session, the label's state or the settings until the file has been read
// well, so a bad file gives false and leaves decoding as it was.
bool frmMain::useTokenTableFile(const QString &chosen)
{
    // Made absolute because the path goes into the settings and must mean the same file when the
    // program is started from another folder.
    const QString path = QFileInfo(chosen).absoluteFilePath();
    const TokenTableReading &reading = m_tableWatch.choose(QFile::encodeName(path).toStdString());
    if (!reading.good()) {
        showFileMessage(QStringLiteral("Glintwatch - Token Table"), QStringLiteral("msgTokenTable"),
                        QStringLiteral("The token table could not be read; the table in use is kept.\n%1")
                            .arg(QString::fromStdString(reading.error.toString())));
        return false;
    }
    const std::optional<TokenTable> &table = reading.table;
    m_work.session.setTokenTable(*table);
    m_tableFile = path;
    m_tableIsFolder = false;
    // The warnings were about the table before; left in place, they would keep the label yellow
    // for the new one.
    m_tableWarnings.clear();
    tmrTableWatch->start();
    Settings::setTokenTableFile(path);
    tellTable(QStringLiteral("decoding with token table %1 from %2")
                  .arg(QString::fromStdString(table->identity()), pathText(path)));
    showTokenTable();
    return true;
}

// Loads the whole folder before touching anything, so a folder without a readable table leaves the
// one in use and gives false.
bool frmMain::useTokenTableFolder(const QString &chosen)
{
    const QString path = QFileInfo(chosen).absoluteFilePath();
    std::string error;
    std::optional<TokenTableFolder> folder = TokenTableFolder::load(QFile::encodeName(path).toStdString(), &error);
    if (!folder) {
        showFileMessage(QStringLiteral("Glintwatch - Token Table"), QStringLiteral("msgTokenTable"),
                        QStringLiteral("The folder holds no token table that could be read; the table in use is "
                                       "kept.\n%1")
                            .arg(QString::fromStdString(error)));
        return false;
    }
    useFolder(path, std::move(*folder));
    // Saved here and not in useFolder, which restoreTokenTable also calls with a path that came
    // from the settings.
    Settings::setTokenTableFile(path);
    return true;
}

// The folder is moved into the session halfway through, so what the messages need (the skipped
// tables, the note and the count) is taken out of it first.
void frmMain::useFolder(const QString &path, TokenTableFolder folder)
{
    // A folder is read when chosen; its tables are not watched.
    QStringList skipped;
    for (const TokenTableError &error : folder.skipped())
        skipped << QString::fromStdString(error.toString());
    const QString note = QString::fromStdString(folder.note());
    const auto count = static_cast<int>(folder.tables().size());
    m_work.session.setTokenTables(std::move(folder));
    m_tableFile = path;
    m_tableIsFolder = true;
    // Together with stopping the timer below, this drops a single file chosen earlier. Otherwise a
    // change to that file could put its table in place of the folder's.
    m_tableWatch.forget();
    m_tableWarnings.clear();
    tmrTableWatch->stop();
    tellTable(QStringLiteral("decoding with the %1 token tables from %2, picked by the firmware's banner")
                  .arg(count)
                  .arg(pathText(path)));
    // Told directly and not through tellTable, so programMessage takes each text as a warning and
    // the label turns yellow. That needs m_tableFile set and the old warnings cleared by now.
    for (const QString &why : skipped)
        m_work.session.tell(MessageKind::TokenTable, ("token table skipped: " + why).toStdString());
    if (!note.isEmpty())
        m_work.session.tell(MessageKind::TokenTable, note.toStdString());
    // One box for all skipped tables, after each has been told on its own for the history.
    if (!skipped.isEmpty())
        showFileMessage(QStringLiteral("Glintwatch - Token Table"), QStringLiteral("msgTokenTable"),
                        QStringLiteral("Some token tables in the folder could not be read and are skipped:\n%1")
                            .arg(skipped.join(u'\n')));
    showTokenTable();
}

void frmMain::useBuiltinTokenTable()
{
    // Read before m_tableFile is cleared: choosing the built-in table while it is already in use
    // tells nothing.
    const bool wasFile = !m_tableFile.isEmpty();
    m_work.session.setTokenTable(TokenTable::builtin());
    m_tableFile.clear();
    m_tableIsFolder = false;
    m_tableWatch.forget();
    m_tableWarnings.clear();
    tmrTableWatch->stop();
    // With the setting cleared, restoreTokenTable returns at once at the next start and the
    // built-in table stays.
    Settings::setTokenTableFile(QString());
    if (wasFile)
        tellTable(QStringLiteral("decoding with the built-in token table %1")
                      .arg(QString::fromStdString(TokenTable::builtin().identity())));
    showTokenTable();
}

// Takes up the choice of an earlier run. It is meant for the start, before another table is
// chosen, since its failure messages say that the built-in table decodes. It does not write the
// setting, and after a failure m_tableFile is left alone, so no label comes up for a table that is
// not in use.
void frmMain::restoreTokenTable()
{
    const QString path = Settings::tokenTableFile();
    if (path.isEmpty())
        return;
    // A path that no longer exists is not a directory either, so it goes on to the single-file
    // branch and is reported from there.
    if (QFileInfo(path).isDir()) {
        std::string error;
        std::optional<TokenTableFolder> folder = TokenTableFolder::load(QFile::encodeName(path).toStdString(), &error);
        if (folder) {
            useFolder(path, std::move(*folder));
            return;
        }
        // The choice stays remembered: the tables may be back at the next start.
        tellTable(QStringLiteral("token tables of %1 could not be read: %2; decoding with the built-in table")
                      .arg(pathText(path), QString::fromStdString(error)));
        showFileMessage(QStringLiteral("Glintwatch - Token Table"), QStringLiteral("msgTokenTable"),
                        QStringLiteral("The folder of token tables chosen could not be read:\n%1\n\n"
                                       "The built-in table decodes the tokens. Options, Token Table... "
                                       "chooses another table.")
                            .arg(QString::fromStdString(error)));
        return;
    }
    const TokenTableReading &reading = m_tableWatch.choose(QFile::encodeName(path).toStdString());
    if (!reading.good()) {
        // The choice stays remembered: the file may be back at the next start.
        const QString why = QString::fromStdString(reading.error.toString());
        tellTable(QStringLiteral("token table %1 could not be read: %2; decoding with the built-in table")
                      .arg(pathText(path), why));
        showFileMessage(QStringLiteral("Glintwatch - Token Table"), QStringLiteral("msgTokenTable"),
                        QStringLiteral("The token table chosen could not be read:\n%1\n\n"
                                       "The built-in table decodes the tokens. Options, Token Table... "
                                       "chooses another table.")
                            .arg(why));
        return;
    }
    const std::optional<TokenTable> &table = reading.table;
    m_work.session.setTokenTable(*table);
    m_tableFile = path;
    tmrTableWatch->start();
    tellTable(QStringLiteral("decoding with token table %1 from %2")
                  .arg(QString::fromStdString(table->identity()), pathText(path)));
    showTokenTable();
}

// Runs from tmrTableWatch, which is started only when a single file is taken into use. Good puts
// the new table in the session, Broken is told while the last good table decodes on, and other
// results need nothing done.
void frmMain::checkTokenTableFile()
{
    // Read again off the GUI thread, where the poll runs: a large table
    // never makes a tick late.
    const WatchedTokenTable::Look look = m_tableWatch.check();
    if (look == WatchedTokenTable::Look::Broken) {
        const QString text = QStringLiteral("token table %1 changed and could not be read again: %2; "
                                            "decoding goes on with %3")
                                 .arg(pathText(m_tableFile), QString::fromStdString(m_tableWatch.broken().error.toString()),
                                      QString::fromStdString(m_work.session.tokenTable().identity()));
        tellTable(text);
        showFileMessage(QStringLiteral("Glintwatch - Token Table"), QStringLiteral("msgTokenTable"), text);
        return;
    }
    if (look != WatchedTokenTable::Look::Good)
        return;
    // Taken without a test for null or empty: a Good look is what stands for a reading with a
    // table in it.
    const TokenTable &table = *m_tableWatch.inUse()->table;
    m_work.session.setTokenTable(table);
    // The file's new content is judged afresh, so warnings about the old content go, and the label
    // with them returns to its plain colour.
    m_tableWarnings.clear();
    tellTable(QStringLiteral("token table %1 read again from %2")
                  .arg(QString::fromStdString(table.identity()), pathText(m_tableFile)));
    showTokenTable();
}

void frmMain::tellTable(const QString &text)
{
    // Told for the history and the log; not a warning about the table.
    m_tellingTable = true;
    // Relies on tell calling programMessage before it returns. Were the text delivered later, the
    // flag would be down again and the text would be kept as a warning.
    m_work.session.tell(MessageKind::TokenTable, text.toStdString());
    m_tellingTable = false;
}

// Turns a line into a desktop notification when m_notices answers with a rule for it. The test for
// active comes first, so without such rules a line costs neither a clock reading nor a match.
void frmMain::firmwareLine(std::string_view line)
{
    if (!m_notices.active())
        return;
    const std::optional<std::size_t> rule = m_notices.take(line, LineNotices::Clock::now());
    if (!rule)
        return;
    // Made at the first notification and owned by the window. A failure is told under the kind
    // Notification, which programMessage passes over, so it does not end up among the table's
    // warnings.
    if (m_notifier == nullptr) {
        m_notifier = new DesktopNotifier(this);
        connect(m_notifier, &DesktopNotifier::activated, this, &frmMain::showNotifiedLine);
        connect(m_notifier, &DesktopNotifier::failed, this, [this](const QString &why) {
            m_work.session.tell(MessageKind::Notification,
                                ("desktop notifications could not be sent: " + why).toStdString());
        });
    }
    // The history took the line before this window heard of it.
    const History &history = m_work.history;
    // endNumber is one past the newest line: when it is 57, the line just heard is 56. The test
    // for zero keeps the unsigned subtraction from wrapping round to a huge number.
    const std::uint64_t number = history.endNumber() > 0 ? history.endNumber() - 1 : 0;
    const highlight::Rule &matched = m_ruleStore->rules().rules()[*rule];
    // line is only a view, so its text is copied into a string for the notification. The number
    // comes back in showNotifiedLine when the user clicks it.
    m_notifier->notify(QStringLiteral("Glintwatch: %1").arg(QString::fromStdString(matched.label())),
                       QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), number);
}

void frmMain::showNotifiedLine(std::uint64_t number)
{
    // The main window in front, and the line in the history.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    // The click may come long after the line, when the history has already dropped it; then the
    // main window in front is all there is to show.
    if (!m_work.history.holds(number))
        return;
    // Makes the history window if there is none yet, so m_frmHistory is not null in the lines
    // below.
    mnuHistory_Click();
    // The table takes new lines in at intervals, so a line just notified may not have its row yet;
    // it is brought in before it is selected.
    m_frmHistory->refresh();
    m_frmHistory->selectLine(number);
}

// Collects the warnings about the table in use for the label. Messages of other kinds, those told
// by tellTable, and those that come while no file or folder is chosen are passed over.
void frmMain::programMessage(MessageKind kind, std::string_view text)
{
    if (kind == MessageKind::TokenTableChoice) {
        // The banner picked another table of the folder: a fresh start.
        m_tableWarnings.clear();
        showTokenTable();
        return;
    }
    if (kind != MessageKind::TokenTable || m_tellingTable || m_tableFile.isEmpty())
        return;
    // Appended as it comes, repeats included; the list is emptied when another table is taken into
    // use or the file is read again.
    m_tableWarnings << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    showTokenTable();
}

// Draws the label wholly from m_tableFile, m_tableIsFolder, m_tableWarnings and the session's
// current table, so callers set those first. An empty m_tableFile stands for the built-in table
// and hides it.
void frmMain::showTokenTable()
{
    if (m_tableFile.isEmpty()) {
        lblTokenTable->hide();
        return;
    }
    const TokenTable &table = m_work.session.tokenTable();
    lblTokenTable->setText(QStringLiteral("Tokens: %1").arg(tableName(table)));
    const QString about =
        m_tableIsFolder ? QStringLiteral("Token table %1, picked by the firmware's banner from the folder\n%2")
                              .arg(QString::fromStdString(table.identity()), pathText(m_tableFile))
                        : QStringLiteral("Token table %1\n%2").arg(QString::fromStdString(table.identity()), pathText(m_tableFile));
    if (m_tableWarnings.isEmpty()) {
        // Takes the warning colour back; otherwise a label that was once yellow would stay so
        // after its warnings were cleared.
        lblTokenTable->setAutoFillBackground(false);
        lblTokenTable->setPalette(centralWidget()->palette());
        lblTokenTable->setToolTip(about);
    } else {
        // Told once a board session by the session; shown until the table changes.
        Indicator::setColour(lblTokenTable, Indicator::LightYellow);
        // The warnings come first, one to a line, then an empty line and the table they are about.
        lblTokenTable->setToolTip(m_tableWarnings.join(u'\n') + QStringLiteral("\n\n") + about);
    }
    lblTokenTable->show();
}

void frmMain::showFileMessage(const QString &title, const QString &objectName, const QString &text)
{
    // Window-modal and not waited for: the poll timer and capture go on.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setObjectName(objectName);
    // The box deletes itself when closed, so no pointer to it is kept; if the window goes first,
    // the box goes with it as its child.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void frmMain::mnuStartLog_Click()
{
    // The file grows at its end; choosing one that exists is no overwrite.
    QString filter = kLogFilter;
    // filter works both ways: it preselects the text log and comes back holding the type chosen.
    // That is how a name typed without an ending can still start a recording.
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Start Log"), QStringLiteral("glintwatch.log"),
                                                kLogFilter + QStringLiteral(";;") + kRecordingFilter
                                                    + QStringLiteral(";;All files (*)"),
                                                &filter, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return;
    // The type chosen, or the file's ending, decides.
    if (filter == kRecordingFilter || path.endsWith(QStringLiteral(".gwrec"), Qt::CaseInsensitive))
        StartRecording(path);
    else
        StartLog(path);
}

// Starts a text log, or hands a recording's file name on to StartRecording. The result tells
// whether it runs; a failure has already been shown to the user.
bool frmMain::StartLog(const QString &path)
{
    // Repeats the menu handler's test for callers that bring only a path, so that text lines are
    // not appended to a recording's file.
    if (path.endsWith(QStringLiteral(".gwrec"), Qt::CaseInsensitive))
        return StartRecording(path);
    std::string error;
    const bool started = m_work.log.start(QFile::encodeName(path).toStdString(), &error);
    if (started)
        m_work.recorder.beginLog(m_work.log);
    // Shown after a failure too, so the indicator and the menu items follow what the log reports
    // rather than what was asked for.
    showLogState();
    if (!started)
        showLogMessage(QString::fromLocal8Bit(error.c_str()));
    return started;
}

// Ends a running log or recording before it opens the new file, so after a failed opening neither
// is running.
bool frmMain::StartRecording(const QString &path)
{
    StopLog();
    std::string error;
    std::unique_ptr<RecordingWriter> writer = RecordingRun::openFile(QFile::encodeName(path).toStdString(), &error);
    if (!writer) {
        showLogState();
        showLogMessage(QString::fromLocal8Bit(error.c_str()));
        return false;
    }
    m_recordingClock = std::make_unique<LineClock>();
    // The recording's time function holds this raw pointer, so the clock must outlive m_recording.
    // StopLog and flushLogs reset the two in that order.
    const LineClock *clock = m_recordingClock.get();
    m_recording = std::make_unique<RecordingRun>(m_work.session, std::move(writer), [clock] { return clock->now(); });
    // The start time comes from the same clock that times the lines, so the two agree. The board's
    // state goes in as well, because a recording may begin in the middle of a board's session.
    m_recording->begin(clock->startTime(), m_work.recorder.boardState());
    showLogState();
    return true;
}

bool frmMain::isRecording() const
{
    return m_recording != nullptr;
}

// Ends whichever of the two is running. StartRecording calls it without asking whether there is
// one, so it must also do for neither.
void frmMain::StopLog()
{
    m_work.log.stop();
    if (m_recording) {
        // Nothing more is recorded; what waits goes to the file.
        const bool written = m_recording->close();
        // Copied out before reset destroys the run that holds it; it is shown only when close
        // reports that not everything was written.
        const std::string error = m_recording->error();
        m_recording.reset();
        m_recordingClock.reset();
        if (!written)
            showLogMessage(QStringLiteral("Recording stopped: %1").arg(QString::fromLocal8Bit(error.c_str())));
    }
    showLogState();
}

// Called by tmrLogFlush. A text log tells its failure through logFailed, while a recording gives
// it as the result of flush, so only the recording is dealt with here.
void frmMain::flushLogs()
{
    m_work.log.flush();
    if (m_recording && !m_recording->flush()) {
        // The file cannot be written any more: the recording stops, capture goes on.
        const QString text = QStringLiteral("Recording stopped: %1")
                                 .arg(QString::fromLocal8Bit(m_recording->error().c_str()));
        m_recording.reset();
        m_recordingClock.reset();
        showLogState();
        showLogMessage(text);
    }
}

void frmMain::mnuOpenRecording_Click()
{
    // In the folder of the recording opened last, once there was one.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Recording"),
                                                      Settings::recordingFolder(),
                                                      kRecordingFilter + QStringLiteral(";;All files (*)"));
    if (path.isEmpty())
        return;
    Settings::setRecordingFolder(QFileInfo(path).absolutePath());
    OpenRecording(path);
}

// Gives null when the file could not be loaded. Otherwise the window is handed back for use while
// it is open; a caller must not keep the pointer beyond its closing.
frmRecording *frmMain::OpenRecording(const QString &path)
{
    // A window of its own, not owned by this one: it goes when it is closed.
    auto *window = new frmRecording(path, m_work.session.tokenTable());
    // With a folder of tables, the recording's own banners pick from it.
    if (m_tableIsFolder && m_work.session.tokenFolder())
        window->decodeWithFolder(*m_work.session.tokenFolder(), m_tableFile);
    // The folder of tables is handed over before this, so that it is there when the lines are
    // loaded.
    if (!window->load()) {
        // The window was never shown, so no closing will remove it; it is deleted by hand.
        delete window;
        return nullptr;
    }
    window->setRules(m_ruleStore->rules());
    // The recording's window is the context, not this one: the connection ends when that window is
    // deleted, so the captured pointer is not used after it.
    connect(m_ruleStore, &RuleStore::rulesChanged, window, [this, window] { window->setRules(m_ruleStore->rules()); });
    window->show();
    return window;
}

// One state for both kinds: active when a text log or a recording runs. It also runs the flush
// timer, so code that starts or ends either must call it, or what waits would not be flushed at
// intervals.
void frmMain::showLogState()
{
    const bool active = m_work.log.isActive() || m_recording != nullptr;
    if (active) {
        tmrLogFlush->start();
        Indicator::setColour(lblLogStatus, Indicator::Green);
        lblLogStatus->setToolTip(
            m_recording ? QStringLiteral("Recording to %1 (a recording: File, Open Recording shows it)")
                              .arg(QDir::toNativeSeparators(QFile::decodeName(m_recording->path().c_str())))
                        : QStringLiteral("Logging to %1 (a text log)")
                              .arg(QDir::toNativeSeparators(QFile::decodeName(m_work.log.path().c_str()))));
    } else {
        tmrLogFlush->stop();
        Indicator::setColour(lblLogStatus, Indicator::Red);
        lblLogStatus->setToolTip(kLogIndicatorTip);
    }
    mnuStartLog->setEnabled(!active);
    mnuStopLog->setEnabled(active);
}

void frmMain::logFailed(const std::string &message)
{
    // Told from inside a flush or a poll tick: the state shows at once, the
    // message once the tick is done.
    showLogState();
    const QString text = QString::fromLocal8Bit(message.c_str());
    // The text is a copy, as message is only sure to last for this call. With the window as
    // context, the message is dropped if the window goes first.
    QTimer::singleShot(0, this, [this, text] { showLogMessage(text); });
}

void frmMain::showLogMessage(const QString &text)
{
    // Window-modal and not waited for: the poll timer and capture go on.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Glintwatch - Log"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("msgLog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Being unloaded ends the program, unless other windows go on; the
    // closing is never cancelled.
    event->accept();
    // With a closeHandler set, Form_Terminate is not called from here, and whether the program
    // ends is up to that handler.
    if (closeHandler)
        closeHandler();
    else
        Form_Terminate();
}
