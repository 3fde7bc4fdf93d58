/*
 * Carries out one vantorix-sim command line against the shared board state. runCommand matches the
 * first word and the number of arguments, parses the arguments, and only then calls the state
 * function that makes the change, so a usage error leaves the board as it was. It returns 0 for
 * success, 1 when a well-formed command could not be carried out in full, and 2 for a usage error.
 * The status output loads its values one after another while programs may be changing them, so its
 * lines need not all belong to the same moment.
 */
#include "sim/SimCommands.h"

#include "sim/Playback.h"
#include "sim/SimPlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace vsim {

namespace {

// Accepts a decimal number only if the whole text is used up and the value lies within min and
// max, both included. *value is written on success only, so callers can set a default first.
bool parseCount(const std::string &text, long long min, long long max, long long *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool parseFault(const std::string &text, Fault *fault)
{
    static const struct {
        const char *name;
        Fault fault;
    } kinds[] = {{"open", Fault::Open}, {"close", Fault::Close}, {"detect", Fault::Detect}, {"read", Fault::Read}};
    for (const auto &kind : kinds) {
        if (text == kind.name) {
            *fault = kind.fault;
            return true;
        }
    }
    return false;
}

// The size limit matters as much as the zero test: a serial of full length has no terminator.
std::string serialText(const std::uint8_t *serial)
{
    std::string text;
    for (int i = 0; i < kSerialSize && serial[i] != 0; ++i)
        text += static_cast<char>(serial[i]);
    return text;
}

// Takes an unsigned because a stream prints a uint8_t as a character. The value 10 gives "0x0A".
std::string hexByte(unsigned value)
{
    std::ostringstream s;
    s << "0x" << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << (value & 0xFF);
    return s.str();
}

// A negative count stands for a fault that stays on. Otherwise the result points into *buffer,
// which must outlive its use.
const char *faultText(std::int32_t remaining, std::string *buffer)
{
    if (remaining < 0)
        return "always";
    *buffer = std::to_string(remaining);
    return buffer->c_str();
}

// Reads the play under its sequence counter: the copy is good if the counter was even and has the
// same value afterwards. The path is several bytes long and could otherwise mix an old name with a
// new one.
void printPlay(const Play &play, std::ostream &out)
{
    // A consistent path and flags, or none while a tool writes them.
    std::string path;
    bool on = false;
    bool loop = false;
    std::uint32_t generation = 0;
    // The number of attempts is bounded so that status still returns if the counter stays odd, for
    // instance after a writer ended halfway.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint32_t seq = play.seq.load(std::memory_order_acquire);
        generation = play.generation.load(std::memory_order_acquire);
        // strnlen keeps within the array even when a half-written path has no terminator yet.
        path.assign(play.path, strnlen(play.path, kPlayPathSize));
        on = play.on.load() != 0;
        loop = play.loop.load() != 0;
        // Keeps the loads above from being moved past the second look at the counter, which would
        // make that check worthless.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((seq & 1u) == 0 && play.seq.load(std::memory_order_relaxed) == seq)
            break;
    }
    if (!on) {
        out << "playing=off\n";
        return;
    }
    out << "playing=" << path << '\n' << "play_loop=" << (loop ? "on" : "off") << '\n';
    // The cursor's fields belong to the play whose generation they carry. If it differs from the
    // current one, they describe an earlier play and are not printed.
    if (play.cursorGeneration.load(std::memory_order_acquire) != generation) {
        // No program has read the board since: the play begins at its first read.
        out << "play_state=waiting\n";
        return;
    }
    static const char *phases[] = {"waiting", "playing", "ended", "failed"};
    const std::uint32_t phase = play.phase.load();
    // The phase indexes a table of four names, so a value outside it prints "?" instead of reading
    // past the end.
    out << "play_state=" << (phase < 4 ? phases[phase] : "?") << '\n';
    out << "play_position=" << play.cursorRead.load() << '/' << play.reads.load() << '\n';
    // Passes are counted from 0 in the state and shown from 1.
    out << "play_pass=" << play.pass.load() + 1 << '\n';
    out << "play_bytes_out=" << play.bytesOut.load() << '\n';
}

// Prints key=value lines and changes nothing in the state. Scripts may depend on the keys, so
// renaming one can break its readers.
void printStatus(const State &state, const std::string &statePath, std::ostream &out)
{
    std::vector<DeviceSpec> devices;
    readDeviceList(state, &devices);
    out << "state_file=" << statePath << '\n';
    out << "devices=" << devices.size() << '\n';
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Device &d = state.devices[i];
        // The cast to unsigned prints the instance as a number; as a uint8_t it would come out as
        // a character.
        out << "device." << i << '=' << devices[i].name << ':' << unsigned(devices[i].instance) << ':'
            << serialText(devices[i].serial) << (devices[i].present ? " plugged" : " unplugged");
        if (d.debugOn.load() != 0)
            out << " debug=on limit=" << d.debugLimit.load();
        else
            out << " debug=off";
        out << " lines_lost=" << d.linesLost.load() << '\n';
    }
    // The rate is held in thousandths of a line a second, so 2500 is shown as 2.500.
    out << "rate=" << std::fixed << std::setprecision(3) << state.rateMilli.load() / 1000.0 << '\n';
    out << "full_rate=" << (state.fullRate.load() != 0 ? "on" : "off") << '\n';
    out << "clock=" << (state.manualClock.load() != 0 ? "manual" : "real") << '\n';

