// Reading a rules file. The only user of toml++ here: it is slow to compile.
#include "record/HighlightRules.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace highlight {

namespace {

// toml++ 3.3 takes a branch it marks unreachable (undefined behaviour) when
// it asks whether some non-ASCII characters are blanks, which it does of any
// character outside strings and of some inside multi-line ones. It never sees
// them: each becomes a character of plane 15's private use area (where the
// question has its answer, no) before parsing, one for one, so that lines and
// columns stay, and comes back in every string read. A file that has such a
// private use character of its own is refused.
constexpr char32_t kShieldBase = 0xF0000;
constexpr char32_t kShieldRanges[][2] = {{0xA1, 0x499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}};

std::optional<char32_t> shielded(char32_t c)
{
    char32_t index = 0;
    for (const auto &range : kShieldRanges) {
        if (c >= range[0] && c <= range[1])
            return kShieldBase + index + (c - range[0]);
        index += range[1] - range[0] + 1;
    }
    return std::nullopt;
}

std::optional<char32_t> unshielded(char32_t c)
{
    if (c < kShieldBase)
        return std::nullopt;
    char32_t index = c - kShieldBase;
    for (const auto &range : kShieldRanges) {
        if (index <= range[1] - range[0])
            return range[0] + index;
        index -= range[1] - range[0] + 1;
    }
    return std::nullopt;
}

// The code point at text[at] and its length (strict UTF-8: no overlong forms,
// no surrogates); length 0 for a byte that starts no character.
std::size_t decode(std::string_view text, std::size_t at, char32_t *c)
{
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
        *c = b;
        return 1;
    }
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
    if (n == 0 || at + n > text.size())
        return 0;
    char32_t v = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(text[at + k]);
        if (cb < (k == 1 ? low : 0x80) || cb > (k == 1 ? high : 0xBF))
            return 0;
        v = (v << 6) | (cb & 0x3F);
    }
    *c = v;
    return n;
}

void encode(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// text with every such character in plane 15; or the first private use
// character of plane 15 that the text has, with its place.
std::string shield(std::string_view text, std::optional<RuleError> *refused)
{
    std::string out;
    out.reserve(text.size());
    int line = 1;
    int column = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = decode(text, i, &c);
        if (n == 0) {
            // toml++ stops here with an error of its own.
            out += text[i++];
            ++column;
            continue;
        }
        if (c >= 0xF0000 && c <= 0xFFFFF) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%05X", static_cast<unsigned>(c));
            *refused = RuleError{line, column, std::string("the private use character ") + code + " is not read in a rules file"};
            return {};
        }
        if (const auto s = shielded(c))
            encode(out, *s);
        else
            out.append(text.substr(i, n));
        i += n;
        if (c == '\n')
            ++line, column = 1;
        else
            ++column;
    }
    return out;
}

// A string that toml++ read, with its characters as they were in the file.
std::string unshield(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = decode(text, i, &c);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (const auto u = unshielded(c))
            encode(out, *u);
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

RuleError errorAt(const toml::source_region &where, std::string message)
{
    return RuleError{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), unshield(message)};
}

const char *typeName(const toml::node &node)
{
    switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    default: return "a date or time";
    }
}

class Reader {
public:
    std::vector<RuleError> errors;

private:
    std::string m_text; // the last string read

public:
    void format(const toml::node &node)
    {
        const auto *value = node.as_integer();
        if (value == nullptr) {
            errors.push_back(errorAt(node.source(), std::string("format must be an integer, not ") + typeName(node)));
            return;
        }
        if (value->get() < 1 || value->get() > RuleSet::kFormat)
            errors.push_back(errorAt(node.source(), "format " + std::to_string(value->get())
                                                        + " is not one this version reads (it reads format "
                                                        + std::to_string(RuleSet::kFormat) + ")"));
    }

    void rules(const toml::node &node, std::vector<Rule> *out)
    {
        const auto *array = node.as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            errors.push_back(errorAt(node.source(), "rule must be a list of tables, each written [[rule]]"));
            return;
        }
        for (const toml::node &entry : *array)
            out->push_back(rule(*entry.as_table()));
    }

