// libFuzzer target: highlight rules files and how their rules show lines.
//
// The input up to its first NUL byte is a rules file; the rest, cut at line
// feeds, are lines of any bytes, matched along with a few of the firmware's
// own lines. A file is either accepted or rejected with errors that each
// have a place. For an accepted set:
//   - the set's text (toToml) reads back as the same rules and values;
//   - the rules written back into the file's own text unchanged give the
//     very same bytes; edited (a rule changed in every key, the rules
//     reordered, one removed, one added) they read back as the edited rules,
//     and the file's [[value]] tables, which the editor does not edit, stay;
//   - which rules match a line, found by the one automaton for all of them,
//     is exactly what each rule's pattern says alone;
//   - a line's look names an applying Line rule that matches it and is the
//     first such; its spans lie within the line, ascending, not empty, not
//     overlapping, each from an applying Match rule;
//   - the values a line gives come from applying value tables, in the
//     tables' order, one at most each, finite, and each table alone gives
//     the same;
//   - the terminal text of the line, taken the program's own SGR sequences
//     out, is the line's control pictures, so no byte of the line drives
//     the terminal.
// Any difference prints what differs and aborts.

#include "display/ControlPictures.h"
#include "record/AnsiRender.h"
#include "record/HighlightRules.h"
#include "record/HighlightRulesWrite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

using namespace highlight;

namespace {

unsigned long long g_inputs = 0;
unsigned long long g_checks = 0;

[[noreturn]] void fail(const char *what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz_rules: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::string withoutSgr(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';'))
                ++j;
            if (j < text.size() && text[j] == 'm') {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool sameRuleAndError(const Rule &a, const Rule &b)
{
    return a.name == b.name && a.pattern == b.pattern && a.caseSensitive == b.caseSensitive
        && a.foreground == b.foreground && a.background == b.background && a.bold == b.bold && a.scope == b.scope
        && a.notify == b.notify && a.journalPriority == b.journalPriority && a.error == b.error;
}

bool sameValue(const ValueSpec &a, const ValueSpec &b)
{
    return a.name == b.name && a.pattern == b.pattern && a.unit == b.unit && a.scale == b.scale && a.offset == b.offset
        && a.error == b.error;
}

bool sameValues(const ValueTable &a, const ValueTable &b)
{
    return std::equal(a.specs().begin(), a.specs().end(), b.specs().begin(), b.specs().end(), sameValue);
}

void checkLine(const RuleSet &rules, std::string_view line)
{
    std::vector<int> which;
    rules.matchingRules(line, &which);
    std::vector<int> alone;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules.matches(i, line))
            alone.push_back(static_cast<int>(i));
    }
    if (which != alone)
        fail("the rules matching together differ from each rule alone", line);

    const LineLook look = rules.match(line);
    int firstLine = -1;
    for (int i : alone) {
        if (rules.rules()[static_cast<std::size_t>(i)].scope == Scope::Line) {
            firstLine = i;
            break;
        }
    }
    if (look.lineRule != firstLine)
        fail("the line's look is not the first matching Line rule's", line);
    std::size_t after = 0;
    for (const Span &span : look.spans) {
        if (span.begin < after || span.begin >= span.end || span.end > line.size())
            fail("a span out of order, empty or past the line", line);
        after = span.end;
        if (span.rule < 0 || static_cast<std::size_t>(span.rule) >= rules.size()
            || rules.rules()[static_cast<std::size_t>(span.rule)].scope != Scope::Match
            || !rules.matches(static_cast<std::size_t>(span.rule), line))
            fail("a span of no matching Match rule", line);
    }

    const ValueTable &values = rules.values();
    const std::vector<ValueMatch> found = values.extract(line);
    std::size_t next = 0;
    for (const ValueMatch &m : found) {
        if (m.spec < next || m.spec >= values.specs().size() || !values.specs()[m.spec].applies()
            || !std::isfinite(m.value))
            fail("a value out of order, from a table that does not apply, or not finite", line);
        next = m.spec + 1;
        const std::vector<ValueMatch> alone = ValueTable({values.specs()[m.spec]}).extract(line);
        if (alone.size() != 1 || !(alone[0].value == m.value))
            fail("a value table alone gives another value", line);
    }

