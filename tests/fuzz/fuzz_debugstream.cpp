// libFuzzer target: the debug stream decoder and the debug window together.
//
// The input is a script of operations on an empty window. Each operation
// starts with a selector byte k:
//
//   0x00..0x80  a read of k bytes: the next k bytes of the input (fewer if the
//               input ends first; then the count is what is left). k = 0 is a
//               call with a count of 0.
//   0x81..0xEF  a read whose reported count is 128 + (k - 0x80), above the
//               most that one read may bring: the buffer holds 128 bytes, the
//               next 128 of the input (zeros where the input ends).
//   0xF0..0xF3  a read whose count is the next 4 bytes, little-endian, any
//               signed 32-bit value; its buffer follows the rules above.
//   0xF4..0xF7  Clear.
//   0xF8        a call with no buffer; the next byte is the count.
//   0xF9        the view is detached and another, emptied, attached.
//   0xFA..0xFB  a message line (as the connection layer and the system
//               notifications write them): length next byte % 80, then that
//               many bytes, each taken & 0x7F, line feeds dropped.
//   0xFC..0xFF  the last read again, 1 + (next byte % 32) times.
//
// An input runs at most kMaxOperations operations (each repeat of a read
// counts); the rest of it is not used. A few operations reach every state of
// the window (one read of line feeds fills it, one read of tokens makes lines
// of the longest length), while a long script of repeated reads through a
// full window cost tens of milliseconds: without the bound, inputs of a few
// thousand operations took most of the time.
//
// A read's buffer is exactly the bytes that the read may touch: everything
// around them is poisoned, so AddressSanitizer sees a decoder that reads past
// its count (or before its buffer). After every read (and every other
// operation) the window must equal the reference model: the same canonical
// text, bDbgLines <= 23 and equal to the number of complete lines, and an
// attached view that mirrors the text from the changes it was told. A
// mismatch prints what differs and aborts.
//
// One window, decoder and pair of views serve every input: each input starts
// by clearing the window and attaching a view, which leaves the state of a
// new window (checked). Building them anew for each input cost up to a
// quarter of the rate: the token table, and the texts growing again to their
// full size through the allocator. The model is the input's own: what it
// allocates is freed by the input's end, as libFuzzer runs every input that
// ends with more allocations than frees a second time, to look for leaks.

#include "capture/DebugDecoder.h"
#include "device/VantorixApi.h"
#include "display/DebugWindow.h"
#include "display/DebugWindowView.h"

#include "ReferenceDebugModel.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string escaped(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

// The last operations, for the report; formatted only when one is needed.
struct Step {
    const char *kind = "";
    std::int32_t count = 0;
    std::array<std::uint8_t, 128> bytes{};
    std::size_t size = 0;
};
constexpr std::size_t kStepsKept = 12;
std::array<Step, kStepsKept> g_steps;
std::size_t g_stepCount = 0;

constexpr std::size_t kMaxOperations = 64;

// Printed at exit, for the rate of checked operations.
std::uint64_t g_inputs = 0;
std::uint64_t g_operations = 0;

void logStep(const char *kind, std::int32_t count = 0, std::span<const std::uint8_t> bytes = {})
{
    Step &step = g_steps[g_stepCount++ % kStepsKept];
    step.kind = kind;
    step.count = count;
    step.size = std::min(bytes.size(), step.bytes.size());
    std::copy_n(bytes.begin(), step.size, step.bytes.begin());
}

std::string describe(const Step &step)
{
    std::string s = std::string(step.kind) + ", count " + std::to_string(step.count) + ", "
        + std::to_string(step.size) + " bytes:";
    for (std::uint8_t b : std::span(step.bytes).first(step.size)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        s += hex;
    }
    return s;
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "\n*** debug stream fuzzer: %s\n", what.c_str());
    std::fprintf(stderr, "*** operations (newest last):\n");
    const std::size_t first = g_stepCount > kStepsKept ? g_stepCount - kStepsKept : 0;
    for (std::size_t i = first; i < g_stepCount; ++i)
        std::fprintf(stderr, "***   #%zu %s\n", i, describe(g_steps[i % kStepsKept]).c_str());
    std::fflush(stderr);
    std::abort();
}

