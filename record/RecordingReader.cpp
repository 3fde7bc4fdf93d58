/*
 * Turns the bytes of a recording into sessions, reads, events and problems. next() cuts the bytes
 * at zeros and gives each frame to takeFrame(), which unstuffs it, checks its checksum and parses
 * the fields into members. One frame can yield several items, so they pass through a small queue
 * that is emptied before another frame is taken. Neighbouring damaged frames are gathered into one
 * problem, reported ahead of the next good record or at the end. RecordingFile, below, loads a
 * whole file into memory to supply such bytes.
 */
#include "record/RecordingReader.h"

#include "record/Crc32c.h"
#include "record/RecordingWire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The longest frame that can hold a body of kMaxRecordBytes: one code byte
// for every 254 bytes, and one more.
constexpr std::size_t kMaxFrameBytes = kMaxRecordBytes + kMaxRecordBytes / 254 + 2;

// Builds the number lowest byte first, whatever the byte order of the machine: 01 02 00 00 gives
// 513.
std::uint32_t loadLe32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16
        | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads a length and then that many bytes, as a view into the body and not a copy. The length is
// held against what is left before p moves, so the view cannot pass end. After a failure p may
// already stand behind the length, so parsing must stop there.
bool getString(const std::uint8_t *&p, const std::uint8_t *end, std::string_view &text)
{
    std::uint64_t size = 0;
    if (!recwire::getVarint(p, end, size) || size > kMaxRecordingText || size > static_cast<std::uint64_t>(end - p))
        return false;
    text = {reinterpret_cast<const char *>(p), static_cast<std::size_t>(size)};
    p += size;
    return true;
}

// A value too large for 32 bits is refused, not cut: 4294967296 fails instead of becoming 0.
bool getU32(const std::uint8_t *&p, const std::uint8_t *end, std::uint32_t &value)
{
    std::uint64_t v = 0;
    if (!recwire::getVarint(p, end, v) || v > std::numeric_limits<std::uint32_t>::max())
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::string at(std::uint64_t offset)
{
    return "byte " + std::to_string(offset);
}

} // namespace

RecordingReader::RecordingReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes)
{
    // Version 0 marks a session whose header has not been read; next() uses the same mark for
    // records that come without one.
    m_session.formatVersion = 0;
}

RecordingReader::RecordingReader(std::span<const std::uint8_t> bytes, std::uint64_t base)
    : m_bytes(bytes), m_base(base)
{
    m_session.formatVersion = 0;
}

RecordingReader::~RecordingReader() = default;

RecordingReader::Resume RecordingReader::resumePoint() const
{
    // The point leaves out queued items, open damage and a limit note still to be told, and
    // resume() clears them. It is therefore complete only when none of these is outstanding.
    Resume point;
    point.offset = m_base + m_pos;
    point.session = m_session;
    point.lastTime = m_lastTime;
    point.timeKnown = m_timeKnown;
    point.haveSession = m_haveSession;
    point.boundary = m_boundary;
    point.skipSession = m_skipSession;
    point.limitSaid = m_limitSaid;
    return point;
}

void RecordingReader::resume(const Resume &point)
{
    // The point's offset counts from the start of the recording, m_pos from the start of m_bytes.
    // With a base of 1000 and 500 bytes, offset 1200 becomes 200, 900 becomes 0 and 2000 becomes
    // 500, the end.
    const std::uint64_t at = point.offset > m_base ? point.offset - m_base : 0;
    m_pos = static_cast<std::size_t>(std::min<std::uint64_t>(at, m_bytes.size()));
    m_session = point.session;
    m_lastTime = point.lastTime;
    m_timeKnown = point.timeKnown;
    m_haveSession = point.haveSession;
    m_boundary = point.boundary;
    m_skipSession = point.skipSession;
    m_limitSaid = point.limitSaid;
    m_limitNote.clear();
    m_damageOpen = false;
    m_damageAfterBoundary = false;
    m_queueHead = 0;
    m_queueSize = 0;
}

void RecordingReader::continueWith(std::span<const std::uint8_t> bytes, std::uint64_t skipped)
{
    // Offsets go on counting across the change: after 1000 bytes from base 0, with 20 skipped, the
    // new first byte is number 1020. The session, the last time and open damage carry over. The
    // old bytes should have been read to their end, and each stretch should end with a frame's
    // zero, because next() reports a tail without one as a cut record.
    m_base += m_bytes.size() + skipped;
    m_bytes = bytes;
    m_pos = 0;
}