    const std::string terminal = ansiLine(line, look);
    if (withoutSgr(terminal) != controlPictures(line))
        fail("the terminal text is not the line's control pictures", line);
    if (withoutSgr(terminal).find('\x1b') != std::string::npos)
        fail("an ESC of the line reached the terminal", line);
    ++g_checks;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit([] { std::fprintf(stderr, "fuzz_rules: %llu inputs, %llu operations checked\n", g_inputs, g_checks); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ++g_inputs;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view file = input.substr(0, nul);

    const ParseResult result = RuleSet::parse(file);
    if (!result.ok()) {
        for (const RuleError &e : result.errors) {
            if (e.line < 1 || e.column < 1 || e.message.empty())
                fail("an error without a place or a message", e.text());
        }
        if (!result.rules.empty())
            fail("a rejected file gave rules", file);
        return 0;
    }

    const RuleSet &rules = result.rules;
    const ParseResult again = RuleSet::parse(rules.toToml());
    if (!again.ok() || again.rules.size() != rules.size() || !sameValues(again.rules.values(), rules.values()))
        fail("the saved rules do not read back", rules.toToml());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!sameRuleAndError(rules.rules()[i], again.rules.rules()[i]))
            fail("a saved rule reads back otherwise", rules.toToml());
    }
    ++g_checks;

    std::vector<RuleEdit> edits;
    for (std::size_t i = 0; i < rules.size(); ++i)
        edits.push_back({rules.rules()[i], static_cast<int>(i)});
    const MergeResult same = mergeRules(file, edits);
    if (same.changed || same.text != file)
        fail("the rules written back unchanged changed the file", same.text);
    if (!edits.empty()) {
        Rule &r = edits[size % edits.size()].rule;
        r.name = r.name.empty() ? std::string("it's \"n\"\t") : std::string();
        r.pattern += "'\n";
        r.caseSensitive = !r.caseSensitive;
        r.foreground = r.foreground ? std::nullopt : std::optional<Colour>(Colour::ansi(4));
        r.background = r.background ? std::nullopt : std::optional<Colour>(Colour::rgb(1, 2, 3));
        r.bold = !r.bold;
        r.scope = r.scope == Scope::Line ? Scope::Match : Scope::Line;
        r.notify = !r.notify;
        r.journalPriority = r.journalPriority ? std::nullopt : std::optional<int>(static_cast<int>(size % 8));
        std::rotate(edits.begin(), edits.begin() + static_cast<std::ptrdiff_t>((size / 3) % edits.size()), edits.end());
        if (edits.size() > 1)
            edits.erase(edits.begin() + static_cast<std::ptrdiff_t>((size / 7) % edits.size()));
    }
    Rule added;
    added.pattern = "added";
    added.foreground = Colour::ansi(1);
    edits.insert(edits.begin() + static_cast<std::ptrdiff_t>(size % (edits.size() + 1)), RuleEdit{added, -1});
    std::vector<Rule> wanted;
    for (const RuleEdit &e : edits)
        wanted.push_back(e.rule);
    const RuleSet want(wanted);
    const MergeResult merged = mergeRules(file, edits);
    const ParseResult back = RuleSet::parse(merged.text);
    if (!back.ok() || back.rules.size() != want.size())
        fail("the edited rules written back do not read back", merged.text);
    if (!sameValues(back.rules.values(), rules.values()))
        fail("the file's value tables did not stay with the edited rules", merged.text);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (!sameRuleAndError(want.rules()[i], back.rules.rules()[i]))
            fail("an edited rule written back reads back otherwise", merged.text);
    }
    ++g_checks;

    static const char *const kFirmwareLines[] = {
        "VR_SetProperty: 0x0A",
        "VR_GetReadI2C: I2C_TRANS_8ADR 0x51 nak",
        "I2C_TRANS_16ADR 0xA0 timeout",
        "Error - VR_Set = default case: 0x3C",
        "",
    };
    for (const char *line : kFirmwareLines)
        checkLine(rules, line);
    if (nul != std::string_view::npos) {
        std::string_view rest = input.substr(nul + 1);
        for (int n = 0; n < 16; ++n) {
            const std::size_t lf = rest.find('\n');
            checkLine(rules, rest.substr(0, lf));
            if (lf == std::string_view::npos)
                break;
            rest.remove_prefix(lf + 1);
        }
    }
    return 0;
}
