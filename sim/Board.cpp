/*
 * Plays the part of a device driver: it lists, opens, detects, reads and closes virtual devices
 * whose state lies in atomics that several programs may use at once. Opening fills a handle slot,
 * and later calls go from the handle to its slot and on to the device, if that is still the one
 * opened. A write of the capture property starts the debug output, which reads then hand out.
 * Unless full rate is on, a read mixes three sources at line boundaries: injected bytes first,
 * then a played recording, then the firmware's scheduled lines. The cursors of all three are in
 * the shared state, so readers continue from one another.
 */
#include "sim/Board.h"

#include "sim/Firmware.h"
#include "sim/SimPlatform.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vsim {

namespace {

// Marks a slot that an opener has claimed but not filled yet. It is not 0, so no other opener
// takes the slot, and it is negative, so findHandle, which refuses handles of 0 and below, cannot
// return it.
constexpr std::int32_t kReservedSlot = INT32_MIN;

// Compares without regard to case for ASCII letters only; bytes from 0x80 up must be identical.
// Equal names therefore have equal lengths, which openDeviceInstance needs to write the proper
// name back into the caller's buffer. b must not be null.
bool sameName(const std::string &a, const char *b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x < 0x80 && y < 0x80 && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return true;
}

void raiseMax(std::atomic<std::int32_t> &max, std::int32_t value)
{
    std::int32_t seen = max.load();
    // A failed exchange loads the current maximum into seen, so the loop ends as soon as another
    // thread has stored a value at least as high.
    while (seen < value && !max.compare_exchange_weak(seen, value)) {
    }
}

// One reader at a time per device; a second one (another process reading the
// same board at the same instant) gets nothing this time instead of waiting.
class ReaderGuard {
public:
    // The exchange returns the old value: only the caller that saw 0 holds the device. Its acquire
    // pairs with the release in the destructor, so the holder sees the cursor the last reader
    // left, although that is written with relaxed stores.
    explicit ReaderGuard(Device &device) : m_device(device), m_held(device.readerBusy.exchange(1, std::memory_order_acquire) == 0) {}
    ~ReaderGuard()
    {
        if (m_held)
            m_device.readerBusy.store(0, std::memory_order_release);
    }
    ReaderGuard(const ReaderGuard &) = delete;
    ReaderGuard &operator=(const ReaderGuard &) = delete;
    bool held() const { return m_held; }

private:
    Device &m_device;
    bool m_held;
};

// One player at a time over the board's play, across every program that
// reads it: a second one gets nothing this time instead of waiting. The
// holder's process id is kept, so that one that died holding it is taken over.
class PlayGuard {
public:
    explicit PlayGuard(Play &play) : m_play(play)
    {
        const auto self = static_cast<std::uint32_t>(currentProcessId());
        std::uint32_t holder = 0;
        m_held = m_play.busy.compare_exchange_strong(holder, self, std::memory_order_acquire);
        // The failed exchange has put the holder's process id into holder. The second exchange
        // succeeds only if that same id is still there, so of two programs that find the holder
        // dead, one takes over. An id equal to our own means another guard in this process, which
        // is not taken over.
        if (!m_held && holder != self && !processAlive(static_cast<std::int32_t>(holder)))
            m_held = m_play.busy.compare_exchange_strong(holder, self, std::memory_order_acquire);
    }
    ~PlayGuard()
    {
        if (m_held)
            m_play.busy.store(0, std::memory_order_release);
    }
    PlayGuard(const PlayGuard &) = delete;
    PlayGuard &operator=(const PlayGuard &) = delete;
    bool held() const { return m_held; }

private:
    Play &m_play;
    bool m_held = false;
};

// Lines of the schedule that are due at now: the banner at the start, then
// one every 1000/rate ms.
std::uint64_t linesDue(const Device &device, std::int64_t now)
{
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - device.startNs.load(std::memory_order_relaxed));
    const double lines = static_cast<double>(elapsed) * 1e-9 * device.rateMilli.load(std::memory_order_relaxed) * 1e-3;
    return device.baseLine.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(std::floor(lines));
}

} // namespace

