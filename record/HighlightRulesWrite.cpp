// Writing a rules file back: the rules placed in the file's own text. The
// places come from toml++ (the one reader of our files), so a [[rule]] line
// inside a multi-line string is never taken for a rule.
#include "record/HighlightRulesWrite.h"

#include "display/OwnFile.h"
#include "display/Toml.h"
#include "display/TomlWrite.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <system_error>

namespace highlight {

namespace {

// The keys of a rule, in the order a rule is written.
enum Key {
    NameKey,
    PatternKey,
    IgnoreCaseKey,
    ForegroundKey,
    BackgroundKey,
    BoldKey,
    ScopeKey,
    NotifyKey,
    JournalPriorityKey,
    KeyCount
};
constexpr std::array<std::string_view, KeyCount> kKeys = {"name", "pattern", "ignore_case", "foreground", "background",
                                                          "bold", "scope", "notify", "journal_priority"};

std::optional<Key> keyOf(std::string_view name)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == name)
            return static_cast<Key>(i);
    }
    return std::nullopt;
}

bool sameKey(Key key, const Rule &a, const Rule &b)
{
    switch (key) {
    case NameKey: return a.name == b.name;
    case PatternKey: return a.pattern == b.pattern;
    case IgnoreCaseKey: return a.caseSensitive == b.caseSensitive;
    case ForegroundKey: return a.foreground == b.foreground;
    case BackgroundKey: return a.background == b.background;
    case BoldKey: return a.bold == b.bold;
    case ScopeKey: return a.scope == b.scope;
    case NotifyKey: return a.notify == b.notify;
    case JournalPriorityKey: return a.journalPriority == b.journalPriority;
    case KeyCount: break;
    }
    return true;
}

std::string colourValue(const std::optional<Colour> &colour)
{
    return colour ? tomlwrite::basicString(colour->text()) : std::string();
}

// How a key's value is written for the rule, when the key is there:
// present says whether a rule that does not have the key yet needs it.
std::string valueText(Key key, const Rule &rule, bool *present)
{
    switch (key) {
    case NameKey:
        *present = !rule.name.empty();
        return tomlwrite::basicString(rule.name);
    case PatternKey:
        *present = true;
        return tomlwrite::patternString(rule.pattern);
    case IgnoreCaseKey:
        *present = !rule.caseSensitive;
        return rule.caseSensitive ? "false" : "true";
    case ForegroundKey:
        *present = rule.foreground.has_value();
        return colourValue(rule.foreground);
    case BackgroundKey:
        *present = rule.background.has_value();
        return colourValue(rule.background);
    case BoldKey:
        *present = rule.bold;
        return rule.bold ? "true" : "false";
    case ScopeKey:
        *present = rule.scope == Scope::Match;
        return rule.scope == Scope::Match ? "\"match\"" : "\"line\"";
    case NotifyKey:
        *present = rule.notify;
        return rule.notify ? "true" : "false";
    case JournalPriorityKey:
        *present = rule.journalPriority.has_value();
        return rule.journalPriority ? tomlwrite::basicString(journalPriorityName(*rule.journalPriority)) : std::string();
    case KeyCount: break;
    }
    *present = false;
    return {};
}

// The file's text cut into lines, with what the merge asks of them.
class Lines {
public:
    explicit Lines(std::string_view text) : m_text(text)
    {
        m_starts.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n')
                m_starts.push_back(i + 1);
        }
        if (m_starts.back() != text.size())
            m_starts.push_back(text.size());
    }

    std::size_t count() const { return m_starts.size() - 1; }
    std::size_t begin(std::size_t line) const { return m_starts[std::min(line, count())]; }
    std::string_view line(std::size_t line) const { return m_text.substr(begin(line), begin(line + 1) - begin(line)); }

    // The byte offset of a toml++ place: 1-based line, 1-based column
    // counted in characters.
    std::size_t offset(const toml::source_position &at) const
    {
        std::size_t pos = begin(at.line - 1);
        const std::size_t end = begin(at.line);
        for (std::size_t col = 1; col < at.column && pos < end; ++col) {
            ++pos;
            while (pos < end && (static_cast<unsigned char>(m_text[pos]) & 0xC0) == 0x80)
                ++pos;
        }
        return pos;
    }

    std::string_view trimmed(std::size_t index) const
    {
        std::string_view s = line(index);
        if (index == 0 && s.starts_with("\xEF\xBB\xBF"))
            s.remove_prefix(3); // a byte order mark
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    }
    bool comment(std::size_t index) const { return index < count() && trimmed(index).starts_with('#'); }
    bool blank(std::size_t index) const { return trimmed(index).empty(); }

