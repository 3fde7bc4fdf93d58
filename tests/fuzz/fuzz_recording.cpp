// libFuzzer target: the recording reader.
//
// Every input is used twice.
//
// 1. As a recording file: the reader goes through it to the end. It must not
//    crash, read outside the input (AddressSanitizer) or loop.
//
// 2. As a script that writes a recording, damages it and reads it back. Each
//    operation starts with a selector byte k; missing bytes at the input's
//    end count as zeros:
//
//      k % 8 == 0     a session header: next byte n, a device name of n % 12
//                     bytes, a serial of the next byte % 10 bytes, the next
//                     two bytes the instance and maximum data, the next eight
//                     the start time.
//      k % 8 in 1..4  a read: next byte s (the time steps s * s * 50 us, so
//                     that steps of more than a second come; s == 255 steps
//                     2^62 us, so that times pass the reader's limit and go
//                     on to the largest the format holds), next byte n,
//                     then n bytes.
//      k % 8 in 5, 6  an event: next byte s (time step as above), the next
//                     byte its kind, the next its argument (signed, times
//                     1000), the next n, then a text of n % 64 bytes.
//      k % 8 == 7     damage: next byte d; d even: the next two bytes name a
//                     byte of the file (modulo its size) and the next its
//                     change (xor, zero taken as 0xFF); d odd: the next two
//                     bytes name where the file is cut (modulo its size + 1).
//
//    At most kMaxOperations operations are run. A change is made only in a
//    record (its frame, with the zeros before a session header) that no
//    change touched before: two changes in one record can be made to agree
//    with its checksum, which no 32-bit checksum resists. Of the cuts the
//    last one counts.
//
//    What the reader returns must be the written records in their order,
//    with some left out: each one equal to a written one (the time may be
//    earlier when the reader says it is estimated), each read or event in
//    the session it was written in unless the reader put it in a session of
//    unknown header. Undamaged, it must be all of them with no problem; only
//    cut, it must be every record that ends before the cut and at most one
//    problem. Times beyond the limits (a session's start outside what the
//    clocks hold, a record more than a hundred years in) come back as the
//    limits, with a note once per session that is no problem of damage. A
//    mismatch prints what differs and aborts.

#include "record/RecordingReader.h"
#include "record/RecordingWriter.h"

#include "../record/RecordingModel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kMaxOperations = 300;

std::uint64_t g_inputs = 0;
std::uint64_t g_records = 0;

class Script {
public:
    Script(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string bytes(std::size_t n)
    {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<char>(byte()));
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void print(const char *label, const std::vector<ModelRecord> &records)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ModelRecord &r = records[i];
        std::fprintf(stderr, "  %s %zu: item %d time %llu%s size %zu session v%u '%s'\n", label, i, static_cast<int>(r.item),
                     static_cast<unsigned long long>(r.time), r.timeEstimated ? " (estimated)" : "", r.bytes.size(),
                     r.session.formatVersion, r.session.programVersion.c_str());
    }
}

[[noreturn]] void fail(const char *what, std::size_t index, const std::vector<RecordingProblem> &problems,
                       const std::vector<ModelRecord> &written = {}, const std::vector<ModelRecord> &got = {})
{
    std::fprintf(stderr, "fuzz_recording: %s (record %zu returned)\n", what, index);
    for (const RecordingProblem &p : problems)
        std::fprintf(stderr, "  problem: %s\n", p.what.c_str());
    print("written", written);
    print("read", got);
    std::abort();
}

// A note that a time beyond the limits was taken as the limit, not damage.
bool isLimitNote(const RecordingProblem &problem)
{
    return problem.what.find("taken as") != std::string::npos;
}

void readAsFile(const std::uint8_t *data, std::size_t size)
{
    RecordingReader reader({data, size});
    std::uint64_t items = 0;
    for (RecordingReader::Item item; (item = reader.next()) != RecordingReader::Item::End;) {
        // Every item but a synthetic session takes at least one byte of the
        // file, and a problem at most one per frame and a cut.
        if (++items > 2 * size + 4)
            fail("more items than the input could hold", static_cast<std::size_t>(items), {});
        if (item == RecordingReader::Item::Read) {
            // In the input or in the reader's own buffer: read here so that
            // AddressSanitizer checks the view.
            volatile std::uint8_t sink = 0;
            for (std::uint8_t b : reader.read().bytes)
                sink = sink ^ b;
        }
    }
}