// Fills records with the present devices of that name, in list order, and returns how many. The
// caller's array must have room for kMaxRecords, since no size is passed. Null arguments or an
// unreadable list give 0, and the call is counted all the same.
std::uint8_t Board::getDeviceInfo(const char *name, DeviceInfo *records)
{
    m_state.stats.infoCalls.fetch_add(1);
    std::vector<DeviceSpec> devices;
    if (name == nullptr || records == nullptr || !readDeviceList(m_state, &devices))
        return 0;
    int n = 0;
    for (const DeviceSpec &device : devices) {
        if (n == kMaxRecords)
            break;
        if (!device.present || !sameName(device.name, name))
            continue;
        records[n].bInstance = device.instance;
        std::memcpy(records[n].abSerialId, device.serial, kSerialSize);
        ++n;
    }
    return static_cast<std::uint8_t>(n);
}

std::int32_t Board::openDeviceInstance(char *name, std::uint8_t instance)
{
    Stats &stats = m_state.stats;
    std::vector<DeviceSpec> devices;
    int index = -1;
    if (name != nullptr && readDeviceList(m_state, &devices)) {
        for (std::size_t i = 0; i < devices.size() && index < 0; ++i) {
            if (devices[i].present && devices[i].instance == instance && sameName(devices[i].name, name))
                index = static_cast<int>(i);
        }
    }
    // The fault is asked for only once a device was found, so a wrong name or instance does not
    // reach it.
    if (index < 0 || takeFault(m_state, Fault::Open)) {
        stats.openRefused.fetch_add(1);
        return -1;
    }

    for (HandleSlot &slot : m_state.handles) {
        std::int32_t expected = 0;
        // Claiming the slot by exchange from 0 keeps two openers out of the same one.
        if (!slot.handle.compare_exchange_strong(expected, kReservedSlot))
            continue;
        std::int32_t handle = m_state.nextHandle.fetch_add(1);
        // The counter has wrapped past the largest int32: numbering begins again, with 1 for this
        // handle and 2 for the next, because 0 means a free slot and negative values are not valid
        // handles.
        if (handle <= 0) {
            m_state.nextHandle.store(2);
            handle = 1;
        }
        slot.pid.store(currentProcessId());
        // The place in the device list serves as the index into m_state.devices, so both must keep
        // the same order.
        slot.device.store(static_cast<std::uint32_t>(index));
        slot.generation.store(m_state.devices[index].generation.load(std::memory_order_acquire));
        // Stored last, with release: whoever finds the handle in the slot also sees the device and
        // generation written above.
        slot.handle.store(handle, std::memory_order_release);
        stats.opens.fetch_add(1);
        raiseMax(stats.openMax, stats.openNow.fetch_add(1) + 1);
        // Like a driver that knows its devices by their proper name, the board
        // writes it back over the caller's text, which has the same length.
        const std::string &proper = devices[static_cast<std::size_t>(index)].name;
        std::memcpy(name, proper.data(), proper.size());
        return handle;
    }
    stats.openRefused.fetch_add(1);
    return -1;
}

std::uint16_t Board::closeDeviceInstance(std::int32_t handle)
{
    Stats &stats = m_state.stats;
    HandleSlot *slot = findHandle(handle);
    if (slot == nullptr) {
        stats.closeFailures.fetch_add(1);
        return 0;
    }
    const bool fault = takeFault(m_state, Fault::Close);
    // A close that reports failure still lets go of the handle, as the
    // program assumes.
    std::int32_t expected = handle;
    // When two threads close the same handle, only one exchange succeeds, so openNow goes down
    // once for each open.
    if (slot->handle.compare_exchange_strong(expected, 0)) {
        stats.openNow.fetch_sub(1);
        stats.closes.fetch_add(1);
    }
    if (fault) {
        stats.closeFailures.fetch_add(1);
        return 0;
    }
    return 1;
}

