/*
 * Joins a board's state machine, capture, polling and decoder to the session's listeners: these
 * parts report here as observers, and the reports go on to the SessionListeners. Live use goes
 * through selectDevice, tick, closeDevice and shutdown; a replay begins with beginRecordedSession
 * and feeds takeRecordedEvent, which write the same state fields directly. The optional m_trust
 * checks firmware bytes and lines against the token table in use and may return a warning to tell.
 * With a folder of tables, that check waits for the line's end, after a banner has had its chance
 * to change the table.
 */
#include "core/Session.h"

#include "core/ProgramFacts.h"
#include "device/AppState.h"
#include "record/RecordedEvents.h"

#include <algorithm>


Session::Session(VantorixApi &libraryApi, DebugArea area) : api(libraryApi)
{
    // Without DebugArea::Kept the decoder has no window, so programMessage later finds hasWindow()
    // false and reaches the listeners alone.
    if (area == DebugArea::Kept)
        decoder.setWindow(&debugWindow);
    decoder.InitDebugStrings();
    decoder.lines().subscribe(this);
    machine.setObserver(this);
    capture.setObserver(this);
    poll.setObserver(this);
    // Starting from capture's own setting keeps captureSettingChanged from reporting a change of
    // maximum that never happened.
    m_maxData = capture.GetDebugMaxSetting();
}

// Undoes each registration the constructor made, so none of these parts keeps a pointer to a
// session that is going away.
Session::~Session()
{
    decoder.lines().unsubscribe(this);
    machine.setObserver(nullptr);
    capture.setObserver(nullptr);
    poll.setObserver(nullptr);
}

// Returns whether a name was given; an empty command line selects kDefaultDeviceName and returns
// false.
bool Session::takeCommandLine(std::string_view commandLine)
{
    const bool named = !commandLine.empty();
    device.sDevSymName = named ? std::string(commandLine) : std::string(kDefaultDeviceName);
    return named;
}

void Session::confirmStartValues()
{
    device.bDevInstance = DeviceHandle::kNoInstance;
    device.lDevHandle = DeviceHandle::kNoHandle;
    machine.bAppState = AS_IDLE;
}

// The lock is tried before anything is changed, so a refusal leaves the name, the instance and the
// open board as they were. After that the order is close, swap the lock, open. With no chosen
// board only the name and kNoInstance are set, and no event is sent.
Session::Selection Session::selectDevice(std::string_view name, const std::optional<ListedDevice> &chosen)
{
    // A board another program owns is not touched, nor is what this session
    // has open: two programs reading one board would each get part of its
    // bytes.
    std::unique_ptr<BoardLock> claimed;
    // Opening the locked board again skips BoardLock::take and keeps the lock through the close
    // and the open. An empty m_claimant means no lock is tried at all.
    const bool alreadyOurs = m_boardLock && chosen && m_lockedSerial == chosen->serial;
    if (chosen && !m_claimant.empty() && !alreadyOurs) {
        BoardLock::Attempt attempt = BoardLock::take(chosen->serial, m_claimant);
        // m_lockWarned lets the warning through once, however many boards are selected afterwards.
        if (!attempt.warning.empty() && !m_lockWarned) {
            m_lockWarned = true;
            programMessage(MessageKind::BoardLock, attempt.warning);
        }
        // Only InUse refuses. Other outcomes go on with whatever lock the attempt holds, possibly
        // none.
        if (attempt.outcome == BoardLock::Outcome::InUse) {
            Selection refused;
            refused.inUse = true;
            refused.owner = attempt.owner;
            refused.text = boardInUseText(std::string(name) + std::to_string(chosen->instance), chosen->serial,
                                          attempt.owner);
            return refused;
        }
        claimed = std::move(attempt.lock);
    }
    device.sDevSymName = std::string(name);
    if (!chosen) {
        device.SetDeviceInstance(DeviceHandle::kNoInstance);
        return {};
    }
    // Another board, or the same one opened again: a session of its own.
    if (m_trust)
        m_trust->reset();
    m_folderMismatchTold = false;
    machine.HandleAppEvent(AE_CLOSE);
    if (!alreadyOurs) {
        // The old board goes only after its close.
        m_boardLock = std::move(claimed);
        m_lockedSerial = m_boardLock ? chosen->serial : std::string();
    }
    // Set after AE_CLOSE, so a change reported by the close still carries the old board's serial.
    m_serial = chosen->serial;
    device.SetDeviceInstance(chosen->instance);
    machine.HandleAppEvent(AE_OPEN);
    // Still idle after AE_OPEN means the board did not open, so its lock is given up rather than
    // held for nothing.
    if (machine.bAppState == AS_IDLE)
        releaseBoard();
    return {};
}