void failTexts(const char *what, std::string_view expected, std::string_view actual)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    std::string msg = what;
    msg += ": first difference at character " + std::to_string(at) + " (expected length "
        + std::to_string(expected.size()) + ", actual " + std::to_string(actual.size()) + ")";
    msg += "\n***   expected ..." + escaped(expected.substr(from, 100));
    msg += "\n***   actual   ..." + escaped(actual.substr(from, 100));
    fail(msg);
}

// Keeps its own copy of the text from the changes the window reports. What
// is cut from the front is only skipped, and dropped now and then: cutting
// it at once would move the whole text on every trim.
class MirrorView : public DebugWindowView {
public:
    void resetText(const std::string &text) override
    {
        m_text = text;
        m_start = 0;
    }
    void appendText(std::string_view text) override { m_text += text; }
    void removeFront(std::string_view removed) override
    {
        if (!mirror().starts_with(removed))
            failTexts("view told to remove text that does not start it", removed, mirror());
        m_start += removed.size();
        if (m_start > kDropAt) {
            m_text.erase(0, m_start);
            m_start = 0;
        }
    }
    void clearText() override
    {
        m_text.clear();
        m_start = 0;
    }

    std::string_view mirror() const { return std::string_view(m_text).substr(m_start); }

private:
    static constexpr std::size_t kDropAt = 1 << 16;
    std::string m_text;
    std::size_t m_start = 0;
};

void checkTokenTable(const DebugDecoder &decoder)
{
    const auto &expected = reference::tokenTexts();
    for (std::size_t i = 0; i < 128; ++i) {
        if (expected[i] != decoder.sDebugStrings[i])
            failTexts(("token table entry " + std::to_string(i)).c_str(), expected[i], decoder.sDebugStrings[i]);
    }
}

struct Harness {
    DebugWindow window;
    DebugDecoder decoder{window};
    // The input's own.
    reference::DebugWindow *model = nullptr;
    std::array<MirrorView, 2> views;
    MirrorView *view = nullptr;

    Harness()
    {
        decoder.InitDebugStrings();
        checkTokenTable(decoder);
        ASAN_POISON_MEMORY_REGION(m_block.get(), kBlockSize);
    }
    ~Harness()
    {
        window.setView(nullptr);
        ASAN_UNPOISON_MEMORY_REGION(m_block.get(), kBlockSize);
    }

    // The state of a new window, with a view attached, against a new model.
    void reset(reference::DebugWindow &inputModel)
    {
        window.setView(nullptr);
        window.ClearDebugWindow();
        model = &inputModel;
        view = &views[0];
        window.setView(view);
        if (!window.text().empty() || window.bDbgLines != 0)
            fail("the window is not empty after Clear");
        check();
    }

    void swapView()
    {
        window.setView(nullptr);
        view = view == &views[0] ? &views[1] : &views[0];
        view->clearText();
        window.setView(view);
    }

    // True when the window's text is the model's: each complete line with
    // CR LF, then the unfinished line.
    bool sameTextAsModel() const
    {
        const std::string_view text(window.text());
        std::size_t at = 0;
        auto match = [&](std::string_view part) {
            if (text.size() - at < part.size() || text.substr(at, part.size()) != part)
                return false;
            at += part.size();
            return true;
        };
        for (const std::string &line : model->lines()) {
            if (!match(line) || !match("\r\n"))
                return false;
        }
        return match(model->unfinished()) && at == text.size();
    }

    void check()
    {
        if (window.bDbgLines > 23)
            fail("bDbgLines is " + std::to_string(window.bDbgLines) + ", above 23");
        if (!sameTextAsModel())
            failTexts("window text differs from the reference", model->text(), window.text());
        // The text is the model's, whose lines hold no line feed (it refuses
        // one), so the text holds exactly the model's count of complete lines.
        if (window.bDbgLines != model->completeLines())
            fail("bDbgLines is " + std::to_string(window.bDbgLines) + " but the text holds "
                 + std::to_string(model->completeLines()) + " complete lines");
        if (!decoder.sDebugLine.empty())
            fail("the decoder keeps line text after a read: \"" + escaped(decoder.sDebugLine) + "\"");
        if (view && view->mirror() != window.text())
            failTexts("view no longer mirrors the window", window.text(), view->mirror());
    }