private:
    std::string_view m_text;
    std::vector<std::size_t> m_starts; // the start of every line, and the text's end
};

struct KeyPlace {
    std::size_t firstLine = 0; // 0-based, the key's line
    std::size_t lastLine = 0;  // 0-based, where its value ends
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
    bool found = false;
};

struct RulePlace {
    std::size_t header = 0;   // the [[rule]] line (0-based)
    std::size_t last = 0;     // the line where its last value ends
    std::size_t own = 0;      // its first line: the comment lines directly above the header
    std::size_t end = 0;      // past its last line: the comment lines directly below its last value
    std::array<KeyPlace, KeyCount> keys{};
};

// A [[value]] table's lines: the comment lines directly above its header
// (own), the header, and its keys up to last. The merge writes no value:
// each one's text stays as it is.
struct ValuePlace {
    std::size_t own = 0;
    std::size_t header = 0;
    std::size_t last = 0;
};

struct FilePlaces {
    std::vector<RulePlace> rules;
    std::vector<ValuePlace> values;
};

// Where each [[value]] table lies, own lines aside; nothing when they are
// not tables on lines of their own.
std::optional<std::vector<ValuePlace>> findValues(const toml::table &document, const Lines &lines)
{
    std::vector<ValuePlace> places;
    const toml::node *values = document.get("value");
    if (values == nullptr)
        return places;
    const toml::array *array = values->as_array();
    if (array == nullptr)
        return std::nullopt;
    for (const toml::node &entry : *array) {
        const toml::table *table = entry.as_table();
        if (table == nullptr || table->is_inline() || table->source().begin.line == 0)
            return std::nullopt;
        ValuePlace place;
        place.header = table->source().begin.line - 1;
        if (!lines.trimmed(place.header).starts_with("[["))
            return std::nullopt;
        place.last = place.header;
        for (const auto &[key, node] : *table) {
            if (key.source().begin.line == 0 || node.source().end.line == 0
                || key.source().begin.line - 1 <= place.header)
                return std::nullopt;
            place.last = std::max<std::size_t>(place.last, node.source().end.line - 1);
        }
        place.own = place.header;
        places.push_back(place);
    }
    return places;
}

// Where each rule of the file lies; nothing when the file's rules are not
// [[rule]] tables on lines of their own (inline tables, say).
std::optional<FilePlaces> findRules(const toml::table &document, const Lines &lines)
{
    std::size_t floor = 0; // lines below it belong to the top level's values
    bool anyTop = false;
    for (const auto &[key, node] : document) {
        if (key.str() == "rule" || key.str() == "value")
            continue;
        floor = std::max<std::size_t>(floor, node.source().end.line);
        anyTop = true;
    }
    FilePlaces file;
    std::optional<std::vector<ValuePlace>> values = findValues(document, lines);
    if (!values)
        return std::nullopt;
    file.values = std::move(*values);
    // The last line of a value table that ends before line, plus one; 0 for none.
    const auto valuesAbove = [&](std::size_t line) {
        std::size_t above = 0;
        for (const ValuePlace &v : file.values) {
            if (v.last < line)
                above = std::max(above, v.last + 1);
        }
        return above;
    };
    std::vector<RulePlace> &places = file.rules;
    const toml::node *rules = document.get("rule");
    if (rules == nullptr)
        return file;
    const toml::array *array = rules->as_array();
    if (array == nullptr)
        return std::nullopt;
    for (const toml::node &entry : *array) {
        const toml::table *table = entry.as_table();
        if (table == nullptr || table->is_inline() || table->source().begin.line == 0)
            return std::nullopt;
        RulePlace place;
        place.header = table->source().begin.line - 1;
        const std::size_t above = std::max(places.empty() ? (anyTop ? floor : 0) : places.back().last + 1,
                                           valuesAbove(place.header));
        if (place.header < above || !lines.trimmed(place.header).starts_with("[["))
            return std::nullopt;
        place.last = place.header;
        for (const auto &[key, node] : *table) {
            if (key.source().begin.line == 0 || node.source().end.line == 0)
                return std::nullopt;
            const std::size_t keyLine = key.source().begin.line - 1;
            const std::size_t valueLine = node.source().end.line - 1;
            if (keyLine <= place.header)
                return std::nullopt;
            place.last = std::max(place.last, valueLine);
            if (const std::optional<Key> k = keyOf(key.str())) {
                KeyPlace &kp = place.keys[*k];
                kp.firstLine = keyLine;
                kp.lastLine = valueLine;
                kp.valueBegin = lines.offset(node.source().begin);
                kp.valueEnd = lines.offset(node.source().end);
                kp.found = true;
            }
        }
        place.own = place.header;
        while (place.own > above && lines.comment(place.own - 1))
            --place.own;
        places.push_back(place);
    }
    // A value table's comment lines above it are its own, down to the
    // rule or value before it.
    for (ValuePlace &v : file.values) {
        std::size_t above = std::max(anyTop ? floor : std::size_t{0}, valuesAbove(v.header));
        for (const RulePlace &r : places) {
            if (r.last < v.header)
                above = std::max(above, r.last + 1);
        }
        while (v.own > above && lines.comment(v.own - 1))
            --v.own;
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
        std::size_t limit = i + 1 < places.size() ? places[i + 1].own : lines.count();
        for (const ValuePlace &v : file.values) {
            if (v.header > places[i].last)
                limit = std::min(limit, v.own);
        }
        places[i].end = places[i].last + 1;
        while (places[i].end < limit && lines.comment(places[i].end))
            ++places[i].end;
    }
    return file;
}

struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

// A rule's own text with the values that changed written over.
std::string editedRule(std::string_view text, const Lines &lines, const RulePlace &place, const Rule &before,
                       const Rule &after, std::string_view eol)
{
    const std::size_t base = lines.begin(place.own);
    std::vector<Edit> edits;
    std::string added;
    for (std::size_t k = 0; k < KeyCount; ++k) {
        const Key key = static_cast<Key>(k);
        if (sameKey(key, before, after))
            continue;
        bool needed = false;
        const std::string value = valueText(key, after, &needed);
        const KeyPlace &kp = place.keys[k];
        const bool dropLine = key == NameKey || key == ForegroundKey || key == BackgroundKey || key == JournalPriorityKey;
        if (kp.found && !needed && dropLine)
            edits.push_back({lines.begin(kp.firstLine), lines.begin(kp.lastLine + 1), {}});
        else if (kp.found)
            edits.push_back({kp.valueBegin, kp.valueEnd, value});
        else if (needed)
            added += std::string(kKeys[k]) + " = " + value + std::string(eol);
    }
    if (!added.empty()) {
        std::size_t at = lines.begin(place.last + 1);
        if (at == text.size() && !text.empty() && text.back() != '\n')
            added.insert(0, eol);
        edits.push_back({at, at, added});
    }
    std::string out(text.substr(base, lines.begin(place.end) - base));
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.begin > b.begin; });
    for (const Edit &e : edits)
        out.replace(e.begin - base, e.end - e.begin, e.text);
    return out;
}

bool allBlank(const Lines &lines, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (!lines.blank(i))
            return false;
    }
    return true;
}

// Adds a piece of text, starting it on a line of its own.
void appendPiece(std::string &out, std::string_view piece, std::string_view eol)
{
    if (piece.empty())
        return;
    if (!out.empty() && out.back() != '\n')
        out += eol;
    out += piece;
}

MergeResult afresh(std::string_view fileText, const std::vector<RuleEdit> &edited, bool layoutLost = true,
                   const std::vector<ValueSpec> &values = {})
{
    std::vector<Rule> rules;
    for (const RuleEdit &e : edited)
        rules.push_back(e.rule);
    MergeResult result;
    result.text = RuleSet(std::move(rules), values).toToml();
    result.changed = result.text != fileText;
    result.layoutKept = !layoutLost;
    return result;
}

} // namespace

bool sameRule(const Rule &a, const Rule &b)
{
    for (std::size_t k = 0; k < KeyCount; ++k) {
        if (!sameKey(static_cast<Key>(k), a, b))
            return false;
    }
    return true;
}

bool sameRules(const std::vector<Rule> &a, const std::vector<Rule> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameRule);
}

std::string ruleToml(const Rule &rule, std::string_view eol)
{
    std::string out = "[[rule]]" + std::string(eol);
    for (std::size_t k = 0; k < KeyCount; ++k) {
        bool needed = false;
        const std::string value = valueText(static_cast<Key>(k), rule, &needed);
        // A new rule says its scope, so that a reader of the file sees it.
        if (needed || k == ScopeKey)
            out += std::string(kKeys[k]) + " = " + value + std::string(eol);
    }
    return out;
}