void Session::closeDevice()
{
    machine.HandleAppEvent(AE_CLOSE);
    releaseBoard();
}

// Lock and serial are cleared together because selectDevice reads both to decide whether a board
// is already held.
void Session::releaseBoard()
{
    m_boardLock.reset();
    m_lockedSerial.clear();
}

void Session::toggleCapture()
{
    capture.toggleCapture();
}

void Session::chooseMaxData(int index)
{
    capture.chooseMaxData(index);
}

void Session::clear()
{
    debugWindow.ClearDebugWindow();
}

void Session::tick()
{
    poll.PollTimerTick();
}

void Session::systemEvent(std::int32_t code)
{
    pnp.HandleSystemEvent(code);
}

void Session::libraryError(std::string_view line)
{
    programMessage(MessageKind::LibraryError, line);
}

void Session::shutdown()
{
    // A second shutdown() skips ending() but runs the remaining steps again.
    if (!m_ending) {
        m_ending = true;
        m_listeners.forEach([](SessionListener &l) { l.ending(); });
    }
    // The unfinished line is ended before capture goes off and the board closes, so listeners get
    // it ahead of those changes.
    decoder.endUnfinished();
    capture.SetCaptureUI(CC_OFF);
    machine.HandleAppEvent(AE_CLOSE);
}

// Closes the handle directly, with no event to the state machine, and gives up the lock only
// afterwards.
void Session::closeLeftoverHandle()
{
    if (device.lDevHandle != DeviceHandle::kNoHandle)
        device.CloseDevice();
    releaseBoard();
}

// A single table and a folder exclude each other: the folder and its line-end watcher go first,
// and debugRead and debugLine take over the checking.
void Session::setTokenTable(const TokenTable &table)
{
    if (m_folder) {
        m_folder.reset();
        decoder.setLineEndWatcher(nullptr);
    }
    useTable(table);
}

void Session::setTokenTables(TokenTableFolder folder)
{
    m_folder.emplace(std::move(folder));
    m_folderMismatchTold = false;
    // The folder's start table decodes until a banner picks another.
    useTable(m_folder->startTable());
    decoder.setLineEndWatcher(this);
}

void Session::unkeptBytes(std::string_view raw)
{
    // With a folder, a line's token bytes are checked at its end, against
    // the table that decodes it; a line too long to be a banner at once.
    if (m_trust)
        tellTrust(m_trust->bytes(reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size()));
}

// Returns true only when the table was replaced for this line. The pick comes before the check
// because useTable renews m_trust, which must judge the bytes by the new table.
bool Session::lineEnding(std::optional<std::string_view> rawLine)
{
    if (!m_folder || !rawLine)
        return false;
    const bool changed = pickTable(*rawLine);
    if (m_trust)
        tellTrust(m_trust->bytes(reinterpret_cast<const std::uint8_t *>(rawLine->data()), rawLine->size()));
    return changed;
}

bool Session::pickTable(std::string_view rawLine)
{
    TokenTableFolder::Pick pick = m_folder->pick(rawLine);
    if (!pick.banner)
        return false;
    if (pick.table) {
        const TokenTable &chosen = m_folder->tables()[*pick.table];
        // Setting the same table again would throw away what m_trust has gathered, so an equal
        // identity changes nothing.
        if (chosen.identity() == m_table.identity())
            return false;
        useTable(chosen);
        programMessage(MessageKind::TokenTableChoice, "decoding with " + chosen.name() + " " + chosen.version()
                                                          + " for banner " + TokenTrust::quoted(pick.text));
        return true;
    }
    // Told once, until selectDevice, setTokenTables or beginRecordedSession clears the flag; later
    // banners that fit no table stay quiet.
    if (!m_folderMismatchTold) {
        m_folderMismatchTold = true;
        programMessage(MessageKind::TokenTable, "the firmware's banner " + TokenTrust::quoted(pick.text)
                                                    + " fits none of the token tables tried ("
                                                    + m_folder->triedText() + "): decoding stays with "
                                                    + m_table.identity());
    }
    return false;
}

// Table, decoder strings and checker change together. The built-in table leaves m_trust empty,
// which turns the checks off; any other table gets a new checker with nothing carried over.
void Session::useTable(const TokenTable &table)
{
    m_table = table;
    decoder.sDebugStrings = table.texts();
    if (table.identity() == TokenTable::builtin().identity())
        m_trust.reset();
    else
        m_trust.emplace(table);
}

void Session::tellTrust(const std::optional<TokenTrustWarning> &warning)
{
    if (warning)
        programMessage(MessageKind::TokenTable, warning->text);
}

