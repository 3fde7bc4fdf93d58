#include "record/StreamRecords.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest frame a record can take (as the reader judges it): one code
// byte for every 254 bytes of the longest body, and one more. Bytes of a
// frame longer than this are not kept.
constexpr std::size_t kLongestFrame = kMaxRecordBytes + kMaxRecordBytes / 254 + 2;

} // namespace

StreamRecords::StreamRecords(std::string name) : m_name(std::move(name)) {}

void StreamRecords::append(std::span<const std::uint8_t> bytes)
{
    if (m_finished || bytes.empty())
        return;
    m_received += bytes.size();
    if (m_kind == Kind::Other)
        return;
    if (m_skipping) {
        // A frame too long for any record: dropped up to its end; the zero
        // that ends it is kept, so that the next frame reads whole.
        const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        const std::size_t gone = static_cast<std::size_t>(zero - bytes.begin());
        m_fed += gone;
        m_dropped += gone;
        bytes = bytes.subspan(gone);
        if (bytes.empty())
            return;
        m_skipping = false;
    }
    if (!m_partialHasZero)
        m_partialHasZero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end();
    m_partial.insert(m_partial.end(), bytes.begin(), bytes.end());
    if (m_kind == Kind::Unknown) {
        judge();
    } else if (!m_partialHasZero && m_partial.size() > kLongestFrame) {
        // No zero since the last whole frame, and more bytes than any record
        // takes: the frame is damage, whatever follows.
        if (!m_problemDue) {
            m_problemDue = true;
            m_problem = {m_fed, "damaged record at byte " + std::to_string(m_fed) + " (longer than any record): skipped"};
        }
        m_fed += m_partial.size();
        m_dropped += m_partial.size();
        m_partial.clear();
        m_skipping = true;
    }
}

void StreamRecords::finish()
{
    m_finished = true;
    if (m_kind == Kind::Unknown)
        judge();
}

void StreamRecords::judge()
{
    // As for a file: a session header of ours among the first records.
    const std::span<const std::uint8_t> seen(m_partial);
    if (looksLikeRecording(seen))
        m_kind = Kind::Recording;
    else if (m_finished || seen.size() >= kRecordingProbeBytes)
        m_kind = Kind::Other;
}

// Hands the reader the whole frames that have come since; false when none has.
bool StreamRecords::feed()
{
    std::size_t whole = 0;
    if (m_partialHasZero) {
        const auto lastZero = std::find(m_partial.rbegin(), m_partial.rend(), std::uint8_t{0});
        whole = static_cast<std::size_t>(m_partial.rend() - lastZero);
    }
    if (m_finished && !m_fedEnd) {
        // The end: an unfinished frame is a cut, said by the reader.
        whole = m_partial.size();
        m_fedEnd = true;
    }
    if (whole == 0)
        return false;
    m_frames.assign(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(whole));
    m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(whole));
    m_partialHasZero = false;
    // Offsets count the bytes dropped here too.
    m_reader.continueWith(m_frames, m_dropped);
    m_dropped = 0;
    m_fed += whole;
    return true;
}

RecordSource::Item StreamRecords::next()
{
    m_ownProblem = false;
    if (m_kind == Kind::Other)
        return Item::End;
    if (m_kind == Kind::Unknown)
        return m_finished ? Item::End : Item::Pending;
    for (;;) {
        if (const Item item = recordSourceItem(m_reader.next()); item != Item::End)
            return item;
        // Damage found among the bytes not yet read comes after what was.
        if (m_problemDue) {
            m_problemDue = false;
            m_ownProblem = true;
            return Item::Problem;
        }
        if (!feed())
            return m_finished && m_fedEnd && m_partial.empty() ? Item::End : Item::Pending;
    }
}