    void read(std::span<const std::uint8_t> bytes, std::int32_t count)
    {
        // The bytes in the middle of a poisoned block, made addressable for
        // this read alone: no slack for ASan to miss on either side.
        std::uint8_t *buffer = m_block.get() + kBufferAt;
        ASAN_UNPOISON_MEMORY_REGION(buffer, bytes.size());
        std::copy(bytes.begin(), bytes.end(), buffer);
        // The count as the core takes it from the library: the binding keeps
        // it within the 128 bytes asked for.
        decoder.DecodeDebugData(buffer, clampReadCount(count, kMaxDebugRead));
        reference::decode(*model, buffer, count);
        ASAN_POISON_MEMORY_REGION(buffer, bytes.size());
    }

private:
    static constexpr std::size_t kBufferAt = 64;
    static constexpr std::size_t kBlockSize = kBufferAt + 128 + 64;
    std::unique_ptr<std::uint8_t[]> m_block = std::make_unique<std::uint8_t[]>(kBlockSize);
};

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_left(size) {}
    bool empty() const { return m_left == 0; }
    std::uint8_t byte()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_data++;
    }
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        n = std::min(n, m_left);
        const std::span<const std::uint8_t> out(m_data, n);
        m_data += n;
        m_left -= n;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_left;
};

// A read's buffer, at most 128 bytes.
struct ReadBytes {
    std::array<std::uint8_t, 128> data{};
    std::size_t size = 0;
    std::span<const std::uint8_t> span() const { return std::span(data).first(size); }
};

// The buffer a read of `count` gets: nothing for a count below 1, the count's
// bytes up to 128, and for more a full 128 (padded with zeros if the input
// runs out). Returns the count actually used.
std::int32_t takeRead(Input &in, std::int32_t count, ReadBytes &bytes)
{
    if (count < 1) {
        bytes.size = 0;
        return count;
    }
    const std::span<const std::uint8_t> taken = in.bytes(count <= 128 ? static_cast<std::size_t>(count) : 128);
    std::copy(taken.begin(), taken.end(), bytes.data.begin());
    if (count <= 128) {
        bytes.size = taken.size();
        return static_cast<std::int32_t>(taken.size());
    }
    std::fill(bytes.data.begin() + static_cast<std::ptrdiff_t>(taken.size()), bytes.data.end(), 0);
    bytes.size = 128;
    return count;
}

} // namespace