void Session::programMessage(MessageKind kind, std::string_view text)
{
    // The main debug area has always shown the program's messages among the
    // firmware's text, glued to an unfinished line where one waits.
    if (decoder.hasWindow() && shownInDebugArea(kind))
        debugWindow.WriteDebugWindow(text, kAppend, kLineEnd);
    m_listeners.forEach([&](SessionListener &l) { l.programMessage(kind, text); });
}

void Session::appStateChanged(std::int32_t event, std::uint8_t from, std::uint8_t to)
{
    // With no instance the last label is kept, so a change reported then still names the board.
    // Name "Vantorix" and instance 2 give "Vantorix2".
    if (device.bDevInstance != DeviceHandle::kNoInstance)
        m_deviceLabel = device.sDevSymName + std::to_string(device.bDevInstance);
    presentation.ShowAppState(to);
    // A change of polling is told before the state change that came with it.
    tellPolling();
    const StateChange change{event, from, to, m_deviceLabel, m_serial};
    m_listeners.forEach([&](SessionListener &l) { l.stateChanged(change); });
}

void Session::startPolling()
{
    if (!machine.pollTimer().isEnabled())
        machine.pollTimer().setEnabled(true);
    tellPolling();
}

void Session::tellPolling()
{
    const bool polling = machine.pollTimer().isEnabled();
    // Compared with the last value told, so callers may call this freely and listeners hear only
    // real switches.
    if (polling == m_polling)
        return;
    m_polling = polling;
    m_listeners.forEach([&](SessionListener &l) { l.pollingChanged(polling); });
}

void Session::captureSettingChanged()
{
    const bool on = capture.bCaptureEnabled != 0;
    const std::uint8_t max = capture.GetDebugMaxSetting();
    if (on == m_captureOn && max == m_maxData)
        return;
    m_captureOn = on;
    m_maxData = max;
    m_listeners.forEach([&](SessionListener &l) { l.captureChanged(on, max); });
}

void Session::debugRead(const std::uint8_t *bytes, std::int32_t count)
{
    // With a folder, lineEnding and unkeptBytes do this check; doing it here too would count the
    // bytes twice.
    if (m_trust && !m_folder)
        tellTrust(m_trust->bytes(bytes, static_cast<std::size_t>(count)));
    m_listeners.forEach([&](SessionListener &l) { l.debugRead(bytes, count); });
}

void Session::countersChanged(std::int32_t pollCount, std::int32_t eventCount)
{
    m_listeners.forEach([&](SessionListener &l) { l.countersChanged(pollCount, eventCount); });
}

void Session::debugLine(std::string_view line)
{
    // Listeners get the line first, so a warning it causes follows it.
    m_listeners.forEach([&](SessionListener &l) { l.firmwareLine(line); });
    if (m_trust && !m_folder)
        tellTrust(m_trust->line(line));
}

void Session::beginRecordedSession(const RecordingSession &header)
{
    // A session's lines never run on into the next one's.
    decoder.endUnfinished();
    if (m_trust)
        m_trust->reset();
    m_folderMismatchTold = false;
    device.sDevSymName = header.deviceName;
    m_deviceLabel = header.deviceName + std::to_string(header.instance);
    m_serial = header.serial;
    machine.bAppState = AS_IDLE;
    m_captureOn = false;
    // Limited before narrowing to a byte: 200 becomes 127, while a bare cast would turn 256 into
    // 0.
    m_maxData = static_cast<std::uint8_t>(std::min<std::uint32_t>(header.maxData, 127));
    capture.takeRecorded(m_captureOn, m_maxData);
    if (m_showRecorded) {
        // Held to 254 before the cast, so 300 becomes 254 instead of wrapping to 44.
        device.bDevInstance = static_cast<std::uint8_t>(std::min<std::uint32_t>(header.instance, 254));
        showRecordedState();
    }
}

void Session::showRecordedState()
{
    if (m_showRecorded)
        presentation.ShowAppState(machine.bAppState);
}

Session::RecordedState Session::recordedState() const
{
    RecordedState state;
    state.unfinished = decoder.lines().unfinished();
    if (m_trust)
        state.trust = m_trust->seen();
    state.appState = machine.bAppState;
    state.symbolicName = device.sDevSymName;
    state.deviceLabel = m_deviceLabel;
    state.serial = m_serial;
    state.captureOn = m_captureOn;
    state.maxData = m_maxData;
    if (m_folder) {
        const std::vector<TokenTable> &tables = m_folder->tables();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            // folderTable stays unset while the start table is in use; restoreRecordedState reads
            // that as the start table.
            if (tables[i].identity() == m_table.identity() && m_table.identity() != m_folder->startTable().identity())
                state.folderTable = i;
        }
        state.rawLine = decoder.rawLine();
        state.folderMismatchTold = m_folderMismatchTold;
    }
    return state;
}

