#pragma once

#include "record/LineNotices.h"

#include "capture/TokenTableFolder.h"

#include "capture/TokenTable.h"
#include "core/WatchedFiles.h"
#include "core/SessionListener.h"
#include "display/LogFile.h"

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class ClickableImage;
class DebugTextView;
class RuleStore;
class frmHistory;
class DesktopNotifier;
class frmPlot;
class HistoryLineStore;
class frmRecording;
class LineClock;
class RecordingRun;
class frmPnP;
class BoardLink;
class RemoteBoard;
struct DeviceListMemory;
class MainWindowControls;
struct Workbench;
class Session;

// The main window: capture button, Clear button, logo, the debug area and
// the status bar, with the File, Options, View and Help menus. It shows and
// forwards; the modules decide.
class frmMain : public QMainWindow, private LogFileObserver, private SessionListener {
    Q_OBJECT
public:
    frmMain(Workbench &work, frmPnP &pnp, QWidget *parent = nullptr);
    ~frmMain() override;

    std::uint8_t GetDebugMaxSetting() const;

    // The window's terminate handler; start-up points it at ShutdownApp.
    std::function<void()> terminateHandler;
    // The close box: the Shell decides whether the program ends with this
    // window (with none set, it does, as File, Exit).
    std::function<void()> closeHandler;
    // File, New Window: the Shell makes the window.
    std::function<void()> newWindowHandler;
    // File, Watch Remote Board...: the Shell makes a window for the command
    // chosen (its words, and how the window names where the board is).
    std::function<void(const std::vector<std::string> &command, const QString &where)> remoteHandler;
    // Watch, offered for a board that another program of this user owns:
    // the Shell makes a window on its stream.
    std::function<void(const std::string &serial)> watchHandler;

    // This window shows a board elsewhere, whose stream comes through this
    // link (a command's output, another program's offer) instead of the
    // library: capture and the maximum data are the far side's, shown and
    // disabled; the link is started again when it ends.
    void showBoardElsewhere(std::unique_ptr<BoardLink> link, const QString &where);
    RemoteBoard *boardElsewhere() const { return m_remote.get(); }
    // The link stopped; the board's end told as a run's end.
    void endBoardElsewhere();
    Session &session() const;

    // Handlers that other handlers run.
    void Form_Terminate();
    void mnuOpenDevice_Click();
    void mnuWatchRemote_Click();
    void mnuAbout_Click();
    void mnuHistory_Click();
    void mnuPlot_Click();
    void mnuStartLog_Click();
    void mnuTokenTable_Click();
    void mnuHighlightRules_Click();

    // Decodes with the token table in this file from now on, remembers the
    // choice and watches the file; false after saying why it could not (the
    // table in use stays).
    bool useTokenTableFile(const QString &path);
    // Decodes with the tables of a folder, picked by the firmware's banner;
    // false after saying why when the folder holds no table that reads.
    bool useTokenTableFolder(const QString &path);
    // Decodes with the built-in table and forgets the file chosen.
    void useBuiltinTokenTable();
    // Start-up: uses the remembered table file, if any. One that cannot be
    // read leaves the built-in table and is told once.
    void restoreTokenTable();
    // Reads the table file again when it changed on disk; a version that
    // cannot be read keeps the table in use and says why.
    void checkTokenTableFile();
    // The token table file in use; empty for the built-in table.
    const QString &tokenTableFile() const { return m_tableFile; }
    // The highlight rules of the program's windows.
    RuleStore *ruleStore() const { return m_ruleStore; }

    // Starts a log to this file (Start Log without asking for it): a
    // recording when the name ends in .gwrec, else a text log; false after
    // saying why it could not.
    bool StartLog(const QString &path);
    // Starts a recording (docs/recording-format.md) to this file, appended.
    bool StartRecording(const QString &path);
    // Stops the log or the recording, whichever runs, writing what waits.
    void StopLog();
    bool isRecording() const;
    // File, Open Recording without asking for the file: a window of its own,
    // or nullptr after saying why the file cannot be read.
    frmRecording *OpenRecording(const QString &path);
    // The history window, once View, History has opened it.
    frmHistory *historyWindow() const { return m_frmHistory.get(); }
    // The plot window, once View, Plot has opened it.
    frmPlot *plotWindow() const { return m_frmPlot.get(); }
    // The desktop notifications of rules with notify = true, once one was sent.
    DesktopNotifier *notifier() const { return m_notifier; }