std::string valueToml(const ValueSpec &value, std::string_view eol)
{
    std::string out = "[[value]]" + std::string(eol);
    out += "name = " + tomlwrite::basicString(value.name) + std::string(eol);
    out += "pattern = " + tomlwrite::patternString(value.pattern) + std::string(eol);
    if (!value.unit.empty())
        out += "unit = " + tomlwrite::basicString(value.unit) + std::string(eol);
    // A number TOML reads back as the same double: a float always has a
    // point or an exponent.
    const auto number = [](double v) {
        std::string text = valueText(v);
        if (text.find_first_of(".e") == std::string::npos)
            text += ".0";
        return text;
    };
    if (value.scale != 1.0)
        out += "scale = " + number(value.scale) + std::string(eol);
    if (value.offset != 0.0)
        out += "offset = " + number(value.offset) + std::string(eol);
    return out;
}

std::vector<RuleEdit> withOrigins(const std::vector<Rule> &before, const std::vector<Rule> &after)
{
    std::vector<RuleEdit> edits(after.size());
    std::vector<bool> taken(before.size(), false);
    for (std::size_t i = 0; i < after.size(); ++i) {
        edits[i].rule = after[i];
        for (std::size_t j = 0; j < before.size(); ++j) {
            if (!taken[j] && sameRule(before[j], after[i])) {
                taken[j] = true;
                edits[i].origin = static_cast<int>(j);
                break;
            }
        }
    }
    for (RuleEdit &e : edits) {
        if (e.origin >= 0)
            continue;
        for (std::size_t j = 0; j < before.size(); ++j) {
            if (!taken[j] && (before[j].pattern == e.rule.pattern || (!e.rule.name.empty() && before[j].name == e.rule.name))) {
                taken[j] = true;
                e.origin = static_cast<int>(j);
                break;
            }
        }
    }
    return edits;
}

MergeResult mergeRules(std::string_view fileText, const std::vector<RuleEdit> &edited)
{
    if (std::all_of(fileText.begin(), fileText.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; })) {
        if (edited.empty())
            return MergeResult{std::string(fileText), false, true};
        return afresh(fileText, edited, false); // no text of the user's to keep
    }
    const ParseResult parsed = RuleSet::parse(fileText);
    if (!parsed.ok())
        return afresh(fileText, edited);
    const std::vector<Rule> &before = parsed.rules.rules();
    // The editor edits rules only: the file's values are kept, as they are
    // written where the file's text can be followed.
    const std::vector<ValueSpec> &values = parsed.rules.values().specs();
    // Every rule where it was and as it was: the file as it is, whatever its
    // form.
    bool unchanged = edited.size() == before.size();
    for (std::size_t i = 0; unchanged && i < edited.size(); ++i)
        unchanged = edited[i].origin == static_cast<int>(i) && sameRule(edited[i].rule, before[i]);
    if (unchanged)
        return MergeResult{std::string(fileText), false, true};
    toml::table document;
#if TOML_EXCEPTIONS
    try {
        document = toml::parse(fileText);
    } catch (const toml::parse_error &) {
        return afresh(fileText, edited, true, values);
    }
#else
    toml::parse_result read = toml::parse(fileText);
    if (!read)
        return afresh(fileText, edited, true, values);
    document = std::move(read).table();
