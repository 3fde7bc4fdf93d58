#pragma once

// The virtual board's state, kept in a small memory-mapped file so that the
// board library inside Glintwatch and the control tool see one board. Every
// field is an atomic or written under the device-list sequence counter, so
// the library never waits on the tool: it reads, retries a few times at most,
// and goes on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsim {

constexpr std::uint32_t kMagic = 0x53585456;   // "VTXS"
constexpr std::uint32_t kInitialising = 0x49585456;
constexpr std::uint32_t kLayoutVersion = 3;
constexpr int kMaxDevices = 255;
constexpr int kNameSize = 64;                   // symbolic name with its terminator
constexpr int kSerialSize = 9;
constexpr int kMaxHandles = 64;
constexpr std::size_t kInjectCapacity = 1u << 16;
constexpr int kPropertyLogSize = 16;
constexpr std::uint32_t kDefaultRateMilli = 3000; // three firmware lines a second
constexpr int kPlayPathSize = 4096;             // a recording's absolute path with its terminator

enum class Fault : int { Open, Close, Detect, Read };
constexpr int kFaultKinds = 4;

struct Device {
    // Identity, written by the control side under State::listSeq.
    char name[kNameSize];
    std::uint8_t serial[kSerialSize];
    std::uint8_t instance;
    std::atomic<std::uint32_t> present;
    // Bumped at every plug: handles opened before it are dead.
    std::atomic<std::uint32_t> generation;

    // Firmware debug output: run by the library side, switched off by an unplug.
    std::atomic<std::uint32_t> debugOn;
    std::atomic<std::uint32_t> debugLimit;   // bytes per read, 0 = the read's maximum
    std::atomic<std::uint32_t> rateMilli;    // the rate the schedule below was laid out for
    std::atomic<std::int64_t> startNs;
    std::atomic<std::uint64_t> baseLine;     // lines due at startNs
    std::atomic<std::uint64_t> cursorLine;   // next line to hand out
    std::atomic<std::uint32_t> cursorOffset; // bytes of it already handed out
    std::atomic<std::uint32_t> readerBusy;
    std::atomic<std::uint64_t> linesLost;    // dropped because nobody read them
};

// Where a played recording stands, as the board reports it.
enum class PlayPhase : std::uint32_t { Waiting, Playing, Ended, Failed };

// A recording the board plays (vantorix-sim play): its reads' bytes go out at
// their recorded pace in place of the firmware's lines.
struct Play {
    // Set by the control side under the writer lock: the path and the loop
    // flag while seq is odd, then generation bumped (every play and stop).
    std::atomic<std::uint32_t> seq;
    std::atomic<std::uint32_t> generation;
    std::atomic<std::uint32_t> on;           // a recording is to be played
    std::atomic<std::uint32_t> loop;
    char path[kPlayPathSize];                // UTF-8, absolute

    // Run by the library side, under busy: where the play is, shared by every
    // program that reads the board, as the firmware's cursor is.
    std::atomic<std::uint32_t> busy;
    std::atomic<std::uint32_t> cursorGeneration; // the play the fields below belong to
    std::atomic<std::uint32_t> phase;            // a PlayPhase
    std::atomic<std::int64_t> passStartNs;       // when the current pass began
    std::atomic<std::uint64_t> pass;             // passes begun again (--loop)
    std::atomic<std::uint64_t> cursorRead;       // next recorded read to hand out
    std::atomic<std::uint32_t> cursorOffset;     // bytes of it already handed out
    std::atomic<std::uint64_t> reads;            // recorded reads, as the board loaded them
    std::atomic<std::uint64_t> bytesOut;         // played bytes handed out, every pass
};

struct HandleSlot {
    std::atomic<std::int32_t> handle;        // 0 = free
    std::atomic<std::int32_t> pid;
    std::atomic<std::uint32_t> device;
    std::atomic<std::uint32_t> generation;
};

struct PropertyWrite {
    std::atomic<std::int32_t> handle;
    std::atomic<std::uint32_t> property;
    std::atomic<std::uint32_t> value;
};