// Gives 1 while the handle is open and its device is still the one it was opened on, else 0. The
// fault is asked for only when the device is there.
std::uint16_t Board::detectDevice(std::int32_t handle)
{
    m_state.stats.detects.fetch_add(1);
    HandleSlot *slot = findHandle(handle);
    const bool there = slot != nullptr && liveDevice(*slot) != nullptr;
    if (!there || takeFault(m_state, Fault::Detect)) {
        m_state.stats.detectAbsent.fetch_add(1);
        return 0;
    }
    return 1;
}

// Returns the number of bytes written, 0 when there is nothing to give now, or -1 for a null
// buffer, a dead handle or an injected fault. Output that is switched off counts as nothing to
// give, not as an error.
std::int32_t Board::readDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount)
{
    Stats &stats = m_state.stats;
    stats.reads.fetch_add(1);
    HandleSlot *slot = findHandle(handle);
    Device *device = slot != nullptr ? liveDevice(*slot) : nullptr;
    if (buffer == nullptr || device == nullptr || takeFault(m_state, Fault::Read)) {
        stats.readErrors.fetch_add(1);
        return -1;
    }
    if (maxCount <= 0 || device->debugOn.load(std::memory_order_acquire) == 0)
        return 0;

    std::int32_t count = 0;
    if (m_state.fullRate.load(std::memory_order_acquire) != 0) {
        // Full rate fills every read to the maximum asked, past the capture
        // property's limit: a benchmark measures the program, not the setting.
        const std::uint64_t position = m_state.fullRatePos.fetch_add(static_cast<std::uint64_t>(maxCount));
        // The atomic add reserved this stretch of the stream, so readers at the same time get
        // stretches that do not overlap: from position 100, a read of 50 takes 100 to 149 and the
        // next begins at 150.
        fillFullRate(buffer, position, static_cast<std::size_t>(maxCount));
        count = maxCount;
    } else {
        // A limit of 0 means that only maxCount bounds the read. With maxCount 256 and a limit of
        // 64, the read gives at most 64 bytes.
        const std::uint32_t limit = device->debugLimit.load(std::memory_order_acquire);
        count = readFirmware(*device, buffer, limit == 0 ? maxCount : std::min<std::int32_t>(maxCount, static_cast<std::int32_t>(limit)));
    }
    stats.bytesOut.fetch_add(static_cast<std::uint64_t>(count));
    return count;
}

void Board::setProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value)
{
    // The log is a ring, and the counter's old value picks the entry. The write is logged before
    // the handle is looked up, so writes with a dead handle or another property show there as
    // well.
    const std::uint64_t n = m_state.propertyLogCount.fetch_add(1);
    PropertyWrite &entry = m_state.propertyLog[n % kPropertyLogSize];
    entry.handle.store(handle);
    entry.property.store(property);
    entry.value.store(value);
    m_state.stats.propertyWrites.fetch_add(1);

    HandleSlot *slot = findHandle(handle);
    Device *device = slot != nullptr ? liveDevice(*slot) : nullptr;
    if (device == nullptr || property != kCaptureProperty)
        return;
    // Bit 7 switches the firmware's debug output on, and the low seven bits
    // then limit what one read hands out; anything else switches it off.
    if ((value & 0x80) == 0) {
        device->debugOn.store(0, std::memory_order_release);
        return;
    }
    // With the output already on, only the limit changes and the lines go on where they were;
    // startDebugOutput would begin again at the banner. A value of 0x90 has bit 7 set and gives a
    // limit of 16.
    if (device->debugOn.load(std::memory_order_acquire) != 0)
        device->debugLimit.store(value & 0x7Fu, std::memory_order_release);
    else
        startDebugOutput(*device, value & 0x7F);
}

void Board::startDebugOutput(Device &device, std::uint8_t limit)
{
    ReaderGuard guard(device);
    if (!guard.held())
        return;
    device.debugLimit.store(limit, std::memory_order_relaxed);
    device.rateMilli.store(m_state.rateMilli.load(std::memory_order_acquire), std::memory_order_relaxed);
    device.startNs.store(nowNs(m_state), std::memory_order_relaxed);
    device.baseLine.store(1, std::memory_order_relaxed); // the banner is due at once
    device.cursorLine.store(0, std::memory_order_relaxed);
    device.cursorOffset.store(0, std::memory_order_relaxed);
    // The release store comes last, so a reader that sees the output on also sees the limit, the
    // schedule and the cursor set above.
    device.debugOn.store(1, std::memory_order_release);
}

