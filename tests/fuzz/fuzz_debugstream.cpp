// libFuzzer target: the debug stream decoder and the debug window together.
//
// The input is a script of operations on one fresh window. Each operation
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
//   0xF9        the view is detached and a new one attached.
//   0xFA..0xFB  a message line (as the connection layer and the system
//               notifications write them): length next byte % 80, then that
//               many bytes, each taken & 0x7F, line feeds dropped.
//   0xFC..0xFF  the last read again, 1 + (next byte % 32) times.
//
// Every buffer is allocated with exactly the bytes that the read may touch,
// so AddressSanitizer sees a decoder that reads past its count. After every
// read (and every other operation) the window must equal the reference model:
// the same canonical text, bDbgLines <= 23 and equal to the number of complete
// lines, and an attached view that mirrors the text from the changes it was
// told. A mismatch prints what differs and aborts.

#include "capture/DebugDecoder.h"
#include "display/DebugWindow.h"
#include "display/DebugWindowView.h"

#include "ReferenceDebugModel.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string escaped(const std::u16string &text)
{
    std::string out;
    for (char16_t c : text) {
        if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\\') {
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

std::u16string fromQt(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size()));
}

std::u16string widened(const std::string &text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

// The last operations, for the report; formatted only when one is needed.
struct Step {
    const char *kind = "";
    std::int32_t count = 0;
    std::vector<std::uint8_t> bytes;
};
constexpr std::size_t kStepsKept = 12;
std::array<Step, kStepsKept> g_steps;
std::size_t g_stepCount = 0;

void logStep(const char *kind, std::int32_t count = 0, const std::vector<std::uint8_t> *bytes = nullptr)
{
    Step &step = g_steps[g_stepCount++ % kStepsKept];
    step.kind = kind;
    step.count = count;
    if (bytes)
        step.bytes.assign(bytes->begin(), bytes->end());
    else
        step.bytes.clear();
}

std::string describe(const Step &step)
{
    std::string s = std::string(step.kind) + ", count " + std::to_string(step.count) + ", "
        + std::to_string(step.bytes.size()) + " bytes:";
    for (std::uint8_t b : step.bytes) {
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

void failTexts(const char *what, const std::u16string &expected, const std::u16string &actual)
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

// Keeps its own copy of the text from the changes the window reports.
class MirrorView : public DebugWindowView {
public:
    void resetText(const QString &text) override { mirror = text; }
    void appendText(QStringView text) override { mirror += text; }
    void removeFront(QStringView removed) override
    {
        if (!QStringView(mirror).startsWith(removed))
            failTexts("view told to remove text that does not start it", fromQt(removed.toString()), fromQt(mirror));
        mirror.remove(0, removed.size());
    }
    void clearText() override { mirror.clear(); }

    QString mirror;
};

void checkTokenTable(const DebugDecoder &decoder)
{
    const auto &expected = reference::tokenTexts();
    for (int i = 0; i < 128; ++i) {
        const std::u16string want = widened(expected[static_cast<std::size_t>(i)]);
        const std::u16string have = fromQt(decoder.sDebugStrings[static_cast<std::size_t>(i)]);
        if (want != have)
            failTexts(("token table entry " + std::to_string(i)).c_str(), want, have);
    }
}

struct Harness {
    DebugWindow window;
    DebugDecoder decoder{window};
    reference::DebugWindow model;
    std::unique_ptr<MirrorView> view = std::make_unique<MirrorView>();

    Harness()
    {
        decoder.InitDebugStrings();
        window.setView(view.get());
    }
    ~Harness() { window.setView(nullptr); }

    // True when the window's text is the model's: each complete line with
    // CR LF, then the unfinished line.
    bool sameTextAsModel() const
    {
        const QStringView text(window.text());
        qsizetype at = 0;
        auto match = [&](std::u16string_view part) {
            const auto size = static_cast<qsizetype>(part.size());
            if (text.size() - at < size || text.sliced(at, size) != QStringView(part.data(), size))
                return false;
            at += size;
            return true;
        };
        for (const std::u16string &line : model.lines()) {
            if (!match(line) || !match(u"\r\n"))
                return false;
        }
        return match(model.unfinished()) && at == text.size();
    }

    void check()
    {
        if (window.bDbgLines > 23)
            fail("bDbgLines is " + std::to_string(window.bDbgLines) + ", above 23");
        if (!sameTextAsModel())
            failTexts("window text differs from the reference", model.text(), fromQt(window.text()));
        // The text is the model's, whose lines hold no line feed (it refuses
        // one), so the text holds exactly the model's count of complete lines.
        if (window.bDbgLines != model.completeLines())
            fail("bDbgLines is " + std::to_string(window.bDbgLines) + " but the text holds "
                 + std::to_string(model.completeLines()) + " complete lines");
        if (!decoder.sDebugLine.isEmpty())
            fail("the decoder keeps line text after a read: \"" + escaped(fromQt(decoder.sDebugLine)) + "\"");
        if (view && view->mirror != window.text())
            failTexts("view no longer mirrors the window", fromQt(window.text()), fromQt(view->mirror));
    }

    void read(const std::vector<std::uint8_t> &bytes, std::int32_t count)
    {
        // Exactly the bytes that may be read, no slack for ASan to miss.
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes.size()]);
        if (!bytes.empty())
            std::memcpy(buffer.get(), bytes.data(), bytes.size());
        decoder.DecodeDebugData(buffer.get(), count);
        reference::decode(model, buffer.get(), count);
    }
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
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        n = std::min(n, m_left);
        std::vector<std::uint8_t> out(m_data, m_data + n);
        m_data += n;
        m_left -= n;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_left;
};

// The buffer a read of `count` gets: nothing for a count below 1, the count's
// bytes up to 128, and for more a full 128 (padded with zeros if the input
// runs out). Returns the count actually used.
std::int32_t takeRead(Input &in, std::int32_t count, std::vector<std::uint8_t> &bytes)
{
    if (count < 1) {
        bytes.clear();
        return count;
    }
    if (count <= 128) {
        bytes = in.bytes(static_cast<std::size_t>(count));
        return bytes.empty() ? 0 : static_cast<std::int32_t>(bytes.size());
    }
    bytes = in.bytes(128);
    bytes.resize(128, 0);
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
        std::u16string expected;
        std::size_t lines;
    };
    const std::u16string entry0 = u"Error - VR_Set = default case: 0x";
    std::vector<Example> examples = {
        {"line and rest", {{0x41, 0x42, 0x0A, 0x43}}, u"AB\r\nC", 1},
        {"rest continued", {{0x41, 0x42, 0x0A, 0x43}, {0x44, 0x0A}}, u"AB\r\nCD\r\n", 2},
        {"single character", {{0x58}}, u"X", 0},
        {"single line feed", {{0x0A}}, u"\r\n", 1},
        {"token and digits", {{0x80, 0x31, 0x32, 0x0A}}, entry0 + u"12\r\n", 1},
        {"undefined token", {{0x87, 0x0A}}, u"(UnDefined Debug String Code) \r\n", 1},
        {"tokens in a row", {{0x41, 0xDC, 0xDD, 0x0A}}, u"A nak timeout\r\n", 1},
        {"own CR", {{0x41, 0x0D, 0x0A}}, u"A\r\r\n", 1},
        {"DEL then token", {{0x7F, 0x80, 0x0A}}, u"\x7F" + entry0 + u"\r\n", 1},
        {"line feed first", {{0x0A, 0x41}}, u"\r\nA", 1},
        {"NUL kept", {{0x00, 0x0A}}, std::u16string(1, u'\0') + u"\r\n", 1},
        {"count below one", {{}}, u"", 0},
    };
    // 24 lines, the first ending in its own CR: lines 2 to 24 remain.
    Example trim{"24 lines", {{0x41, 0x0D, 0x0A}}, u"", 23};
    for (int i = 2; i <= 24; ++i) {
        trim.reads.push_back({static_cast<std::uint8_t>('a' + i), 0x0A});
        trim.expected += static_cast<char16_t>(u'a' + i);
        trim.expected += u"\r\n";
    }
    examples.push_back(trim);
    // 1025 characters without a line feed: 1024 make a line, one is left.
    Example longLine{"1025 characters", {}, std::u16string(1024, u'a') + u"\r\nb", 1};
    for (int i = 0; i < 8; ++i)
        longLine.reads.emplace_back(128, 'a');
    longLine.reads.push_back({'b'});
    examples.push_back(longLine);
    // Exactly 1024 and then a line feed: one line, no empty one.
    Example exact{"1024 then line feed", {}, std::u16string(1024, u'a') + u"\r\n", 1};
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
    checkModel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    g_stepCount = 0;
    Harness h;
    static bool tableChecked = false;
    if (!tableChecked) {
        checkTokenTable(h.decoder);
        tableChecked = true;
    }
    h.check();

    Input in(data, size);
    std::vector<std::uint8_t> lastBytes;
    std::int32_t lastCount = 0;
    bool haveLast = false;

    auto doRead = [&](std::int32_t count, const std::vector<std::uint8_t> &bytes) {
        logStep("read", count, &bytes);
        h.read(bytes, count);
        h.check();
    };

    while (!in.empty()) {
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
            std::vector<std::uint8_t> bytes;
            count = takeRead(in, count, bytes);
            doRead(count, bytes);
            lastBytes = bytes;
            lastCount = count;
            haveLast = true;
        } else if (k <= 0xF7) {
            logStep("clear");
            h.window.ClearDebugWindow();
            h.model.clear();
            h.check();
        } else if (k == 0xF8) {
            const std::int32_t count = in.byte();
            logStep("call without buffer", count);
            h.decoder.DecodeDebugData(nullptr, count);
            reference::decode(h.model, nullptr, count);
            h.check();
        } else if (k == 0xF9) {
            logStep("new view");
            h.window.setView(nullptr);
            h.view = std::make_unique<MirrorView>();
            h.window.setView(h.view.get());
            h.check();
        } else if (k <= 0xFB) {
            const std::size_t length = in.byte() % 80;
            std::u16string message;
            std::vector<std::uint8_t> shown;
            for (std::uint8_t b : in.bytes(length)) {
                if ((b & 0x7F) != '\n') {
                    message.push_back(static_cast<char16_t>(b & 0x7F));
                    shown.push_back(b & 0x7F);
                }
            }
            logStep("message line", static_cast<std::int32_t>(message.size()), &shown);
            h.window.WriteDebugWindow(QString(reinterpret_cast<const QChar *>(message.data()), static_cast<qsizetype>(message.size())), 1, 1);
            h.model.write(message, true);
            h.check();
        } else {
            const int times = 1 + in.byte() % 32;
            if (!haveLast)
                continue;
            for (int i = 0; i < times; ++i)
                doRead(lastCount, lastBytes);
        }
    }
    return 0;
}
