// Reading a rules file. The only user of toml++ here: it is slow to compile.
#include "record/HighlightRules.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace highlight {

namespace {

RuleError errorAt(const toml::source_region &where, std::string message)
{
    return RuleError{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), std::move(message)};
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
        return &value->get();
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

// toml++ 3.3 takes a branch it marks unreachable (undefined behaviour) when
// it asks whether some non-ASCII characters are blanks: it asks that of every
// character outside strings and comments, and in a multi-line basic string
// ("""...""") of the character after a backslash and of the first one after a
// line-ending backslash's blanks. Such characters are found here first, with
// their place; outside strings and after a backslash they are errors anyway.
bool unsafeForToml(char32_t c)
{
    return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

struct Unsafe {
    std::size_t offset;
    int line;
    int column;
    char32_t c;
};

std::optional<Unsafe> findUnsafe(std::string_view text)
{
    std::size_t i = 0;
    int line = 1;
    int column = 1;
    // The code point at an offset and its length; 0 at the end or at invalid
    // UTF-8, where toml++ stops with an error of its own.
    const auto peek = [&](std::size_t at, char32_t *c) -> std::size_t {
        if (at >= text.size())
            return 0;
        const auto b = static_cast<unsigned char>(text[at]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
        if (n == 0 || at + n > text.size())
            return 0;
        char32_t v = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(text[at + k]);
            if ((cb & 0xC0) != 0x80)
                return 0;
            v = (v << 6) | (cb & 0x3F);
        }
        *c = v;
        return n;
    };
    char32_t c = 0;
    const auto next = [&]() -> bool {
        const std::size_t n = peek(i, &c);
        if (n == 0)
            return false;
        i += n;
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        return true;
    };
    const auto at = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
    const auto blank = [](char32_t x) { return x == ' ' || x == '\t' || x == '\r' || x == '\n'; };
    const auto here = [&]() -> std::optional<Unsafe> {
        char32_t d = 0;
        if (peek(i, &d) != 0 && unsafeForToml(d))
            return Unsafe{i, line, column, d};
        return std::nullopt;
    };

    enum class In { Top, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Top;
    while (i < text.size()) {
        switch (in) {
        case In::Top:
            if (auto u = here())
                return u;
            if (at("\"\"\"") || at("'''")) {
                in = text[i] == '"' ? In::MultiBasic : In::MultiLiteral;
                i += 3;
                column += 3;
                continue;
            }
            if (!next())
                return std::nullopt;
            in = c == '#' ? In::Comment : c == '"' ? In::Basic : c == '\'' ? In::Literal : In::Top;
            break;
        case In::Comment:
            if (!next())
                return std::nullopt;
            if (c == '\n')
                in = In::Top;
            break;
        case In::Basic:
        case In::Literal:
            if (!next())
                return std::nullopt;
            if (c == '\n' || (in == In::Basic && c == '"') || (in == In::Literal && c == '\''))
                in = In::Top;
            else if (in == In::Basic && c == '\\' && !next())
                return std::nullopt;
            break;
        case In::MultiBasic:
        case In::MultiLiteral: {
            const char quote = in == In::MultiBasic ? '"' : '\'';
            if (at(std::string(3, quote))) {
                // Up to two quotes more belong to the string.
                std::size_t n = 3;
                while (n < 5 && i + n < text.size() && text[i + n] == quote)
                    ++n;
                i += n;
                column += static_cast<int>(n);
                in = In::Top;
                continue;
            }
            if (!next())
                return std::nullopt;
            if (in == In::MultiBasic && c == '\\') {
                if (auto u = here())
                    return u;
                char32_t e = 0;
                if (peek(i, &e) != 0 && blank(e)) {
                    while (peek(i, &e) != 0 && blank(e))
                        next();
                    if (auto u = here())
                        return u;
                } else if (!next()) {
                    return std::nullopt;
                }
            }
            break;
        }
        }
    }
    return std::nullopt;
}

} // namespace

ParseResult RuleSet::parse(std::string_view text)
{
    ParseResult result;
    toml::table document;
    if (const auto unsafe = findUnsafe(text)) {
        // toml++'s own error when it stops before that character; else the
        // character's.
        try {
            (void)toml::parse(text.substr(0, unsafe->offset));
        } catch (const toml::parse_error &e) {
            const auto &begin = e.source().begin;
            if (static_cast<int>(begin.line) < unsafe->line
                || (static_cast<int>(begin.line) == unsafe->line && static_cast<int>(begin.column) < unsafe->column)) {
                result.errors.push_back(errorAt(e.source(), std::string(e.description())));
                return result;
            }
        }
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unsafe->c));
        result.errors.push_back({unsafe->line, unsafe->column,
                                 std::string("the character ") + code + " cannot be read here (only inside a string or a comment)"});
        return result;
    }
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error &e) {
        result.errors.push_back(errorAt(e.source(), std::string(e.description())));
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