std::int32_t Board::readFirmware(Device &device, std::uint8_t *buffer, std::int32_t limit)
{
    ReaderGuard guard(device);
    if (!guard.held())
        return 0;

    // The time is taken once for the whole read, so firmware lines and played reads are judged
    // against the same moment.
    const std::int64_t now = nowNs(m_state);
    const std::uint32_t rate = m_state.rateMilli.load(std::memory_order_acquire);
    // linesDue has to be stored as the new base before startNs and rateMilli change, since it is
    // worked out from the old ones. At the same now, the new schedule then gives the same number
    // of due lines.
    if (rate != device.rateMilli.load(std::memory_order_relaxed)) {
        // A new rate takes effect from now on, without a burst or a gap.
        device.baseLine.store(linesDue(device, now), std::memory_order_relaxed);
        device.startNs.store(now, std::memory_order_relaxed);
        device.rateMilli.store(rate, std::memory_order_relaxed);
    }
    const std::uint64_t due = linesDue(device, now);
    std::uint64_t line = device.cursorLine.load(std::memory_order_relaxed);
    std::uint32_t offset = device.cursorOffset.load(std::memory_order_relaxed);
    if (due > line + kBacklogLines) {
        device.linesLost.fetch_add(due - kBacklogLines - line);
        line = due - kBacklogLines;
        offset = 0;
    }

    std::uint8_t serial[kSerialSize] = {};
    std::memcpy(serial, device.serial, kSerialSize);
    std::uint8_t text[kMaxLineSize];
    std::int32_t count = 0;
    bool playing = false;
    while (count < limit) {
        // Only at a line's start may another source come in. A line that an earlier read cut short
        // is finished first, even when bytes are injected or a play has begun.
        if (offset == 0) {
            // Injected bytes go out between two firmware lines, never inside one.
            const std::size_t injected = takeInjected(buffer + count, static_cast<std::size_t>(limit - count));
            if (injected > 0) {
                count += static_cast<std::int32_t>(injected);
                continue;
            }
            // A played recording, too, begins after the line in progress,
            // and holds the firmware's lines back while it plays.
            const Played played = takePlayed(buffer + count, static_cast<std::size_t>(limit - count), now);
            playing = played.playing;
            count += static_cast<std::int32_t>(played.count);
            if (played.count > 0)
                continue;
            if (playing)
                break;
        }
        if (line >= due)
            break;
        // The text is made anew from the line number and serial, and only the line and offset are
        // kept between reads. If 30 bytes of room are left for a line of 40, offset becomes 30 and
        // the next read copies the last 10.
        const std::size_t size = firmwareLine(line, serial, text);
        const std::size_t take = std::min<std::size_t>(size - offset, static_cast<std::size_t>(limit - count));
        std::memcpy(buffer + count, text + offset, take);
        count += static_cast<std::int32_t>(take);
        offset += static_cast<std::uint32_t>(take);
        if (offset == size) {
            ++line;
            offset = 0;
        }
    }
    // With the base at the next unsent line and the start at now, nothing is due until a full
    // interval has passed. Each read during the play moves this point forward.
    if (playing && offset == 0) {
        // Held back: the firmware's schedule goes on from here when the play
        // is over, without the lines of the time it was held.
        device.baseLine.store(line, std::memory_order_relaxed);
        device.startNs.store(now, std::memory_order_relaxed);
    }
    device.cursorLine.store(line, std::memory_order_relaxed);
    device.cursorOffset.store(offset, std::memory_order_relaxed);
    return count;
}

