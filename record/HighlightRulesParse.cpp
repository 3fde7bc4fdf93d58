// Reading a rules file. The only user of toml++ here: it is slow to compile.
#include "record/HighlightRules.h"

#include "display/Toml.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace highlight {

namespace {

// Takes the start of the region, the place where the offending key, value or table begins.
RuleError errorAt(const toml::source_region &where, std::string message)
{
    return RuleError{static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), std::move(message)};
}

// The article is part of the text because the callers put it straight after "not ". The default
// covers TOML's remaining kinds: date, time and both together.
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

// Turns TOML nodes into rules and values. A problem is added to errors and reading goes on with a
// default, so that one pass reports everything wrong in the file. What it has read is therefore
// usable only if errors is empty at the end, which RuleSet::parse checks.
class Reader {
public:
    std::vector<RuleError> errors;

private:
    std::string m_text; // the last string read

public:
    // Both messages must begin with "format ", since RuleSet::parse finds them by that prefix.
    void format(const toml::node &node)
    {
        const auto *value = node.as_integer();
        if (value == nullptr) {
            errors.push_back(errorAt(node.source(), std::string("format must be an integer, not ") + typeName(node)));
            return;
        }
        // Zero and negative numbers are refused as well as newer formats; with kFormat 1 only 1
        // passes.
        if (value->get() < 1 || value->get() > RuleSet::kFormat)
            errors.push_back(errorAt(node.source(), "format " + std::to_string(value->get())
                                                        + " is not one this version reads (it reads format "
                                                        + std::to_string(RuleSet::kFormat) + ")"));
    }

    void rules(const toml::node &node, std::vector<Rule> *out)
    {
        const auto *array = node.as_array();
        // This check also makes sure that as_table() below gives no null pointer for any entry.
        if (array == nullptr || !array->is_array_of_tables()) {
            errors.push_back(errorAt(node.source(), "rule must be a list of tables, each written [[rule]]"));
            return;
        }
        for (const toml::node &entry : *array)
            out->push_back(rule(*entry.as_table()));
    }

    void values(const toml::node &node, std::vector<ValueSpec> *out)
    {
        const auto *array = node.as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            errors.push_back(errorAt(node.source(), "value must be a list of tables, each written [[value]]"));
            return;
        }
        for (const toml::node &entry : *array)
            out->push_back(value(*entry.as_table()));
    }