void RecordingReader::push(Item item, RecordingProblem problem)
{
    if (item == Item::Problem)
        ++m_problemCount;
    // There is no check for a full ring. next() takes a frame only when the queue is empty, and a
    // frame queues four items at most: the damage before it, an unknown session, a limit note and
    // the record itself.
    Pending &slot = m_queue[(m_queueHead + m_queueSize) % 4];
    slot.item = item;
    slot.problem = std::move(problem);
    ++m_queueSize;
}

void RecordingReader::closeDamage()
{
    if (!m_damageOpen)
        return;
    m_damageOpen = false;
    std::string what;
    // m_damageEnd is the place of the zero behind the last damaged frame, so one less is that
    // frame's last byte.
    if (m_damageFrames == 1)
        what = "damaged record at " + at(m_damageBegin) + " (" + m_damageWhy + "): skipped";
    else
        what = "damaged records from " + at(m_damageBegin) + " to " + at(m_damageEnd - 1) + " ("
            + std::to_string(m_damageFrames) + " records, the first: " + m_damageWhy + "): skipped";
    if (m_damageLostHeader)
        what += "; a session header was among them: the records after it belong to an unknown session";
    push(Item::Problem, {m_damageBegin, std::move(what)});
}

RecordingReader::Item RecordingReader::next()
{
    for (;;) {
        // One item leaves per call. The members behind it were filled when the frame was parsed,
        // so while a problem is handed out ahead of its record, the session, read or event may
        // already be the newer one.
        if (m_queueSize > 0) {
            Pending &slot = m_queue[m_queueHead];
            m_queueHead = (m_queueHead + 1) % 4;
            --m_queueSize;
            if (slot.item == Item::Problem)
                m_problem = std::move(slot.problem);
            return slot.item;
        }
        const std::size_t size = m_bytes.size();
        if (m_pos >= size) {
            // While more bytes are to come the damage stays open, so a run that crosses into the
            // next bytes is still told as one problem.
            if (!m_moreToCome)
                closeDamage();
            // closeDamage() may just have queued a problem, which has to go out before the end is
            // reported.
            if (m_queueSize > 0)
                continue;
            return Item::End;
        }
        const std::uint8_t *const base = m_bytes.data();
        const std::size_t begin = m_pos;
        const void *zero = std::memchr(base + begin, 0, size - begin);
        if (zero == nullptr) {
            // Every frame ends in a zero: this one was never finished.
            m_pos = size;
            closeDamage();
            push(Item::Problem,
                 {m_base + size, "cut at " + at(m_base + size) + ": the last record (from " + at(m_base + begin)
                                     + ") is incomplete"});
            continue;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - base);
        m_pos = end + 1;
        if (end == begin) {
            m_boundary = true; // an empty frame: a session header comes next
            continue;
        }

        // End stands for no item here: takeFrame() leaves it so for a record it passes over.
        Item item = Item::End;
        std::string why;
        switch (takeFrame(begin, end, item, why)) {
        case Frame::Skipped:
            break;
        case Frame::Damaged:
            // A session of another version: its frames are not ours to judge,
            // unless this one may be the next session's header.
            if (m_skipSession && !m_boundary)
                break;
            // The lost frame may have been the next session's header, so the records after it are
            // no longer skipped but read as those of an unknown session.
            m_skipSession = false;
            if (!m_damageOpen) {
                m_damageOpen = true;
                m_damageBegin = m_base + begin;
                m_damageFrames = 0;
                m_damageLostHeader = false;
                m_damageWhy = std::move(why);
            }
            m_damageEnd = m_base + end;
            ++m_damageFrames;
            if (m_boundary)
                m_damageAfterBoundary = true;
            // The lost frame's share of the time is gone. With records at 100, +50 and +30 and the
            // middle one damaged, the last comes out as 130 instead of 180, and times stay
            // estimates until an absolute one arrives.
            m_timeKnown = false;
            break;
        case Frame::Good:
            // Damage where a session header should be, and a record that is
            // not one: the header was in the damage.
            if (m_damageAfterBoundary && item != Item::Session) {
                m_damageLostHeader = true;
                m_haveSession = false;
            }
            m_damageAfterBoundary = false;
            closeDamage();
            // A record without a session gets an empty one queued ahead of it, so callers see a
            // session before its first record.
            if (item != Item::Session && !m_haveSession) {
                m_session = RecordingSession{};
                m_session.formatVersion = 0;
                m_haveSession = true;
                push(Item::Session);
            }
            // The note goes out just before the session or record it speaks of, and the exchange
            // empties it so that it is told once.
            if (!m_limitNote.empty())
                push(Item::Problem, {m_recordOffset, std::exchange(m_limitNote, {})});
            push(item);
            break;
        }
    }
}