namespace {

// The model itself is checked once against worked examples before fuzzing.
void checkModel()
{
    struct Example {
        const char *name;
        std::vector<std::vector<std::uint8_t>> reads;
        std::string expected;
        std::size_t lines;
    };
    const std::string entry0 = "Error - VR_Set = default case: 0x";
    std::vector<Example> examples = {
        {"line and rest", {{0x41, 0x42, 0x0A, 0x43}}, "AB\r\nC", 1},
        {"rest continued", {{0x41, 0x42, 0x0A, 0x43}, {0x44, 0x0A}}, "AB\r\nCD\r\n", 2},
        {"single character", {{0x58}}, "X", 0},
        {"single line feed", {{0x0A}}, "\r\n", 1},
        {"token and digits", {{0x80, 0x31, 0x32, 0x0A}}, entry0 + "12\r\n", 1},
        {"undefined token", {{0x87, 0x0A}}, "(UnDefined Debug String Code) \r\n", 1},
        {"tokens in a row", {{0x41, 0xDC, 0xDD, 0x0A}}, "A nak timeout\r\n", 1},
        {"own CR", {{0x41, 0x0D, 0x0A}}, "A\r\r\n", 1},
        {"DEL then token", {{0x7F, 0x80, 0x0A}}, "\x7F" + entry0 + "\r\n", 1},
        {"line feed first", {{0x0A, 0x41}}, "\r\nA", 1},
        {"NUL kept", {{0x00, 0x0A}}, std::string(1, '\0') + "\r\n", 1},
        {"count below one", {{}}, "", 0},
    };
    // 24 lines, the first ending in its own CR: lines 2 to 24 remain.
    Example trim{"24 lines", {{0x41, 0x0D, 0x0A}}, "", 23};
    for (int i = 2; i <= 24; ++i) {
        trim.reads.push_back({static_cast<std::uint8_t>('a' + i), 0x0A});
        trim.expected += static_cast<char>('a' + i);
        trim.expected += "\r\n";
    }
    examples.push_back(trim);
    // 1025 characters without a line feed: 1024 make a line, one is left.
    Example longLine{"1025 characters", {}, std::string(1024, 'a') + "\r\nb", 1};
    for (int i = 0; i < 8; ++i)
        longLine.reads.emplace_back(128, 'a');
    longLine.reads.push_back({'b'});
    examples.push_back(longLine);
    // Exactly 1024 and then a line feed: one line, no empty one.
    Example exact{"1024 then line feed", {}, std::string(1024, 'a') + "\r\n", 1};
    for (int i = 0; i < 8; ++i)
        exact.reads.emplace_back(128, 'a');
    exact.reads.push_back({0x0A});
    examples.push_back(exact);

    for (const Example &example : examples) {
        reference::DebugWindow model;
        for (const auto &bytes : example.reads)
            reference::decode(model, bytes.data(), static_cast<std::int32_t>(bytes.size()));
        if (model.text() != example.expected || model.completeLines() != example.lines) {
            std::fprintf(stderr, "reference model is wrong for \"%s\": \"%s\", %zu lines\n", example.name,
                         escaped(model.text()).c_str(), model.completeLines());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit([] {
        std::fprintf(stderr, "fuzz_debugstream: %llu inputs, %llu operations checked\n",
                     static_cast<unsigned long long>(g_inputs), static_cast<unsigned long long>(g_operations));
    });
    checkModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Harness h;
    reference::DebugWindow model;
    g_stepCount = 0;
    h.reset(model);

    Input in(data, size);
    ReadBytes last;
    std::int32_t lastCount = 0;
    bool haveLast = false;

    auto doRead = [&](std::int32_t count, const ReadBytes &bytes) {
        logStep("read", count, bytes.span());
        h.read(bytes.span(), count);
        h.check();
    };

    ReadBytes bytes;
    while (!in.empty() && g_stepCount < kMaxOperations) {
        const std::uint8_t k = in.byte();
        if (k <= 0xF3) {
            std::int32_t count;
            if (k <= 0x80) {
                count = k;
            } else if (k <= 0xEF) {
                count = 128 + (k - 0x80);
            } else {
                std::uint32_t raw = 0;
                for (int i = 0; i < 4; ++i)
                    raw |= static_cast<std::uint32_t>(in.byte()) << (8 * i);
                count = static_cast<std::int32_t>(raw);
            }
            count = takeRead(in, count, bytes);
            doRead(count, bytes);
            last = bytes;
            lastCount = count;
            haveLast = true;
        } else if (k <= 0xF7) {
            logStep("clear");
            h.window.ClearDebugWindow();
            model.clear();
            h.check();
        } else if (k == 0xF8) {
            const std::int32_t count = in.byte();
            logStep("call without buffer", count);
            h.decoder.DecodeDebugData(nullptr, count);
            reference::decode(model, nullptr, count);
            h.check();
        } else if (k == 0xF9) {
            logStep("new view");
            h.swapView();
            h.check();
        } else if (k <= 0xFB) {
            const std::size_t length = in.byte() % 80;
            std::array<char, 80> message;
            std::size_t used = 0;
            for (std::uint8_t b : in.bytes(length)) {
                if ((b & 0x7F) != '\n')
                    message[used++] = static_cast<char>(b & 0x7F);
            }
            const std::string_view text(message.data(), used);
            logStep("message line", static_cast<std::int32_t>(used),
                    std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
            h.window.WriteDebugWindow(text, 1, 1);
            model.write(text, true);
            h.check();
        } else {
            const int times = 1 + in.byte() % 32;
            if (!haveLast)
                continue;
            for (int i = 0; i < times && g_stepCount < kMaxOperations; ++i)
                doRead(lastCount, last);
        }
    }
    h.model = nullptr;
    ++g_inputs;
    g_operations += g_stepCount;
    return 0;
}