struct Stats {
    std::atomic<std::int32_t> openNow;
    std::atomic<std::int32_t> openMax;
    std::atomic<std::uint64_t> infoCalls;
    std::atomic<std::uint64_t> opens;
    std::atomic<std::uint64_t> openRefused;
    std::atomic<std::uint64_t> closes;
    std::atomic<std::uint64_t> closeFailures;
    std::atomic<std::uint64_t> detects;
    std::atomic<std::uint64_t> detectAbsent;
    std::atomic<std::uint64_t> reads;
    std::atomic<std::uint64_t> readErrors;
    std::atomic<std::uint64_t> bytesOut;
    std::atomic<std::uint64_t> injectedOut;
    std::atomic<std::uint64_t> propertyWrites;
};

struct State {
    std::atomic<std::uint32_t> magic;
    std::atomic<std::uint32_t> layoutVersion;
    std::atomic<std::uint32_t> size;
    std::atomic<std::uint32_t> writerLock;   // taken by the control side only
    std::atomic<std::int32_t> writerPid;     // who took it last
    std::atomic<std::uint32_t> listSeq;      // odd while the device list is being written
    std::atomic<std::uint32_t> deviceCount;
    std::atomic<std::uint32_t> rateMilli;    // firmware lines per 1000 s
    std::atomic<std::uint32_t> fullRate;
    std::atomic<std::uint64_t> fullRatePos;
    std::atomic<std::uint32_t> manualClock;
    std::atomic<std::int64_t> manualNs;
    std::atomic<std::int32_t> faults[kFaultKinds]; // failures still to come; -1 = every call
    std::atomic<std::int32_t> nextHandle;
    Stats stats;
    std::atomic<std::uint64_t> propertyLogCount;
    PropertyWrite propertyLog[kPropertyLogSize];
    HandleSlot handles[kMaxHandles];
    std::atomic<std::uint64_t> injectHead;
    std::atomic<std::uint64_t> injectTail;
    std::uint8_t inject[kInjectCapacity];
    Device devices[kMaxDevices];
    Play play;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "the shared state needs lock-free 64-bit atomics");

// What one device is: the part of a Device that the control side sets.
struct DeviceSpec {
    std::string name;
    std::uint8_t instance = 0;
    std::uint8_t serial[kSerialSize] = {};
    bool present = true;
};

// VANTORIX_SIM_STATE, else $XDG_RUNTIME_DIR/vantorix-sim.state, else
// /tmp/vantorix-sim-<uid>.state. On Windows: VANTORIX_SIM_STATE, else
// %LOCALAPPDATA%\vantorix-sim.state, else the same name in %TEMP%.
std::string defaultStatePath();

// Maps the state file, creating and setting up a new board when the file is
// new or of another size (SimPlatform.h). A file of the right size that
// holds another layout of the board is refused; one whose content makes no
// sense (not a board, a board left half set up, counts out of range) is set
// up anew, whole. The file must be a regular file of this user, not a link,
// readable and writable by nobody else (on Windows: created so, owned by
// this user, one name). nullptr and a reason on failure.
State *mapState(const std::string &path, std::string *error);
// A board of this process alone, for when no state file can be used.
State *privateState();

std::int64_t monotonicNs();
std::int64_t nowNs(const State &state);

// Device list reads (library side): a consistent copy, or false when the
// control side kept writing through every retry. A list left half written by
// a tool that died (its counter odd, its lock held by a process that has
// gone) is taken as it is.
bool readDeviceList(const State &state, std::vector<DeviceSpec> *devices);

// Faults: true when this call is to fail, counting one-shot faults down.
bool takeFault(State &state, Fault fault);

// Control side.
void resetBoard(State &state);
bool setDevices(State &state, const std::vector<DeviceSpec> &devices);
// index -1 = every device; returns how many changed.
int setPresent(State &state, int index, bool present);
std::size_t injectBytes(State &state, const std::uint8_t *data, std::size_t size);
void setFault(State &state, Fault fault, std::int32_t count);
void setRateMilli(State &state, std::uint32_t rateMilli);
void setFullRate(State &state, bool on);
void setManualClock(State &state, bool manual);
void advanceClock(State &state, std::int64_t ms);
// Plays the recording at path (absolute, UTF-8; false when it does not fit
// the state), from its start, again at every end when loop is set.
bool startPlay(State &state, const std::string &path, bool loop);
void stopPlay(State &state);
DeviceSpec defaultDevice();

} // namespace vsim