// The body of a frame: in place when the frame is one group (a body with no
// zero and shorter than 255 bytes, as nearly every read is), else unstuffed
// into the scratch buffer. false when the groups do not fit the frame.
bool RecordingReader::unstuff(const std::uint8_t *frame, std::size_t size, const std::uint8_t *&body, std::size_t &bodySize)
{
    // The first code byte counts itself and the bytes up to the next code. In the frame 04 11 22
    // 33 it equals the size of 4, so the body is the three bytes after it.
    if (frame[0] == size) {
        body = frame + 1;
        bodySize = size - 1;
        return true;
    }
    // The body is never longer than the frame, since a group gives back at most one zero in place
    // of its code byte. The scratch buffer is used again by later frames, so the bytes in m_read
    // hold only until next() takes another frame.
    if (m_scratchSize < size) {
        m_scratchSize = std::max(size, std::size_t{4096});
        m_scratch = std::make_unique<std::uint8_t[]>(m_scratchSize);
    }
    std::uint8_t *out = m_scratch.get();
    const std::uint8_t *p = frame;
    const std::uint8_t *const end = frame + size;
    while (p < end) {
        const std::uint8_t code = *p++;
        // The code cannot be 0 here, as next() cut the frame at the first zero, so the subtraction
        // does not wrap.
        const std::size_t run = code - 1u;
        if (run > static_cast<std::size_t>(end - p))
            return false;
        std::memcpy(out, p, run);
        out += run;
        p += run;
        // The zero that ended a group is put back, except after a full group of 254 bytes, which
        // had none, and after the last group. So 03 11 22 02 33 becomes 11 22 00 33.
        if (code != 0xFF && p < end)
            *out++ = 0;
    }
    body = m_scratch.get();
    bodySize = static_cast<std::size_t>(out - m_scratch.get());
    return true;
}