// Puts back what recordedState() took. useTable comes before the trust state because it replaces
// m_trust, and a table index beyond the present folder falls back to the start table.
void Session::restoreRecordedState(const RecordedState &state)
{
    decoder.lines().restoreUnfinished(state.unfinished);
    if (m_folder) {
        // The table the banners had picked, before its checks are restored.
        useTable(state.folderTable && *state.folderTable < m_folder->tables().size()
                     ? m_folder->tables()[*state.folderTable]
                     : m_folder->startTable());
        decoder.restoreRawLine(state.rawLine);
        m_folderMismatchTold = state.folderMismatchTold;
    }
    if (m_trust)
        m_trust->restore(state.trust);
    machine.bAppState = state.appState;
    device.sDevSymName = state.symbolicName;
    m_deviceLabel = state.deviceLabel;
    m_serial = state.serial;
    m_captureOn = state.captureOn;
    m_maxData = state.maxData;
    capture.takeRecorded(m_captureOn, m_maxData);
}

void Session::takeRecordedEvent(const RecordingEvent &event)
{
    if (isRecordedStateChange(event.kind)) {
        const std::uint8_t from = recordedFrom(event);
        const std::uint8_t to = recordedTo(event);
        // A state beyond AS_SUSPEND drops the whole event before the label or state is touched.
        if (to > AS_SUSPEND || from > AS_SUSPEND)
            return;
        // AE_OPEN stands for the state changes not named below.
        std::int32_t appEvent = AE_OPEN;
        if (event.kind == RecordEvent::Closed)
            appEvent = AE_CLOSE;
        else if (event.kind == RecordEvent::Unplugged)
            appEvent = AE_DISCON;
        else if (event.kind == RecordEvent::Suspend)
            appEvent = AE_SUSPEND;
        if (!event.text.empty())
            m_deviceLabel = std::string(event.text);
        // Written directly, so a replay does not run the machine's own handling of the event.
        machine.bAppState = to;
        showRecordedState();
        const StateChange change{appEvent, from, to, m_deviceLabel, m_serial};
        m_listeners.forEach([&](SessionListener &l) { l.stateChanged(change); });
        return;
    }
    switch (event.kind) {
    case RecordEvent::CaptureOn:
    case RecordEvent::CaptureOff:
        recordedCapture(event.kind == RecordEvent::CaptureOn, event.argument);
        break;
    case RecordEvent::MaxData:
        // This event carries only the maximum, so on or off stays as it was.
        recordedCapture(m_captureOn, event.argument);
        break;
    case RecordEvent::Message: {
        const MessageKind kind = recordedMessageKind(event.argument);
        // What the recording said of its token tables is said afresh by the
        // tables in use now.
        if (kind != MessageKind::TokenTable && kind != MessageKind::TokenTableChoice)
            programMessage(kind, event.text);
        break;
    }
    case RecordEvent::Dropped:
        programMessage(MessageKind::Recording, recordedEventText(event));
        break;
    case RecordEvent::State: {
        // A board that was open before the recording began: its state, with
        // no change, and what the recording says of it.
        const std::uint8_t state = recordedTo(event);
        // Taken only when both recorded states agree and are in range; the event's text is told
        // either way.
        if (state <= AS_SUSPEND && recordedFrom(event) == state) {
            machine.bAppState = state;
            showRecordedState();
        }
        if (!event.text.empty())
            programMessage(MessageKind::BoardState, event.text);
        break;
    }
    case RecordEvent::Ended:
        // The run ended here: its unfinished line came before capture off
        // and the close.
        m_listeners.forEach([](SessionListener &l) { l.ending(); });
        decoder.endUnfinished();
        break;
    default:
        // A later version's event: nothing this session knows to do.
        break;
    }
}

void Session::recordedCapture(bool on, std::int64_t maxData)
{
    // Clamped before narrowing: -5 becomes 0 and 300 becomes 127. Capture and the display take the
    // values even when unchanged; listeners hear only a difference.
    const auto max = static_cast<std::uint8_t>(std::clamp<std::int64_t>(maxData, 0, 127));
    capture.takeRecorded(on, max);
    showRecordedState();
    if (on == m_captureOn && max == m_maxData)
        return;
    m_captureOn = on;
    m_maxData = max;
    m_listeners.forEach([&](SessionListener &l) { l.captureChanged(on, max); });
}
