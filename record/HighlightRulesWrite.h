#pragma once

#include "record/HighlightRules.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Writing a rules file back. The file is the user's: what they wrote by hand
// (comments, blank lines, the form of each value, the order of the keys)
// stays as it is wherever the rules it says did not change, and a file whose
// rules did not change is not written at all.
namespace highlight {

// Whether two rules say the same to the file: name, pattern, case, colours,
// bold, scope, notify and journal_priority (a pattern's error and its place in a file aside).
bool sameRule(const Rule &a, const Rule &b);
bool sameRules(const std::vector<Rule> &a, const std::vector<Rule> &b);

// The [[rule]] table that gives the rule, every line ended with eol.
std::string ruleToml(const Rule &rule, std::string_view eol = "\n");

// The [[value]] table that gives the value, every line ended with eol.
std::string valueToml(const ValueSpec &value, std::string_view eol = "\n");

// One rule of an edited list and where it came from: the index of the rule
// in the file text it was read from, or -1 for a rule added.
struct RuleEdit {
    Rule rule;
    int origin = -1;
};

// Origins for a list given without them (a caller that only has the rules):
// a rule equal to one of before's comes from it (the first not yet taken),
// else one with the same name or pattern does; the others are added.
std::vector<RuleEdit> withOrigins(const std::vector<Rule> &before, const std::vector<Rule> &after);

struct MergeResult {
    std::string text;
    // Whether text differs from the file's text (nothing to write when not).
    bool changed = false;
    // False when the file's text could not be followed (it does not read as
    // rules, or its rules are not [[rule]] tables of their own lines): text
    // is then the rules written afresh.
    bool layoutKept = true;
};

// The text of the edited rules, made from fileText, the text they were read
// from (empty for no file):
// - the text before the first rule (comments, format) and after the last
//   stays; so do the blank lines and comments between rules;
// - a rule that did not change keeps its text byte for byte, with the
//   comment lines directly above its [[rule]] line and those directly
//   below its last value;
// - a rule that changed keeps its place, its comments and every value that
//   did not change; each changed value is written over the old one in place,
//   a colour or name taken away loses its line, a key that was not there is
//   added after the rule's last value;
// - a rule moved takes its text along; a rule removed takes its comments
//   along; a rule added is written where it stands, in the file's line ends.
// Nothing changed gives fileText itself.
MergeResult mergeRules(std::string_view fileText, const std::vector<RuleEdit> &edited);

// A rules file's text as it is on disk, for an editor that will write it
// back. Only a regular file is read, and only up to 1 MiB; the open never
// waits (a FIFO put in the file's place is refused, not waited on).
struct RulesText {
    bool exists = false;
    std::string text;
    std::string error; // why it could not be read; empty when it could (or is missing)

    bool ok() const { return error.empty(); }
    friend bool operator==(const RulesText &, const RulesText &) = default;
};
RulesText readRulesText(const std::filesystem::path &path);

// Writes text to path (creating its folder), through a file beside it that
// replaces the old one only once complete. A symbolic link is followed: the
// file it names is replaced and the link stays; the old file's permissions
// are kept. False with *error set when that fails.
bool writeRulesFile(const std::filesystem::path &path, std::string_view text, std::string *error);

} // namespace highlight
