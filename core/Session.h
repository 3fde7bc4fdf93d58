#pragma once

#include "capture/CaptureControl.h"
#include "capture/DebugDecoder.h"
#include "capture/PollCycle.h"
#include "capture/TokenTableFolder.h"
#include "capture/TokenTrust.h"
#include "core/ListenerList.h"
#include "core/ModPnP.h"
#include "core/SessionListener.h"
#include "core/StatePresentation.h"
#include "device/AppStateMachine.h"
#include "device/BoardLock.h"
#include "device/DeviceCatalogue.h"
#include "device/DeviceHandle.h"
#include "display/DebugWindow.h"
#include "record/RecordingFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class VantorixApi;

// One board's road, the same for every face: the application variables and
// the procedures that share them (state machine, capture, poll cycle,
// decoder, debug window, system notifications). The faces drive it through
// its operations and learn what happens from its listeners; they attach
// their controls to its parts. Every variable holds its start value from
// construction, before any window exists; a test makes a fresh one.
class Session final : private MessageSink,
                      private AppStateObserver,
                      private CaptureObserver,
                      private PollObserver,
                      private LineListener,
                      private LineEndWatcher {
public:
    // Whether the main debug area's text is kept: a face with no such area
    // (the command line) needs only the lines.
    enum class DebugArea : std::uint8_t { Kept, None };

    explicit Session(VantorixApi &libraryApi, DebugArea area = DebugArea::Kept);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void addListener(SessionListener *listener) { m_listeners.add(listener); }
    void removeListener(SessionListener *listener) { m_listeners.remove(listener); }

    // --- Operations, each sequence written once for every face.

    // Start-up takes the device symbolic name from the command line
    // ("Vantorix" when it is empty); whether a name was given.
    bool takeCommandLine(std::string_view commandLine);
    // Start-up's last step: no device, no handle, idle, once more.
    void confirmStartValues();
    // Boards are claimed before they are opened, in this program's name
    // ("glintwatch", "glintwatch-cli"): one owner per board across programs.
    // A session that claims nothing (a test's) opens as it is told.
    void claimBoardsAs(std::string program) { m_claimant = std::move(program); }
    bool claimsBoards() const { return !m_claimant.empty(); }
    // What became of a selection: a board another program owns is left
    // alone, and the session stays as it was.
    struct Selection {
        bool inUse = false;
        BoardOwner owner;
        std::string text; // "Vantorix0 (VT012345) is in use by glintwatch-cli, pid 1234, user ci"
    };
    // The selection dialog's OK: the name typed and the device chosen from
    // the list made for it; with none chosen the selected instance is
    // forgotten and nothing else happens.
    Selection selectDevice(std::string_view name, const std::optional<ListedDevice> &device);
    // File, Close Device.
    void closeDevice();
    // The capture command and the capture box.
    void toggleCapture();
    // A maximum-data item, 0 (8 bytes) to 4 (Maximum).
    void chooseMaxData(int index);
    // The Clear button: the debug area only; a firmware line that was on its
    // way stays whole.
    void clear();
    // One tick of the poll timer.
    void tick();
    // The poll timer runs from now on, whatever the state: the desktop
    // program's timer is on from its start (the state machine switches it
    // from there); the command line's starts with the first open.
    void startPolling();
    // A system notification (SE_*).
    void systemEvent(std::int32_t code);
    // A line of the library binding's: the library or a function missing.
    void libraryError(std::string_view line);
    // The end of the run: the unfinished firmware line handed on as the last
    // line, capture off, close. Runs again as often as the end is asked for.
    void shutdown();
    // Decodes with this table from the next byte on. With a table of the
    // user's, what arrives is checked against it (a banner of another
    // firmware, a token it does not define) and told once per board
    // session as a MessageKind::TokenTable message, which the main debug
    // area does not show. The built-in table is not checked: the program
    // shows its undefined text as it always has.
    void setTokenTable(const TokenTable &table);
    const TokenTable &tokenTable() const { return m_table; }
    // Decodes with a folder of tables: its start table until a banner
    // arrives, then the table the banner fits, told as a
    // MessageKind::TokenTableChoice message just before the banner line,
    // which is decoded with it. A banner that fits none leaves the table in
    // use and is told once per board session, naming the tables tried.
    // setTokenTable() leaves the folder.
    void setTokenTables(TokenTableFolder folder);
    bool decodesWithFolder() const { return m_folder.has_value(); }
    const std::optional<TokenTableFolder> &tokenFolder() const { return m_folder; }
    bool builtinTokenTable() const { return !m_trust.has_value(); }
    // A message of the program's own that is no part of the board's road
    // (a token table that could not be read, say): told like any other; the
    // main debug area shows only the kinds it has always shown.
    void tell(MessageKind kind, std::string_view text) { programMessage(kind, text); }

    // --- A board source other than the library: a recording. What it read
    // and what happened to its board are handed in here, and from here on
    // the road is the live one: the poll cycle's counters, the token
    // table's checks, the decoder, the line stream, the listeners. The
    // state machine's state follows the recorded changes (nothing is sent
    // to a board); capture and the maximum data follow the recorded ones.

    // The board's state as recorded is shown on the attached controls too
    // (indicators, status, caption), as a live board's is: for a window
    // whose board is elsewhere. Without it only the listeners are told.
    void showRecordedBoard() { m_showRecorded = true; }

    // A recorded session begins (a header): the unfinished line of the one
    // before ends, the table's checks start afresh, idle, capture off.
    void beginRecordedSession(const RecordingSession &header);
    // A recorded read: the bytes the board sent.
    void takeRecordedRead(const std::uint8_t *bytes, std::int32_t count) { poll.takeRecordedRead(bytes, count); }
    // A recorded event. A message about the token table is not repeated: the
    // table in use is checked afresh and says what it has to say.
    void takeRecordedEvent(const RecordingEvent &event);
    // The recording is done: the line it left unfinished is handed on.
    void endRecording() { decoder.endUnfinished(); }

    // Everything of a recorded session that decides what is told from here
    // on (the unfinished line, the table's checks, the board's state and
    // label, capture), so that a recording can be decoded again from a
    // point in its middle: restore it into a session that decodes with the
    // same table, then hand in the records from that point.
    struct RecordedState {
        std::string unfinished;
        TokenTrust::Seen trust;
        std::uint8_t appState = 0;
        std::string symbolicName;
        std::string deviceLabel;
        std::string serial;
        bool captureOn = false;
        std::uint8_t maxData = 0;
        // With a folder of tables: the one in use (nothing for the folder's
        // start table), the raw bytes of the unfinished line, and whether a
        // banner that fits none was told.
        std::optional<std::size_t> folderTable;
        DebugDecoder::RawLine rawLine;
        bool folderMismatchTold = false;
    };
    RecordedState recordedState() const;
    void restoreRecordedState(const RecordedState &state);

    // Closes a handle that the capture-off presence test opened after the
    // device was gone (see StatePresentation), and lets the board go. The
    // command line ends with it; the desktop program's process ends without,
    // and the system lets its board go with it.
    void closeLeftoverHandle();
    // Whether this session holds its board's lock.
    bool ownsBoard() const { return m_boardLock != nullptr; }

    // --- State, as the faces read it. Capture and the maximum data are the
    // session's own (its capture part's), set by its operations and by a
    // recorded board, told by captureChanged; whether polling runs is the
    // poll timer's, switched by the state machine and startPolling, told by
    // pollingChanged. Controls only show them, and a window that goes
    // (its controls detached) leaves them as they were.
    std::uint8_t state() const { return machine.bAppState; }
    bool captureOn() const { return capture.bCaptureEnabled != 0; }
    std::uint8_t maxData() const { return capture.GetDebugMaxSetting(); }
    bool pollTimerEnabled() const { return machine.pollTimer().isEnabled(); }
    const std::string &symbolicName() const { return device.sDevSymName; }
    // Name and instance of the device selected, or of the last one ("Vantorix0").
    const std::string &deviceLabel() const { return m_deviceLabel; }
    const std::string &serial() const { return m_serial; }
    std::int32_t pollCount() const { return poll.lPollCount; }
    std::int32_t eventCount() const { return poll.lEventCount; }

    // --- The parts, which the faces attach their controls to.
    VantorixApi &api;
    DebugWindow debugWindow;
    DebugDecoder decoder;
    DeviceHandle device{api, *this};
    CaptureControl capture{device};
    StatePresentation presentation{device, capture};
    AppStateMachine machine{device};
    PollCycle poll{device, machine, capture, decoder};
    ModPnP pnp{*this, machine};

private:
    void showRecordedState();
    void programMessage(MessageKind kind, std::string_view text) override;
    void appStateChanged(std::int32_t event, std::uint8_t from, std::uint8_t to) override;
    void captureSettingChanged() override;
    void debugRead(const std::uint8_t *bytes, std::int32_t count) override;
    void countersChanged(std::int32_t pollCount, std::int32_t eventCount) override;
    void debugLine(std::string_view line) override;

    void unkeptBytes(std::string_view raw) override;
    bool lineEnding(std::optional<std::string_view> rawLine) override;
    bool pickTable(std::string_view rawLine);

    void useTable(const TokenTable &table);
    void tellTrust(const std::optional<TokenTrustWarning> &warning);
    void recordedCapture(bool on, std::int64_t maxData);
    void tellPolling();

    void releaseBoard();

    ListenerList<SessionListener> m_listeners;
    std::string m_claimant;
    std::unique_ptr<BoardLock> m_boardLock;
    std::string m_lockedSerial;
    bool m_lockWarned = false;
    TokenTable m_table = TokenTable::builtin();
    std::optional<TokenTrust> m_trust;
    std::optional<TokenTableFolder> m_folder;
    bool m_folderMismatchTold = false;
    std::string m_deviceLabel;
    std::string m_serial;
    // What the listeners were last told.
    bool m_captureOn = false;
    std::uint8_t m_maxData = 0;
    bool m_showRecorded = false;
    bool m_polling = false;
    bool m_ending = false;
};