RecordingReader::Frame RecordingReader::takeFrame(std::size_t begin, std::size_t end, Item &item, std::string &why)
{
    const std::size_t frameSize = end - begin;
    // Checked before unstuffing, so a long stretch of damage without a zero cannot make the
    // scratch buffer grow beyond this limit.
    if (frameSize > kMaxFrameBytes) {
        why = "longer than any record";
        return Frame::Damaged;
    }
    const std::uint8_t *body = nullptr;
    std::size_t bodySize = 0;
    if (!unstuff(m_bytes.data() + begin, frameSize, body, bodySize)) {
        why = "broken framing";
        return Frame::Damaged;
    }
    // The least a body can hold is the kind byte and the checksum. The subtraction below relies on
    // this.
    if (bodySize < 1 + recwire::kCrcBytes) {
        why = "too short";
        return Frame::Damaged;
    }
    bodySize -= recwire::kCrcBytes;
    if (crc32c(body, bodySize) != loadLe32(body + bodySize)) {
        why = "checksum mismatch";
        return Frame::Damaged;
    }
    const std::uint8_t *p = body;
    const std::uint8_t *const e = body + bodySize;
    const std::uint8_t kindByte = *p++;

    // The whole byte is compared, time flag included, because a session header has no time of its
    // own.
    if (kindByte == static_cast<std::uint8_t>(RecordKind::Session)) {
        const Frame frame = parseSession(p, e, why);
        if (frame == Frame::Good) {
            item = Item::Session;
            m_recordOffset = m_base + begin;
        } else if (frame == Frame::Skipped) {
            // The damage found earlier is queued first, so problems come out in the order of the
            // file.
            closeDamage();
            push(Item::Problem, {m_base + begin, "session at " + at(m_base + begin) + " " + why + ": its records are skipped"});
        }
        return frame;
    }
    if (m_skipSession) {
        // An intact record here shows that no header was lost at the boundary, so next() goes back
        // to ignoring damaged frames in this session.
        m_boundary = false;
        return Frame::Skipped;
    }

    // A session kind can turn up here only from a byte that had the time flag set as well, and
    // that is refused.
    const std::uint8_t kind = kindByte & ~recwire::kAbsoluteTime;
    if (kind == 0 || kind == static_cast<std::uint8_t>(RecordKind::Session)) {
        why = "no such record kind";
        return Frame::Damaged;
    }
    std::uint64_t timeValue = 0;
    if (!recwire::getVarint(p, e, timeValue)) {
        why = "broken time";
        return Frame::Damaged;
    }
    // After damage where a header should be, a record is a new session's:
    // its times count from that session's start, of which only this is known.
    if (m_damageAfterBoundary)
        m_lastTime = 0;
    const bool absolute = (kindByte & recwire::kAbsoluteTime) != 0;
    const RecordTimeUs rawTime = absolute ? timeValue : m_lastTime + timeValue;
    // A sum that wrapped round comes out smaller than the time it was added to.
    if (!absolute && rawTime < m_lastTime) {
        why = "broken time";
        return Frame::Damaged;
    }
    // Callers get the limited time, while m_lastTime keeps the raw one, so later relative times
    // still add up as the file has them.
    const RecordTimeUs time = clampRecordTime(rawTime);
    const bool beyondLimit = time != rawTime;

    if (kind == static_cast<std::uint8_t>(RecordKind::Read)) {
        std::uint64_t size = 0;
        // The length must match what is left exactly: neither missing nor extra bytes are
        // accepted.
        if (!recwire::getVarint(p, e, size) || size != static_cast<std::uint64_t>(e - p)) {
            why = "wrong length";
            return Frame::Damaged;
        }
        m_read.time = time;
        m_read.bytes = {p, static_cast<std::size_t>(size)};
        item = Item::Read;
    } else if (kind == static_cast<std::uint8_t>(RecordKind::Event)) {
        std::uint64_t argument = 0;
        std::string_view text;
        if (p == e) {
            why = "wrong length";
            return Frame::Damaged;
        }
        // The kind is not held against the known events, so callers can meet a value that
        // RecordEvent does not name.
        const std::uint8_t eventKind = *p++;
        // An event must end with its text. Only a session header may carry further bytes.
        if (!recwire::getVarint(p, e, argument) || !getString(p, e, text) || p != e) {
            why = "wrong length";
            return Frame::Damaged;
        }
        m_event.time = time;
        m_event.kind = static_cast<RecordEvent>(eventKind);
        // Zigzag keeps small negative numbers short: 0, 1, 2 and 3 stand for 0, -1, 1 and -2.
        m_event.argument = recwire::unzigzag(argument);
        m_event.text = text;
        item = Item::Event;
    }
    // A timed record of a kind this reader does not know (a later version's)
    // is passed over; its time still counts, as written.
    m_lastTime = rawTime;
    // Told once per session, as parseSession() clears the flag, and not for a record of unknown
    // kind, which callers never see.
    if (beyondLimit && item != Item::End && !m_limitSaid) {
        m_limitSaid = true;
        m_limitNote = "record at " + at(m_base + begin) + " has a time of " + std::to_string(rawTime)
            + " us, more than a hundred years after its session's start: it and any later such time in the "
              "session are taken as a hundred years";
    }
    if (absolute)
        m_timeKnown = true;
    // Estimated from the first damage on, until a record with an absolute time puts the clock
    // right again.
    m_timeEstimated = !m_timeKnown;
    m_boundary = false;
    m_recordOffset = m_base + begin;
    return item == Item::End ? Frame::Skipped : Frame::Good;
}

// Fields go into locals first, and m_session is written only when the last of them has passed, so
// a broken header leaves the former session's data as it was. The reason is set at the start for
// the many failing returns and cleared on success.
RecordingReader::Frame RecordingReader::parseSession(const std::uint8_t *p, const std::uint8_t *end, std::string &why)
{
    why = "broken session header";
    if (end - p < static_cast<std::ptrdiff_t>(sizeof recwire::kMagic) || std::memcmp(p, recwire::kMagic, sizeof recwire::kMagic) != 0)
        return Frame::Damaged;
    p += sizeof recwire::kMagic;
    std::uint32_t version = 0;
    if (!getU32(p, end, version))
        return Frame::Damaged;
    if (version != kRecordingFormatVersion) {
        // Its records may mean something else: none is taken until the next
        // session header.
        m_skipSession = true;
        m_haveSession = true;
        // With the boundary cleared, damaged frames in the skipped session are passed over in
        // silence until an empty frame comes.
        m_boundary = false;
        why = "has format version " + std::to_string(version) + ", which this program does not read";
        return Frame::Skipped;
    }
    if (end - p < 8)
        return Frame::Damaged;
    std::uint64_t start = 0;
    // The start time is stored lowest byte first, so the loop begins with p[7] and shifts the
    // others in below it.
    for (int i = 7; i >= 0; --i)
        start = start << 8 | p[i];
    p += 8;
    std::uint64_t offset = 0;
    std::string_view program, device, serial, table;
    std::uint32_t instance = 0;
    std::uint32_t maxData = 0;
    if (!recwire::getVarint(p, end, offset) || !getString(p, end, program) || !getString(p, end, device)
        || !getU32(p, end, instance) || !getString(p, end, serial) || !getU32(p, end, maxData) || !getString(p, end, table))
        return Frame::Damaged;
    // The range is checked in 64 bits, before the cast below could cut the value to a different
    // offset.
    const std::int64_t minutes = recwire::unzigzag(offset);
    if (minutes < std::numeric_limits<std::int32_t>::min() || minutes > std::numeric_limits<std::int32_t>::max())
        return Frame::Damaged;
    // Bytes after the fields this version knows are a later version's
    // additions: passed over.
    m_session.formatVersion = version;
    m_session.startUtcNs = clampSessionStart(static_cast<std::int64_t>(start));
    m_limitSaid = false;
    // next() queues this note ahead of the session item, so the caller learns of the changed start
    // before it sees the session.
    if (m_session.startUtcNs != static_cast<std::int64_t>(start))
        m_limitNote = "session header has a start time of " + std::to_string(static_cast<std::int64_t>(start))
            + " ns since 1970, which no clock holds: taken as " + std::to_string(m_session.startUtcNs);
    m_session.utcOffsetMinutes = static_cast<std::int32_t>(minutes);
    m_session.programVersion.assign(program);
    m_session.deviceName.assign(device);
    m_session.instance = instance;
    m_session.serial.assign(serial);
    m_session.maxData = maxData;
    m_session.tokenTable.assign(table);
    m_skipSession = false;
    m_haveSession = true;
    m_boundary = false;
    // The first relative time counts from the session's start: +500 after the header is 500 us.
    // That start is known, so any estimating ends here.
    m_lastTime = 0;
    m_timeKnown = true;
    why.clear();
    return Frame::Good;
}