#endif
    const Lines lines(fileText);
    const std::optional<FilePlaces> found = findRules(document, lines);
    if (!found || found->rules.size() != parsed.rules.size() || found->values.size() != values.size())
        return afresh(fileText, edited, true, values);
    const std::vector<RulePlace> &places = found->rules;
    const std::size_t m = places.size();

    const std::size_t firstNewline = fileText.find('\n');
    const std::string eol = firstNewline != std::string_view::npos && firstNewline > 0 && fileText[firstNewline - 1] == '\r'
                                ? "\r\n"
                                : "\n";
    const auto slice = [&](std::size_t fromLine, std::size_t toLine) {
        return fileText.substr(lines.begin(fromLine), lines.begin(toLine) - lines.begin(fromLine));
    };
    // The blank lines between rules, as the file has them.
    std::string separator = eol;
    if (m >= 2 && allBlank(lines, places[0].end, places[1].own))
        separator = std::string(slice(places[0].end, places[1].own));

    std::string out;
    out += slice(0, m > 0 ? places[0].own : lines.count());
    std::vector<bool> used(m, false);
    std::vector<bool> gapWritten(m, false); // the lines before rule o, between it and the rule above
    for (std::size_t k = 0; k < edited.size(); ++k) {
        const RuleEdit &e = edited[k];
        const bool known = e.origin >= 0 && static_cast<std::size_t>(e.origin) < m && !used[static_cast<std::size_t>(e.origin)];
        if (!known) {
            // A rule added (or a second copy of one): written afresh.
            if (k > 0)
                appendPiece(out, separator, eol);
            else if (!out.empty() && !(out.ends_with("\n\n") || out.ends_with("\n\r\n")))
                appendPiece(out, eol, eol);
            appendPiece(out, ruleToml(e.rule, eol), eol);
            continue;
        }
        const std::size_t o = static_cast<std::size_t>(e.origin);
        used[o] = true;
        // The lines before a rule go with it, so a section comment above it
        // stays above it; the first rule of the file has none of its own.
        if (k > 0) {
            appendPiece(out, o > 0 ? slice(places[o - 1].end, places[o].own) : std::string_view(separator), eol);
            gapWritten[o] = true;
        }
        if (sameRule(before[o], e.rule))
            appendPiece(out, slice(places[o].own, places[o].end), eol);
        else
            appendPiece(out, editedRule(fileText, lines, places[o], before[o], e.rule, eol), eol);
    }
    // A value table between rules whose lines went nowhere (the rule below
    // it removed, or moved to the top) is kept after the rules, as written.
    for (std::size_t o = 1; o < m; ++o) {
        if (gapWritten[o])
            continue;
        for (const ValuePlace &v : found->values) {
            if (v.own >= places[o - 1].end && v.last < places[o].own) {
                appendPiece(out, separator, eol);
                appendPiece(out, slice(v.own, v.last + 1), eol);
            }
        }
    }
    if (m > 0) {
        const std::string_view tail = fileText.substr(lines.begin(places[m - 1].end));
        appendPiece(out, tail, eol);
    }
    if (edited.empty() && m > 0) {
        // No rule left: no blank lines at the end where the rules were.
        while (out.ends_with(eol + eol))
            out.resize(out.size() - eol.size());
    }
    MergeResult result;
    result.changed = out != fileText;
    result.text = std::move(out);
    return result;
}

std::string RuleSet::toToml() const
{
    std::string out = "# Glintwatch highlight rules (docs/highlight-rules.md)\nformat = " + std::to_string(kFormat) + "\n";
    for (const Rule &rule : m_rules)
        out += "\n" + ruleToml(rule);
    for (const ValueSpec &value : m_values.specs())
        out += "\n" + valueToml(value);
    return out;
}

// --- Files ------------------------------------------------------------------

bool saveRulesFile(const std::filesystem::path &path, const RuleSet &rules, std::string *error)
{
    // The file's own text is kept where the rules did not change, and a
    // file that already says these rules is not written.
    const RulesText current = readRulesText(path);
    std::string_view before;
    std::vector<Rule> beforeRules;
    if (current.exists && current.ok()) {
        before = current.text;
        if (ParseResult parsed = RuleSet::parse(before); parsed.ok())
            beforeRules = parsed.rules.rules();
    }
    const MergeResult merged = mergeRules(before, withOrigins(beforeRules, rules.rules()));
    if (current.exists && current.ok() && !merged.changed)
        return true;
    return writeRulesFile(path, merged.text, error);
}

RulesText readRulesText(const std::filesystem::path &path)
{
    RulesText result;
    ownfile::ReadResult read = ownfile::readSmallFile(path, kMaxRulesFileSize);
    result.exists = read.exists();
    if (read.ok())
        result.text = std::move(read.text);
    else if (result.exists)
        result.error = path.string() + ": "
                       + (read.status == ownfile::ReadStatus::Directory ? std::string("is not a regular file") : read.why);
    return result;
}

bool writeRulesFile(const std::filesystem::path &given, std::string_view text, std::string *error)
{
    const auto fail = [&](const std::string &why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    std::error_code ec;
    // A link stays a link: the file it names is the one replaced.
    std::filesystem::path path = given;
    if (std::filesystem::is_symlink(given, ec)) {
        const std::filesystem::path target = std::filesystem::weakly_canonical(given, ec);
        if (!ec)
            path = target;
        ec.clear();
    }
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
    std::filesystem::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(part, ec);
            return fail("cannot write " + part.string());
        }
    }
    const std::filesystem::file_status old = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::is_regular_file(old))
        std::filesystem::permissions(part, old.permissions(), std::filesystem::perm_options::replace, ec);
    ec.clear();
    std::filesystem::rename(part, path, ec);
    if (ec) {
        // Where a rename does not replace a file, the old one goes first.
        std::error_code removed;
        std::filesystem::remove(path, removed);
        ec.clear();
        std::filesystem::rename(part, path, ec);
    }
    if (ec) {
        std::filesystem::remove(part, ec);
        return fail("cannot replace " + path.string());
    }
    return true;
}

} // namespace highlight