    QPushButton *cbDbgCapture = nullptr;
    QPushButton *cmdDbgClear = nullptr;
    ClickableImage *imgLogo = nullptr;
    DebugTextView *txtDbg = nullptr;
    QLabel *lblSysStatus = nullptr;
    QLabel *lblStatusMsg = nullptr;
    QLabel *lblDevStatus = nullptr;
    QLabel *lblDbgCaptureStatus = nullptr;
    QLabel *lblLogStatus = nullptr;
    QLabel *lblEventStatus = nullptr;
    QLabel *lblEvents = nullptr;
    // The token table file in use: shown only when one is.
    QLabel *lblTokenTable = nullptr;
    QTimer *tmrMain = nullptr;
    // Writes the log's waiting lines while a log runs.
    QTimer *tmrLogFlush = nullptr;
    // Looks at the token table file for changes while one is in use.
    QTimer *tmrTableWatch = nullptr;
    // Hands this window's board to watchers while it holds one.
    QTimer *tmrShare = nullptr;

    QMenu *mnuFile = nullptr;
    QAction *mnuOpenDevice = nullptr;
    QAction *mnuCloseDevice = nullptr;
    QAction *sepLog = nullptr;
    QAction *mnuStartLog = nullptr;
    QAction *mnuStopLog = nullptr;
    QAction *sep1 = nullptr;
    QAction *mnuOpenRecording = nullptr;
    QAction *sepRecording = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuOptions = nullptr;
    QAction *mnuDbgCapture = nullptr;
    QMenu *mnuMaxData = nullptr;
    QAction *mnuDebugMax8 = nullptr;
    QAction *mnuDebugMax16 = nullptr;
    QAction *mnuDebugMax32 = nullptr;
    QAction *mnuDebugMax64 = nullptr;
    QAction *mnuDebugMaxMax = nullptr;
    QAction *sepTables = nullptr;
    QAction *mnuTokenTable = nullptr;
    QAction *mnuHighlightRules = nullptr;
    QMenu *mnuView = nullptr;
    QAction *mnuHistory = nullptr;
    QAction *mnuNewWindow = nullptr;
    QAction *mnuWatchRemote = nullptr;
    QAction *mnuPlot = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuAbout = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void wireHandlers();
    void showLogState();
    void showLogMessage(const QString &text);
    void logFailed(const std::string &message) override;
    void programMessage(MessageKind kind, std::string_view text) override;
    void firmwareLine(std::string_view line) override;
    void showNotifiedLine(std::uint64_t number);
    void showTokenTable();
    void useFolder(const QString &path, TokenTableFolder folder);
    void tellTable(const QString &text);
    void showFileMessage(const QString &title, const QString &objectName, const QString &text);
    void flushLogs();
    void tick();
    void pumpBoardElsewhere();
    void mnuOpenRecording_Click();

    Workbench &m_work;
    frmPnP &m_pnp;
    std::unique_ptr<DeviceListMemory> m_deviceList;
    std::unique_ptr<MainWindowControls> m_controls;
    std::unique_ptr<frmHistory> m_frmHistory;
    // The plot reads the history's lines through a store of its own.
    std::unique_ptr<HistoryLineStore> m_plotStore;
    std::unique_ptr<frmPlot> m_frmPlot;
    RuleStore *m_ruleStore = nullptr;
    // Lines that the rules ask to be notified, sent once the first is due.
    LineNotices m_notices;
    DesktopNotifier *m_notifier = nullptr;
    QString m_tableFile;
    bool m_tableIsFolder = false;
    WatchedTokenTable m_tableWatch;

public:
    // Whether a changed token table file is being read again.
    bool tableReloading() const { return m_tableWatch.reloading(); }

private:
    // What the session said about the table in use not fitting the firmware.
    QStringList m_tableWarnings;
    bool m_tellingTable = false;
    // The recording that Start Log writes, while one runs.
    std::unique_ptr<LineClock> m_recordingClock;
    std::unique_ptr<RecordingRun> m_recording;
    // The board elsewhere this window shows, if it shows one.
    std::unique_ptr<RemoteBoard> m_remote;
};