private:
    const std::string *string(const toml::key &key, const toml::node &node)
    {
        const auto *value = node.as_string();
        if (value == nullptr) {
            errors.push_back(errorAt(node.source(), std::string(key.str()) + " must be a string, not " + typeName(node)));
            return nullptr;
        }
        m_text = unshield(value->get());
        return &m_text;
    }

    std::optional<bool> boolean(const toml::key &key, const toml::node &node)
    {
        const auto *value = node.as_boolean();
        if (value == nullptr) {
            errors.push_back(errorAt(node.source(), std::string(key.str()) + " must be true or false, not " + typeName(node)));
            return std::nullopt;
        }
        return value->get();
    }

    std::optional<Colour> colour(const toml::key &key, const toml::node &node)
    {
        const std::string *text = string(key, node);
        if (text == nullptr)
            return std::nullopt;
        auto c = Colour::parse(*text);
        if (!c)
            errors.push_back(errorAt(node.source(), "unknown colour \"" + *text
                                                        + "\": a colour is a name (red, bright-red, ...) or #rrggbb"));
        return c;
    }

    Rule rule(const toml::table &table)
    {
        Rule rule;
        bool hasPattern = false;
        for (const auto &[key, node] : table) {
            const std::string_view k = key.str();
            if (k == "name") {
                if (const std::string *s = string(key, node))
                    rule.name = *s;
            } else if (k == "pattern") {
                if (const std::string *s = string(key, node)) {
                    rule.pattern = *s;
                    hasPattern = true;
                    rule.line = static_cast<int>(node.source().begin.line);
                    rule.column = static_cast<int>(node.source().begin.column);
                }
            } else if (k == "ignore_case") {
                rule.caseSensitive = !boolean(key, node).value_or(false);
            } else if (k == "foreground") {
                rule.foreground = colour(key, node);
            } else if (k == "background") {
                rule.background = colour(key, node);
            } else if (k == "bold") {
                rule.bold = boolean(key, node).value_or(false);
            } else if (k == "scope") {
                if (const std::string *s = string(key, node)) {
                    if (*s == "line")
                        rule.scope = Scope::Line;
                    else if (*s == "match")
                        rule.scope = Scope::Match;
                    else
                        errors.push_back(errorAt(node.source(), "scope must be \"line\" or \"match\", not \"" + *s + "\""));
                }
            } else {
                errors.push_back(errorAt(key.source(), "unknown key " + std::string(k) + " in a rule"));
            }
        }
        if (!hasPattern && !table.contains("pattern"))
            errors.push_back(errorAt(table.source(), "a rule needs a pattern"));
        return rule;
    }
};

} // namespace

ParseResult RuleSet::parse(std::string_view text)
{
    ParseResult result;
    toml::table document;
    std::optional<RuleError> refused;
    const std::string shieldedText = shield(text, &refused);
    if (refused) {
        result.errors.push_back(*refused);
        return result;
    }
    try {
        document = toml::parse(shieldedText);
    } catch (const toml::parse_error &e) {
        result.errors.push_back(errorAt(e.source(), unshield(e.description())));
        return result;
    }

    Reader reader;
    std::vector<Rule> rules;
    for (const auto &[key, node] : document) {
        if (key.str() == "format")
            reader.format(node);
        else if (key.str() == "rule")
            reader.rules(node, &rules);
        else
            reader.errors.push_back(errorAt(key.source(), "unknown key " + std::string(key.str())
                                                              + " (a rules file has format and [[rule]] tables)"));
    }
    if (!reader.errors.empty()) {
        // A file of a newer format is that one thing; its other keys may be
        // new ones.
        const auto newer = std::find_if(reader.errors.begin(), reader.errors.end(),
                                        [](const RuleError &e) { return e.message.rfind("format ", 0) == 0; });
        if (newer != reader.errors.end()) {
            result.errors.push_back(*newer);
            return result;
        }
        // Tables keep their keys in order of name: the errors go in the file's order.
        std::stable_sort(reader.errors.begin(), reader.errors.end(), [](const RuleError &a, const RuleError &b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        result.errors = std::move(reader.errors);
        return result;
    }
    result.rules = RuleSet(std::move(rules));
    return result;
}

} // namespace highlight