    const Stats &s = state.stats;
    out << "open_now=" << s.openNow.load() << '\n' << "open_max=" << s.openMax.load() << '\n';
    for (const HandleSlot &slot : state.handles) {
        const std::int32_t handle = slot.handle.load();
        // A slot whose handle is zero or negative is not in use.
        if (handle <= 0)
            continue;
        const std::int32_t pid = slot.pid.load();
        // This tool never holds a handle: its own id on a slot is a reused one
        // (Wine numbers processes from the start again with every new wineserver).
        const bool alive = pid != currentProcessId() && processAlive(pid);
        out << "handle." << handle << "=device " << slot.device.load() << " pid " << pid
            << (alive ? "" : " (process gone)") << '\n';
    }
    // The table holds references to the counters, so each value is loaded when its line is
    // printed. A new counter needs an entry here to show up in status.
    const struct {
        const char *key;
        const std::atomic<std::uint64_t> &value;
    } counters[] = {
        {"info_calls", s.infoCalls},         {"opens", s.opens},         {"open_refused", s.openRefused},
        {"closes", s.closes},                {"close_failures", s.closeFailures}, {"detects", s.detects},
        {"detect_absent", s.detectAbsent},   {"reads", s.reads},         {"read_errors", s.readErrors},
        {"bytes_out", s.bytesOut},           {"injected_out", s.injectedOut}, {"property_writes", s.propertyWrites},
    };
    for (const auto &counter : counters)
        out << counter.key << '=' << counter.value.load() << '\n';
    // Head and tail are running totals of bytes put in and taken out, so their difference is what
    // still waits to be read.
    out << "injected_pending=" << state.injectHead.load() - state.injectTail.load() << '\n';

    const std::uint64_t writes = state.propertyLogCount.load();
    // The log is a ring that keeps the newest kPropertyLogSize writes, while the printed numbers
    // count from the first write. If it had 4 slots, 10 writes would print as numbers 6 to 9, and
    // number 6 would be found in slot 2.
    const std::uint64_t first = writes > kPropertyLogSize ? writes - kPropertyLogSize : 0;
    for (std::uint64_t n = first; n < writes; ++n) {
        const PropertyWrite &w = state.propertyLog[n % kPropertyLogSize];
        out << "property_write." << n << "=handle " << w.handle.load() << " property " << w.property.load() << " value "
            << hexByte(w.value.load()) << '\n';
    }
    // The names must follow the index order of state.faults, and there must be at least
    // kFaultKinds of them.
    static const char *names[] = {"open", "close", "detect", "read"};
    for (int i = 0; i < kFaultKinds; ++i) {
        std::string buffer;
        out << "fault." << names[i] << '=' << faultText(state.faults[i].load(), &buffer) << '\n';
    }
    printPlay(state.play, out);
}