private:
    // An integer is accepted too, so scale = 2 reads as 2.0. TOML allows inf and nan as numbers,
    // but they are refused here.
    std::optional<double> number(const toml::key &key, const toml::node &node)
    {
        if (const auto *i = node.as_integer())
            return static_cast<double>(i->get());
        if (const auto *f = node.as_floating_point()) {
            if (std::isfinite(f->get()))
                return f->get();
            errors.push_back(errorAt(node.source(), std::string(key.str()) + " must be a finite number"));
            return std::nullopt;
        }
        errors.push_back(errorAt(node.source(), std::string(key.str()) + " must be a number, not " + typeName(node)));
        return std::nullopt;
    }

    // Reads one [[value]] table. The patterns are not compiled here; that is left to the
    // ValueTable that the RuleSet builds.
    ValueSpec value(const toml::table &table)
    {
        ValueSpec spec;
        for (const auto &[key, node] : table) {
            const std::string_view k = key.str();
            if (k == "name") {
                if (const std::string *s = string(key, node))
                    spec.name = *s;
            } else if (k == "pattern") {
                if (const std::string *s = string(key, node)) {
                    spec.pattern = *s;
                    // The place of the pattern is kept because a bad pattern is found only later,
                    // when the TOML nodes are gone.
                    spec.line = static_cast<int>(node.source().begin.line);
                    spec.column = static_cast<int>(node.source().begin.column);
                }
            } else if (k == "unit") {
                if (const std::string *s = string(key, node))
                    spec.unit = *s;
            } else if (k == "scale") {
                // The fallbacks 1.0 and 0.0 only let reading go on; number() has already added the
                // error that rejects the file.
                spec.scale = number(key, node).value_or(1.0);
            } else if (k == "offset") {
                spec.offset = number(key, node).value_or(0.0);
            } else {
                errors.push_back(errorAt(key.source(), "unknown key " + std::string(k) + " in a value"));
            }
        }
        // Asks whether the key is there, not whether a name was read: a name of the wrong type
        // already has its own error and should not get a second one. A missing key has no place of
        // its own, so the table's is given.
        if (!table.contains("name"))
            errors.push_back(errorAt(table.source(), "a value needs a name"));
        if (!table.contains("pattern"))
            errors.push_back(errorAt(table.source(), "a value needs a pattern"));
        return spec;
    }

    // Returns a pointer to m_text, which the next call overwrites, so callers must copy or finish
    // with the string before reading another. Null means that the error has been added.
    const std::string *string(const toml::key &key, const toml::node &node)
    {
        const auto *value = node.as_string();
        if (value == nullptr) {
            errors.push_back(errorAt(node.source(), std::string(key.str()) + " must be a string, not " + typeName(node)));
            return nullptr;
        }
        m_text = value->get();
        return &m_text;
    }

    // Nothing when the type is wrong, with the error already added; callers then use false.
    std::optional<bool> boolean(const toml::key &key, const toml::node &node)
    {
        const auto *value = node.as_boolean();
        if (value == nullptr) {
            errors.push_back(errorAt(node.source(), std::string(key.str()) + " must be true or false, not " + typeName(node)));
            return std::nullopt;
        }
        return value->get();
    }

    // Gives one error at most: for a wrong type string() adds it, for an unknown colour this does.
    // Either way the rule goes without the colour.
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

    // Reads one [[rule]] table, its keys in whatever order the table gives them, so no key may
    // rely on another having been read before it.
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
                // The file states the opposite of the field: ignore_case = true gives
                // caseSensitive false. Without the key the rule keeps its default, true.
                rule.caseSensitive = !boolean(key, node).value_or(false);
            } else if (k == "foreground") {
                rule.foreground = colour(key, node);
            } else if (k == "background") {
                rule.background = colour(key, node);
            } else if (k == "bold") {
                rule.bold = boolean(key, node).value_or(false);
            } else if (k == "scope") {
                // Only the exact lower-case words are taken. Any other adds an error and leaves
                // the scope at Line.
                if (const std::string *s = string(key, node)) {
                    if (*s == "line")
                        rule.scope = Scope::Line;
                    else if (*s == "match")
                        rule.scope = Scope::Match;
                    else
                        errors.push_back(errorAt(node.source(), "scope must be \"line\" or \"match\", not \"" + *s + "\""));
                }
            } else if (k == "notify") {
                rule.notify = boolean(key, node).value_or(false);
            } else if (k == "journal_priority") {
                if (const std::string *s = string(key, node)) {
                    // The file gives the priority by name, so "warning" is stored as 4, while the
                    // number 4 is refused by string() as not being a string.
                    rule.journalPriority = journalPriorityNamed(*s);
                    if (!rule.journalPriority)
                        errors.push_back(errorAt(node.source(), "journal_priority must be one of emerg, alert, crit, "
                                                                "err, warning, notice, info, debug, not \"" + *s + "\""));
                }
            } else {
                // An unknown key is an error and is not skipped, so a misspelt one such as
                // "forground" shows up with its place.
                errors.push_back(errorAt(key.source(), "unknown key " + std::string(k) + " in a rule"));
            }
        }
        // A pattern of the wrong type was reported by string() already, so only a missing key is
        // reported here. An empty pattern passes; the RuleSet marks it later.
        if (!hasPattern && !table.contains("pattern"))
            errors.push_back(errorAt(table.source(), "a rule needs a pattern"));
        return rule;
    }
};

} // namespace

// Works in three steps: the TOML syntax, then the keys and types through a Reader, then the
// building of the RuleSet. An error in either of the first two returns before any set is built, so
// result.rules stays empty.
ParseResult RuleSet::parse(std::string_view text)
{
    ParseResult result;
    toml::table document;
    // toml++ throws at the first syntax error, so a file with broken syntax gives exactly one
    // error.
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error &e) {
        result.errors.push_back(errorAt(e.source(), std::string(e.description())));
        return result;
    }

    Reader reader;
    std::vector<Rule> rules;
    std::vector<ValueSpec> values;
    for (const auto &[key, node] : document) {
        if (key.str() == "format")
            reader.format(node);
        else if (key.str() == "rule")
            reader.rules(node, &rules);
        else if (key.str() == "value")
            reader.values(node, &values);
        else
            reader.errors.push_back(errorAt(key.source(), "unknown key " + std::string(key.str())
                                                              + " (a rules file has format, [[rule]] and [[value]] tables)"));
    }
    if (!reader.errors.empty()) {
        // A file of a newer format is that one thing; its other keys may be
        // new ones.
        const auto newer = std::find_if(reader.errors.begin(), reader.errors.end(),
                                        [](const RuleError &e) { return e.message.rfind("format ", 0) == 0; });
        // Holds for both messages of Reader::format. A file with format = 2 and an unknown key
        // reports the format alone.
        if (newer != reader.errors.end()) {
            result.errors.push_back(*newer);
            return result;
        }
        // Tables keep their keys in order of name: the errors go in the file's order.
        std::stable_sort(reader.errors.begin(), reader.errors.end(), [](const RuleError &a, const RuleError &b) {
            // Errors at 9:3, 4:12 and 4:1 come out as 4:1, 4:12, 9:3; those at the same place stay
            // in the order they were found.
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        result.errors = std::move(reader.errors);
        return result;
    }
    // The patterns are compiled here, after the errors were checked. A bad one ends up in its
    // rule's error field and not in result.errors, so ok() is still true; ask hasErrors() about
    // the rules' patterns.
    result.rules = RuleSet(std::move(rules), std::move(values));
    return result;
}

} // namespace highlight
