#include "sim/SimState.h"

#include "sim/SimPlatform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace vsim {

namespace {

constexpr int kListReadTries = 64;

// The control side's lock, against two tools writing at once. The library
// never takes it.
class WriterLock {
public:
    explicit WriterLock(State &state) : m_state(state)
    {
        for (int i = 0; m_state.writerLock.exchange(1, std::memory_order_acquire) != 0; ++i) {
            // A tool that died holding it leaves it set: take it over at
            // once when its process is gone, else after a second.
            if (i > 1000 || !processAlive(m_state.writerPid.load()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_state.writerPid.store(currentProcessId());
        // An odd counter under the lock: its writer died in the middle of
        // the list. Even again, the list reads as it was left, until the
        // next list is written.
        if (std::uint32_t seq = m_state.listSeq.load(); (seq & 1u) != 0)
            m_state.listSeq.compare_exchange_strong(seq, seq + 1);
        // The same for a play whose writer died: its next one is read.
        if (std::uint32_t seq = m_state.play.seq.load(); (seq & 1u) != 0)
            m_state.play.seq.compare_exchange_strong(seq, seq + 1);
    }
    ~WriterLock() { m_state.writerLock.store(0, std::memory_order_release); }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

private:
    State &m_state;
};

void writeIdentity(Device &device, const DeviceSpec &spec)
{
    std::memset(device.name, 0, sizeof device.name);
    std::memcpy(device.name, spec.name.data(), std::min<std::size_t>(spec.name.size(), kNameSize - 1));
    std::memcpy(device.serial, spec.serial, kSerialSize);
    device.instance = spec.instance;
}

void stopFirmware(Device &device)
{
    device.debugOn.store(0, std::memory_order_release);
}

void replug(Device &device, bool present)
{
    stopFirmware(device);
    if (present)
        device.generation.fetch_add(1, std::memory_order_acq_rel);
    device.present.store(present ? 1 : 0, std::memory_order_release);
}

void writeDeviceList(State &state, const std::vector<DeviceSpec> &devices)
{
    const auto count = std::min<std::size_t>(devices.size(), kMaxDevices);
    state.listSeq.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < count; ++i)
        writeIdentity(state.devices[i], devices[i]);
    state.deviceCount.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
    state.listSeq.fetch_add(1, std::memory_order_release);
    // A new list is a new set of plugs: every handle of the old one is dead.
    for (std::size_t i = 0; i < kMaxDevices; ++i)
        replug(state.devices[i], i < count && devices[i].present);
}

void writePlay(State &state, const std::string &path, bool loop)
{
    Play &play = state.play;
    play.seq.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    std::memset(play.path, 0, sizeof play.path);
    std::memcpy(play.path, path.data(), std::min<std::size_t>(path.size(), kPlayPathSize - 1));
    play.on.store(path.empty() ? 0 : 1, std::memory_order_relaxed);
    play.loop.store(loop ? 1 : 0, std::memory_order_relaxed);
    play.seq.fetch_add(1, std::memory_order_release);
    play.generation.fetch_add(1, std::memory_order_acq_rel);
}

void clearCounters(State &state)
{
    Stats &s = state.stats;
    for (auto *counter : {&s.infoCalls, &s.opens, &s.openRefused, &s.closes, &s.closeFailures, &s.detects,
                          &s.detectAbsent, &s.reads, &s.readErrors, &s.bytesOut, &s.injectedOut, &s.propertyWrites})
        counter->store(0);
    s.openNow.store(0);
    s.openMax.store(0);
    state.propertyLogCount.store(0);
    for (auto &slot : state.handles)
        slot.handle.store(0);
    for (auto &fault : state.faults)
        fault.store(0);
    for (auto &device : state.devices)
        device.linesLost.store(0);
}

// Whether a board that says it is of this layout holds counts that make
// sense; a board that does not is set up anew.
bool sensible(const State &state)
{
    const std::uint64_t head = state.injectHead.load();
    const std::uint64_t tail = state.injectTail.load();
    return state.deviceCount.load() <= static_cast<std::uint32_t>(kMaxDevices) && tail <= head
        && head - tail <= kInjectCapacity && state.nextHandle.load() > 0;
}

void initialise(State &state)
{
    state.layoutVersion.store(kLayoutVersion);
    state.size.store(sizeof(State));
    state.nextHandle.store(1);
    state.rateMilli.store(kDefaultRateMilli);
    writeDeviceList(state, {defaultDevice()});
}

} // namespace

DeviceSpec defaultDevice()
{
    DeviceSpec spec;
    spec.name = "Vantorix";
    spec.instance = 0;
    std::memcpy(spec.serial, "VT012345", 8);
    return spec;
}

State *mapState(const std::string &path, std::string *error)
{
    void *memory = mapStateFile(path, sizeof(State), error);
    if (memory == nullptr)
        return nullptr;
    auto *state = static_cast<State *>(memory);

    // A zero-filled file is all-zero atomics; the first process to claim it
    // sets up the board, the others wait a moment for it.
    for (int i = 0; i < 200; ++i) {
        std::uint32_t magic = state->magic.load(std::memory_order_acquire);
        if (magic == kMagic) {
            const std::uint32_t layout = state->layoutVersion.load();
            if (layout != kLayoutVersion || state->size.load() != sizeof(State)) {
                // Mapped is left mapped: a running program may use it.
                *error = path + " holds a virtual board of another version (layout " + std::to_string(layout)
                    + ", this is " + std::to_string(kLayoutVersion) + "): remove it, or set VANTORIX_SIM_STATE to another file";
                return nullptr;
            }
            if (sensible(*state))
                return state;
            break;
        }
        if (magic == 0 && state->magic.compare_exchange_strong(magic, kInitialising)) {
            initialise(*state);
            state->magic.store(kMagic, std::memory_order_release);
            return state;
        }
        if (magic != 0 && magic != kInitialising)
            break; // not a board at all
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not a board, one left half set up by a process that is gone, or one
    // whose counts make no sense: set up anew, every byte of it.
    state->magic.store(kInitialising, std::memory_order_release);
    std::memset(static_cast<void *>(reinterpret_cast<unsigned char *>(state) + sizeof(state->magic)), 0,
                sizeof(State) - sizeof(state->magic));
    initialise(*state);
    state->magic.store(kMagic, std::memory_order_release);
    return state;
}

State *privateState()
{
    static State *state = [] {
        auto *s = new State();
        initialise(*s);
        s->magic.store(kMagic);
        return s;
    }();
    return state;
}

std::int64_t nowNs(const State &state)
{
    return state.manualClock.load(std::memory_order_acquire) != 0 ? state.manualNs.load(std::memory_order_acquire)
                                                                 : monotonicNs();
}

bool readDeviceList(const State &state, std::vector<DeviceSpec> *devices)
{
    for (int attempt = 0; attempt < kListReadTries; ++attempt) {
        const std::uint32_t before = state.listSeq.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        const auto count = std::min<std::uint32_t>(state.deviceCount.load(std::memory_order_relaxed), kMaxDevices);
        devices->resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const Device &d = state.devices[i];
            DeviceSpec &spec = (*devices)[i];
            spec.name.assign(d.name, strnlen(d.name, kNameSize));
            std::memcpy(spec.serial, d.serial, kSerialSize);
            spec.instance = d.instance;
            spec.present = d.present.load(std::memory_order_acquire) != 0;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (state.listSeq.load(std::memory_order_relaxed) == before)
            return true;
    }
    // Still odd: a writer that died in the middle leaves it so, with its
    // lock held by a process that is gone. Even again, the list is read as
    // that writer left it (the next list written replaces it).
    std::uint32_t seq = state.listSeq.load(std::memory_order_acquire);
    if ((seq & 1u) != 0 && (state.writerLock.load() == 0 || !processAlive(state.writerPid.load()))) {
        auto &counter = const_cast<std::atomic<std::uint32_t> &>(state.listSeq);
        counter.compare_exchange_strong(seq, seq + 1);
        return readDeviceList(state, devices);
    }
    return false;
}

bool takeFault(State &state, Fault fault)
{
    auto &remaining = state.faults[static_cast<int>(fault)];
    std::int32_t value = remaining.load(std::memory_order_acquire);
    while (value > 0) {
        if (remaining.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel))
            return true;
    }
    return value < 0;
}

void resetBoard(State &state)
{
    WriterLock lock(state);
    clearCounters(state);
    state.rateMilli.store(kDefaultRateMilli);
    state.fullRate.store(0);
    state.fullRatePos.store(0);
    state.manualClock.store(0);
    state.injectTail.store(state.injectHead.load());
    if (state.play.on.load() != 0)
        writePlay(state, {}, false);
    writeDeviceList(state, {defaultDevice()});
}

bool setDevices(State &state, const std::vector<DeviceSpec> &devices)
{
    if (devices.size() > static_cast<std::size_t>(kMaxDevices))
        return false;
    WriterLock lock(state);
    writeDeviceList(state, devices);
    return true;
}

int setPresent(State &state, int index, bool present)
{
    WriterLock lock(state);
    const int count = static_cast<int>(std::min<std::uint32_t>(state.deviceCount.load(), kMaxDevices));
    int changed = 0;
    for (int i = 0; i < count; ++i) {
        if (index >= 0 && i != index)
            continue;
        Device &device = state.devices[i];
        if ((device.present.load() != 0) != present) {
            replug(device, present);
            ++changed;
        }
    }
    return changed;
}

std::size_t injectBytes(State &state, const std::uint8_t *data, std::size_t size)
{
    WriterLock lock(state);
    const std::uint64_t head = state.injectHead.load(std::memory_order_relaxed);
    const std::uint64_t tail = state.injectTail.load(std::memory_order_acquire);
    const std::size_t n = std::min<std::size_t>(size, kInjectCapacity - static_cast<std::size_t>(head - tail));
    for (std::size_t i = 0; i < n; ++i)
        state.inject[(head + i) % kInjectCapacity] = data[i];
    state.injectHead.store(head + n, std::memory_order_release);
    return n;
}

void setFault(State &state, Fault fault, std::int32_t count)
{
    state.faults[static_cast<int>(fault)].store(count, std::memory_order_release);
}

void setRateMilli(State &state, std::uint32_t rateMilli)
{
    state.rateMilli.store(rateMilli, std::memory_order_release);
}

void setFullRate(State &state, bool on)
{
    state.fullRate.store(on ? 1 : 0, std::memory_order_release);
}

void setManualClock(State &state, bool manual)
{
    WriterLock lock(state);
    if (manual && state.manualClock.load() == 0)
        state.manualNs.store(monotonicNs());
    state.manualClock.store(manual ? 1 : 0, std::memory_order_release);
}

void advanceClock(State &state, std::int64_t ms)
{
    state.manualNs.fetch_add(ms * 1000000, std::memory_order_acq_rel);
}

bool startPlay(State &state, const std::string &path, bool loop)
{
    if (path.empty() || path.size() >= static_cast<std::size_t>(kPlayPathSize) || path.find('\0') != std::string::npos)
        return false;
    WriterLock lock(state);
    writePlay(state, path, loop);
    return true;
}

void stopPlay(State &state)
{
    WriterLock lock(state);
    writePlay(state, {}, false);
}

} // namespace vsim