// ---------------------------------------------------------------------------

RecordingFile::~RecordingFile()
{
    close();
}

RecordingFile::RecordingFile(RecordingFile &&other) noexcept
{
    *this = std::move(other);
}

RecordingFile &RecordingFile::operator=(RecordingFile &&other) noexcept
{
    // Without this test, moving a file onto itself would free its bytes in close().
    if (this != &other) {
        close();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        // Moving the owner does not move the bytes, so the m_data taken over above still points at
        // them.
        m_copy = std::move(other.m_copy);
    }
    return *this;
}

void RecordingFile::close()
{
    m_copy.reset();
    m_data = nullptr;
    m_size = 0;
}

bool RecordingFile::open(const std::string &path, std::string *error)
{
    // Closing first means that a failed open leaves the object empty and not with the previous
    // file's bytes.
    close();
    const auto failed = [&](int code) {
        if (error != nullptr)
            *error = "The recording " + path + " could not be read: " + (code != 0 ? std::strerror(code) : "unknown error") + ".";
        return false;
    };
#if !defined(_WIN32)
    // Non-blocking: a FIFO under the name is refused, never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved before the descriptor is closed, since that call can change errno.
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return failed(EISDIR);
        if (error != nullptr)
            *error = "The recording " + path + " could not be read: it is not a regular file.";
        return false;
    }
    // Read, not mapped: a file cut short while it is read gives fewer bytes
    // (the reader says where it was cut), never a fault on a vanished page.
    // The pieces are read at their offsets: what the file held when opened,
    // up to where it ends now.
    const auto size = static_cast<std::size_t>(info.st_size);
    std::unique_ptr<std::uint8_t[]> data;
    // An empty file opens successfully, with a null pointer and size 0.
    if (size > 0)
        data = std::make_unique<std::uint8_t[]>(size);
    // Reads go in pieces of 1 MiB: a file of 2.5 MiB takes at least three calls, and a short read
    // just moves the next offset by what came.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data.get() + got, std::min(kPiece, size - got), static_cast<off_t>(got));
        // A signal interrupted the call before it read anything, so the same offset is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return failed(code);
        }
        if (n == 0)
            break; // cut short since it was opened
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    m_copy = std::move(data);
    m_data = m_copy.get();
    // The bytes actually read count, not the size seen at opening, so the unread rest of the
    // buffer stays out of view.
    m_size = got;
    return true;
#else
    // The C standard does not oblige fopen to set errno. Cleared here, it stays 0 in that case and
    // the message says "unknown error" instead of naming a stale one.
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return failed(errno);
    std::string data;
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        data.append(chunk, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before the file is closed.
    const bool bad = std::ferror(file) != 0;
    std::fclose(file);
    if (bad)
        return failed(EIO);
    // The extra byte keeps the allocation from being empty for an empty file, and m_size does not
    // count it.
    m_copy = std::make_unique<std::uint8_t[]>(data.size() + 1);
    std::memcpy(m_copy.get(), data.data(), data.size());
    m_data = m_copy.get();
    m_size = data.size();
    return true;
#endif
}