// Copies the play's bytes that are due at now, up to room, and says whether the play still holds
// back the firmware. The cursor, phase and pass start are shared by the programs, while the
// recording itself is loaded by each Board. The relaxed accesses to the shared cursor rely on the
// PlayGuard, whose acquire and release order them between holders.
Board::Played Board::takePlayed(std::uint8_t *buffer, std::size_t room, std::int64_t now)
{
    Play &play = m_state.play;
    if (play.on.load(std::memory_order_acquire) == 0)
        return {};
    PlayGuard guard(play);
    // Another reader has the play at this instant, so this one gives no bytes but still holds the
    // firmware's lines back.
    if (!guard.held())
        return {0, true};
    const std::uint32_t generation = play.generation.load(std::memory_order_acquire);
    if (!m_play.known || m_play.generation != generation)
        loadPlay(generation);
    if (!m_play.known)
        return {0, true}; // the control side is writing a new play
    if (!m_play.on)
        return {};

    if (play.cursorGeneration.load(std::memory_order_acquire) != generation) {
        // The first reader of a new play starts it; the others go on from
        // where it is.
        play.cursorRead.store(0, std::memory_order_relaxed);
        play.cursorOffset.store(0, std::memory_order_relaxed);
        play.pass.store(0, std::memory_order_relaxed);
        play.passStartNs.store(0, std::memory_order_relaxed);
        play.bytesOut.store(0, std::memory_order_relaxed);
        play.reads.store(m_play.recording ? m_play.recording->reads.size() : 0, std::memory_order_relaxed);
        play.phase.store(static_cast<std::uint32_t>(m_play.recording ? PlayPhase::Waiting : PlayPhase::Failed),
                         std::memory_order_relaxed);
        play.cursorGeneration.store(generation, std::memory_order_release);
    }
    const auto phase = static_cast<PlayPhase>(play.phase.load(std::memory_order_relaxed));
    // A play that is over, or that its first reader could not load, no longer holds the firmware
    // back.
    if (phase == PlayPhase::Ended || phase == PlayPhase::Failed)
        return {};
    if (!m_play.recording)
        return {0, true}; // another program plays what this one could not read
    if (phase == PlayPhase::Waiting) {
        // The recording's time runs from the first read that could take it.
        play.passStartNs.store(now, std::memory_order_relaxed);
        play.phase.store(static_cast<std::uint32_t>(PlayPhase::Playing), std::memory_order_relaxed);
    }

    const PlayRecording &recording = *m_play.recording;
    std::uint64_t cursor = play.cursorRead.load(std::memory_order_relaxed);
    std::size_t offset = play.cursorOffset.load(std::memory_order_relaxed);
    std::int64_t start = play.passStartNs.load(std::memory_order_relaxed);
    std::size_t count = 0;
    bool ended = false;
    while (count < room) {
        if (cursor >= recording.reads.size()) {
            // The pass lasts for the recording's full duration, even when its last read came
            // earlier. For a looped pass that ends at 10 s, a reader at 10.3 s starts the next
            // pass at 10 s, so its first 0.3 s is due already; a reader at 12 s starts it at 12 s.
            const std::int64_t end = start + static_cast<std::int64_t>(recording.durationUs) * 1000;
            if (now < end)
                break;
            if (!m_play.loop) {
                ended = true;
                break;
            }
            // The next pass follows at once; after a reader that fell
            // behind by more than a second, from now instead of in a burst.
            start = now - end <= 1000000000 ? end : now;
            cursor = 0;
            offset = 0;
            play.pass.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const PlayRecording::Read &read = recording.reads[cursor];
        // Steps over reads of size 0, which would otherwise add nothing to count.
        if (offset >= read.size) {
            ++cursor;
            offset = 0;
            continue;
        }
        if (start + static_cast<std::int64_t>(read.timeUs) * 1000 > now)
            break;
        // A recorded read larger than the room is split: of 50 bytes with room for 20, 20 go out
        // now and offset 20 is kept for the next call.
        const std::size_t take = std::min(read.size - offset, room - count);
        std::memcpy(buffer + count, recording.bytes.data() + read.offset + offset, take);
        count += take;
        offset += take;
        if (offset == read.size) {
            ++cursor;
            offset = 0;
        }
    }
    play.cursorRead.store(cursor, std::memory_order_relaxed);
    play.cursorOffset.store(static_cast<std::uint32_t>(offset), std::memory_order_relaxed);
    play.passStartNs.store(start, std::memory_order_relaxed);
    play.bytesOut.fetch_add(count, std::memory_order_relaxed);
    if (ended)
        play.phase.store(static_cast<std::uint32_t>(PlayPhase::Ended), std::memory_order_relaxed);
    // A call that reaches the end with bytes copied still reports playing; the next call finds the
    // phase Ended and lets the firmware go on. Reaching the end with no bytes lets it go on at
    // once.
    return {count, count > 0 || !ended};
}

void Board::loadPlay(std::uint32_t generation)
{
    const Play &play = m_state.play;
    // seq is odd while the play is being written. The path and flags are copied between two looks
    // at seq, and the copy is used only if seq and the generation are unchanged at the second.
    const std::uint32_t seq = play.seq.load(std::memory_order_acquire);
    if ((seq & 1u) != 0)
        return;
    // strnlen keeps the copy within the field even if no zero ends the path.
    std::string path(play.path, strnlen(play.path, kPlayPathSize));
    const bool on = play.on.load(std::memory_order_relaxed) != 0;
    const bool loop = play.loop.load(std::memory_order_relaxed) != 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (play.seq.load(std::memory_order_relaxed) != seq || play.generation.load(std::memory_order_relaxed) != generation)
        return; // written meanwhile: taken at a later read

    // Set before the file is loaded, so a recording that cannot be read is tried and reported once
    // for this generation, not at every read.
    m_play.known = true;
    m_play.generation = generation;
    m_play.on = on && !path.empty();
    m_play.loop = loop;
    m_play.recording.reset();
    if (!m_play.on)
        return;
    auto recording = std::make_unique<PlayRecording>();
    std::string error;
    if (loadPlayRecording(path, recording.get(), &error))
        m_play.recording = std::move(recording);
    else
        std::fprintf(stderr, "libVantorix (virtual board): cannot play: %s\n", error.c_str());
}

// Takes up to room bytes from the injection ring. Head and tail only count upwards and the modulus
// gives the place, so head minus tail is the number waiting.
std::size_t Board::takeInjected(std::uint8_t *buffer, std::size_t room)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint64_t tail = m_state.injectTail.load(std::memory_order_acquire);
        const std::uint64_t head = m_state.injectHead.load(std::memory_order_acquire);
        if (head <= tail)
            return 0;
        const std::size_t n = std::min<std::size_t>(room, static_cast<std::size_t>(head - tail));
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = m_state.inject[(tail + i) % kInjectCapacity];
        // The bytes are ours only if the tail has not moved since it was read. Otherwise another
        // reader took them, and the next attempt copies over what was put in buffer. After eight
        // failed attempts the result is 0 and a later read tries again.
        if (m_state.injectTail.compare_exchange_strong(tail, tail + n, std::memory_order_acq_rel)) {
            m_state.stats.injectedOut.fetch_add(n);
            return n;
        }
    }
    return 0;
}

HandleSlot *Board::findHandle(std::int32_t handle)
{
    if (handle <= 0)
        return nullptr;
    for (HandleSlot &slot : m_state.handles) {
        if (slot.handle.load(std::memory_order_acquire) == handle)
            return &slot;
    }
    return nullptr;
}

// Gives the slot's device, or null when it is absent or its generation differs from the one stored
// at the open. A handle from an earlier generation therefore stays dead even while a device is
// present at the same index.
Device *Board::liveDevice(const HandleSlot &slot)
{
    const std::uint32_t index = slot.device.load(std::memory_order_relaxed);
    if (index >= static_cast<std::uint32_t>(kMaxDevices))
        return nullptr;
    Device &device = m_state.devices[index];
    if (device.present.load(std::memory_order_acquire) == 0
        || device.generation.load(std::memory_order_acquire) != slot.generation.load(std::memory_order_relaxed))
        return nullptr;
    return &device;
}

} // namespace vsim