// Returns the exit code so that a caller can report and leave in a single return statement.
int usageError(std::ostream &err, const std::string &message)
{
    err << "vantorix-sim: " << message << " (vantorix-sim help)\n";
    return 2;
}

} // namespace

// This text is kept apart from the checks in runCommand, so a command, default or limit changed
// there has to be changed here by hand.
void printUsage(std::ostream &out)
{
    out << "usage: vantorix-sim [--state PATH] COMMAND [ARGUMENTS]\n"
           "Changes the virtual Vantorix board while programs use it.\n"
           "\n"
           "  status                        what the board is and what it saw (key=value lines)\n"
           "  reset                         one plugged \"Vantorix\" device, defaults, counters zero,\n"
           "                                no play\n"
           "  plug [INDEX|all]              plug a listed device (default: all)\n"
           "  unplug [INDEX|all]            unplug a listed device (default: all)\n"
           "  devices [NAME:INSTANCE:SERIAL ...]\n"
           "                                replace the device list (none: no device); SERIAL is up to\n"
           "                                9 characters, 9 leave no terminator; every device is replugged\n"
           "  devices default               the one default device again\n"
           "  inject TEXT                   the firmware writes TEXT and a line feed\n"
           "  inject-hex HEX                the firmware writes these bytes, e.g. \"EF 31 2E 30 0A\"\n"
           "  rate LINES_PER_SECOND         firmware debug lines a second (default 3, 0 = silent)\n"
           "  fullrate on|off               while debug output is on, every read is filled to the\n"
           "                                count asked (128) with a numbered pattern\n"
           "  fail open|close|detect|read [N|always|off]\n"
           "                                the next N such calls fail (default 1)\n"
           "  clock real|manual             time of the firmware's schedule\n"
           "  clock advance MS              move the manual clock on\n"
           "  play FILE [--loop]            the firmware sends a recording's bytes in place of its own\n"
           "                                lines, each read's at its recorded time from the first read\n"
           "                                with debug output on; --loop: again at every end. Only the\n"
           "                                bytes: the recording's events (unplug, ...) are not replayed\n"
           "  play stop                     stop playing; the firmware's own lines go on (a file named\n"
           "                                stop: ./stop)\n"
           "  path                          print the state file's path\n"
           "\n"
#ifdef _WIN32
           "State file: --state PATH, else %VANTORIX_SIM_STATE%, else %LOCALAPPDATA%\\vantorix-sim.state,\n"
           "else %TEMP%\\vantorix-sim.state.\n";
#else
           "State file: --state PATH, else $VANTORIX_SIM_STATE, else $XDG_RUNTIME_DIR/vantorix-sim.state,\n"
           "else /tmp/vantorix-sim-UID.state.\n";
#endif
}

// Splits at the last two colons, so the name itself may contain colons: "A:B:1:VT1" is name "A:B",
// instance 1, serial "VT1". The serial therefore cannot hold one. *spec is written only after
// every part has passed its check.
bool parseDeviceSpec(const std::string &text, DeviceSpec *spec, std::string *error)
{
    const auto last = text.rfind(':');
    // A last colon at position 0 is handled apart, because last - 1 would wrap round to npos and
    // the second search would find the same colon again.
    const auto middle = last == std::string::npos || last == 0 ? std::string::npos : text.rfind(':', last - 1);
    if (middle == std::string::npos) {
        *error = "device \"" + text + "\" is not NAME:INSTANCE:SERIAL";
        return false;
    }
    const std::string name = text.substr(0, middle);
    const std::string instance = text.substr(middle + 1, last - middle - 1);
    const std::string serial = text.substr(last + 1);
    long long value = 0;
    // A name needs one byte left for its terminator within kNameSize, hence >= here, whereas the
    // serial may fill its field completely.
    if (name.empty() || name.size() >= static_cast<std::size_t>(kNameSize)) {
        *error = "device name must have 1 to " + std::to_string(kNameSize - 1) + " characters";
        return false;
    }
    if (!parseCount(instance, 0, 255, &value)) {
        *error = "instance \"" + instance + "\" is not a number from 0 to 255";
        return false;
    }
    if (serial.size() > static_cast<std::size_t>(kSerialSize)) {
        *error = "serial \"" + serial + "\" is longer than 9 characters";
        return false;
    }
    *spec = DeviceSpec();
    spec->name = name;
    spec->instance = static_cast<std::uint8_t>(value);
    std::memcpy(spec->serial, serial.data(), serial.size());
    return true;
}