void writeDamageRead(const std::uint8_t *data, std::size_t size)
{
    Script script(data, size);
    std::vector<ModelRecord> written;
    std::vector<std::size_t> session; // each written record's session (index into written)
    std::vector<std::size_t> ends;    // where each record's frame ends in the file
    struct Change {
        std::size_t at;
        std::uint8_t xorWith;
    };
    std::vector<Change> changes;
    std::size_t cut = SIZE_MAX;
    RecordTimeUs time = 0;
    std::size_t current = SIZE_MAX;

    RecordingWriter writer;
    for (int op = 0; op < kMaxOperations && !script.done(); ++op) {
        const std::uint8_t k = script.byte();
        ModelRecord r;
        switch (k % 8) {
        case 0: {
            r.item = RecordingReader::Item::Session;
            // Each header its own, so that which one the reader returned is
            // never in doubt.
            r.session.programVersion = "fuzz " + std::to_string(written.size());
            r.session.deviceName = script.bytes(script.byte() % 12);
            r.session.serial = script.bytes(script.byte() % 10);
            r.session.instance = script.byte();
            r.session.maxData = script.byte();
            std::uint64_t start = 0;
            for (int i = 0; i < 8; ++i)
                start = start << 8 | script.byte();
            r.session.startUtcNs = static_cast<std::int64_t>(start);
            time = 0;
            // Written as it is, read back as the limit when beyond it.
            writeModel(writer, r);
            r.session.startUtcNs = clampSessionStart(r.session.startUtcNs);
            current = written.size();
            break;
        }
        case 7: {
            const std::uint8_t d = script.byte();
            const std::size_t at = static_cast<std::size_t>(script.byte()) << 8 | script.byte();
            if (d % 2 == 0) {
                const std::uint8_t change = script.byte();
                changes.push_back({at, change != 0 ? change : std::uint8_t{0xFF}});
            } else {
                cut = at;
            }
            continue;
        }
        default: {
            const std::uint64_t s = script.byte();
            const std::uint64_t step = s == 255 ? std::uint64_t{1} << 62 : s * s * 50;
            time = time > UINT64_MAX - step ? UINT64_MAX : time + step;
            r.time = time;
            if (k % 8 <= 4) {
                r.item = RecordingReader::Item::Read;
                r.bytes = script.bytes(script.byte());
            } else {
                r.item = RecordingReader::Item::Event;
                r.event = static_cast<RecordEvent>(script.byte());
                r.argument = static_cast<std::int8_t>(script.byte()) * std::int64_t{1000};
                r.bytes = script.bytes(script.byte() % 64);
            }
            if (current == SIZE_MAX)
                continue; // nothing is written before a session
            break;
        }
        }
        if (r.item != RecordingReader::Item::Session)
            writeModel(writer, r);
        // What the reader gives back: the time at most the limit.
        r.time = clampRecordTime(r.time);
        written.push_back(std::move(r));
        session.push_back(current);
        ends.push_back(writer.bytes().size());
    }

    std::string file = writer.bytes();
    const std::size_t fileSize = file.size();
    bool damaged = false;
    if (fileSize > 0) {
        std::vector<bool> touched(written.size(), false);
        for (const Change &c : changes) {
            const std::size_t at = c.at % fileSize;
            std::size_t record = 0;
            while (ends[record] <= at)
                ++record;
            if (touched[record])
                continue;
            touched[record] = true;
            file[at] = static_cast<char>(file[at] ^ c.xorWith);
            damaged = true;
        }
    }
    const bool isCut = cut != SIZE_MAX && cut % (fileSize + 1) < fileSize;
    if (isCut)
        file.resize(cut % (fileSize + 1));

    const ModelRead got = readModel(asBytes(file));
    g_records += got.records.size();

    // Each returned record against the written ones, in order.
    std::size_t next = 0;
    std::size_t inSession = SIZE_MAX; // the written session the reader is in; SIZE_MAX: unknown
    for (std::size_t i = 0; i < got.records.size(); ++i) {
        const ModelRecord &r = got.records[i];
        if (r.item == RecordingReader::Item::Session && r.session.formatVersion == 0) {
            inSession = SIZE_MAX;
            continue;
        }
        while (next < written.size()
               && !(r.sameAs(written[next])
                    && (r.item == RecordingReader::Item::Session || inSession == SIZE_MAX || session[next] == inSession)))
            ++next;
        if (next == written.size())
            fail("a record that was not written, or not there", i, got.problems, written, got.records);
        if (r.item == RecordingReader::Item::Session)
            inSession = next;
        ++next;
    }
    if (!damaged) {
        std::size_t whole = 0;
        while (whole < written.size() && ends[whole] <= file.size())
            ++whole;
        if (got.records.size() != whole)
            fail("a whole record is missing from an undamaged file", got.records.size(), got.problems, written, got.records);
        std::size_t damage = 0;
        for (const RecordingProblem &p : got.problems)
            damage += isLimitNote(p) ? 0 : 1;
        if (damage != (isCut && file.size() > 0 && file.back() != '\0' ? 1u : 0u))
            fail("problems in a file that was only cut", got.records.size(), got.problems, written, got.records);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit([] {
        std::fprintf(stderr, "fuzz_recording: %llu inputs, %llu operations checked\n", static_cast<unsigned long long>(g_inputs),
                     static_cast<unsigned long long>(g_records));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ++g_inputs;
    readAsFile(data, size);
    writeDamageRead(data, size);
    return 0;
}