// Reads pairs of hex digits with optional spaces, tabs, commas and 0x prefixes, so "EF31", "EF 31"
// and "0xEF,0x31" give the same two bytes. Empty text succeeds with no bytes. After a failure
// *bytes may hold the pairs read so far.
bool parseHex(const std::string &text, std::vector<std::uint8_t> *bytes)
{
    bytes->clear();
    std::size_t i = 0;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == '\t') {
            ++i;
            continue;
        }
        // A prefix is skipped only when a hex digit follows it, and the next round then reads the
        // pair. "0x5" passes here but fails below, since one digit is not a byte.
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')
            && i + 2 < text.size() && digit(text[i + 2]) >= 0) {
            i += 2;
            continue;
        }
        // Both digits must stand side by side: "E F" is refused because the space is no digit.
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0)
            return false;
        bytes->push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    return true;
}

// Each branch tests the number of arguments before it looks at args[1] or args[2], and that order
// keeps the indexing in range.
int runCommand(State &state, const std::string &statePath, const std::vector<std::string> &args, std::ostream &out,
               std::ostream &err)
{
    if (args.empty())
        return usageError(err, "no command");
    const std::string &command = args[0];
    const std::size_t extra = args.size() - 1;

    if (command == "help" || command == "--help" || command == "-h") {
        printUsage(out);
        return 0;
    }
    if (command == "path" && extra == 0) {
        out << statePath << '\n';
        return 0;
    }
    if (command == "status" && extra == 0) {
        printStatus(state, statePath, out);
        return 0;
    }
    if (command == "reset" && extra == 0) {
        resetBoard(state);
        return 0;
    }
    if ((command == "plug" || command == "unplug") && extra <= 1) {
        // -1 stands for all devices and remains when no index is given or the word is "all".
        long long index = -1;
        if (extra == 1 && args[1] != "all") {
            const long long count = static_cast<long long>(state.deviceCount.load());
            // With an empty list the upper limit is -1, so every index is refused.
            if (!parseCount(args[1], 0, count - 1, &index))
                return usageError(err, "no device " + args[1] + " in a list of " + std::to_string(count));
        }
        setPresent(state, static_cast<int>(index), command == "plug");
        return 0;
    }
    if (command == "devices") {
        std::vector<DeviceSpec> devices;
        if (extra == 1 && args[1] == "default") {
            devices.push_back(defaultDevice());
        } else {
            // All entries are parsed before setDevices is called, so one bad entry leaves the old
            // list in place. With no arguments the loop adds nothing and the board gets an empty
            // list.
            for (std::size_t i = 1; i < args.size(); ++i) {
                DeviceSpec spec;
                std::string error;
                if (!parseDeviceSpec(args[i], &spec, &error))
                    return usageError(err, error);
                devices.push_back(spec);
            }
        }
        if (!setDevices(state, devices))
            return usageError(err, "at most " + std::to_string(kMaxDevices) + " devices");
        return 0;
    }
    if ((command == "inject" || command == "inject-hex") && extra == 1) {
        std::vector<std::uint8_t> bytes;
        if (command == "inject") {
            bytes.assign(args[1].begin(), args[1].end());
            bytes.push_back('\n');
        } else if (!parseHex(args[1], &bytes)) {
            return usageError(err, "\"" + args[1] + "\" is not a list of hex bytes");
        }
        const std::size_t taken = injectBytes(state, bytes.data(), bytes.size());
        // The board may take only part of the bytes. That is a matter of room and not of wrong
        // arguments, so it returns 1.
        if (taken < bytes.size()) {
            err << "vantorix-sim: the board's buffer is full: " << taken << " of " << bytes.size() << " bytes taken\n";
            return 1;
        }
        return 0;
    }
    if (command == "rate" && extra == 1) {
        char *end = nullptr;
        const double rate = std::strtod(args[1].c_str(), &end);
        // Written as a negated range test so that "nan", which strtod accepts, is refused too:
        // every comparison with it is false.
        if (args[1].empty() || *end != '\0' || !(rate >= 0.0 && rate <= 100000.0))
            return usageError(err, "rate \"" + args[1] + "\" is not a number of lines a second from 0 to 100000");
        // Adding 0.5 rounds to the nearest thousandth: 0.0004 becomes 0, which is silence, and
        // 0.0006 becomes 1. The largest rate gives 100000000, which fits 32 bits.
        setRateMilli(state, static_cast<std::uint32_t>(rate * 1000.0 + 0.5));
        return 0;
    }
    if (command == "fullrate" && extra == 1 && (args[1] == "on" || args[1] == "off")) {
        setFullRate(state, args[1] == "on");
        return 0;
    }
    if (command == "fail" && (extra == 1 || extra == 2)) {
        Fault fault {};
        if (!parseFault(args[1], &fault))
            return usageError(err, "no fault \"" + args[1] + "\": open, close, detect or read");
        // Without a count one call fails. -1 is reached only through the word "always", as
        // parseCount starts at 0 here, and the INT32_MAX limit makes the later cast lossless.
        long long count = 1;
        if (extra == 2) {
            if (args[2] == "always")
                count = -1;
            else if (args[2] == "off")
                count = 0;
            else if (!parseCount(args[2], 0, INT32_MAX, &count))
                return usageError(err, "\"" + args[2] + "\" is not a count, always or off");
        }
        setFault(state, fault, static_cast<std::int32_t>(count));
        return 0;
    }
    if (command == "clock" && extra == 1 && (args[1] == "real" || args[1] == "manual")) {
        setManualClock(state, args[1] == "manual");
        return 0;
    }
    if (command == "clock" && extra == 2 && args[1] == "advance") {
        long long ms = 0;
        // One call moves the clock on by at most 365 days, which is 31536000000 ms and needs the
        // 64-bit value.
        if (!parseCount(args[2], 0, 1000LL * 3600 * 24 * 365, &ms))
            return usageError(err, "\"" + args[2] + "\" is not a number of milliseconds");
        // Checked after the number, so a bad number is reported first even while the clock is
        // real.
        if (state.manualClock.load() == 0)
            return usageError(err, "the clock is real: clock manual first");
        advanceClock(state, ms);
        return 0;
    }
    // Must come before the general play branch, which would otherwise take "stop" as a file name.
    if (command == "play" && extra == 1 && args[1] == "stop") {
        stopPlay(state);
        return 0;
    }
    if (command == "play" && (extra == 1 || (extra == 2 && args[2] == "--loop"))) {
        // The state keeps an absolute path because programs that read the board may run in another
        // directory.
        const std::string path = absolutePlayPath(args[1]);
        if (path.size() >= static_cast<std::size_t>(kPlayPathSize)) {
            err << "vantorix-sim: the path " << path << " is longer than the board keeps (" << kPlayPathSize - 1
                << " bytes)\n";
            return 1;
        }
        // Loaded here to check the file and to print the summary; this copy is dropped on return.
        // Only after it has loaded does startPlay touch the state, so a bad file leaves the
        // current play alone.
        PlayRecording recording;
        std::string error;
        if (!loadPlayRecording(path, &recording, &error)) {
            err << "vantorix-sim: " << error << '\n';
            return 1;
        }
        startPlay(state, path, extra == 2);
        out << "playing " << path << ": " << recording.reads.size() << " reads, " << recording.bytes.size()
            << " bytes, " << std::fixed << std::setprecision(3) << recording.durationUs / 1e6 << " s";
        if (recording.problems > 0)
            out << " (" << recording.problems << " damaged or skipped parts passed over)";
        if (recording.timesClamped > 0)
            out << "; warning: " << recording.timesClamped
                << " records more than a hundred years in are played at a hundred years";
        out << '\n';
        return 0;
    }
    // Known commands with the wrong number of arguments end up here as well, since no branch above
    // accepted them.
    return usageError(err, "unknown command or wrong arguments: " + command);
}

} // namespace vsim
