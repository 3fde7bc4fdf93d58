# Makes glintwatch-cli(1) from its page template and the program's own --help,
# so that the options and exit statuses in the page are always the program's:
#   glintwatch-cli --help > help.txt
#   awk -f cli-manpage.awk help.txt glintwatch-cli.1 > page
# The template's line '.\" @options' becomes the option table of --help (the
# lines from the first option to the next blank line), and '.\" @exit' the
# lines under "Exit status:". Every other line of the template is kept as
# it is. Runs with any POSIX awk (Debian's mawk).

# Text for a roff text line: backslashes and minus signs escaped, and a
# line that would start with a control character protected.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.']/)
        text = "\\&" text
    return text
}

# An option's value as a man page shows it: words to type in bold, names of
# things to give (FILE, N, REGEX) in italics, the brackets, bars and equal
# signs in roman.
function valueText(value,    out, word, c, i) {
    out = ""
    word = ""
    for (i = 1; i <= length(value) + 1; i++) {
        c = i <= length(value) ? substr(value, i, 1) : ""
        if (c == "" || c == "[" || c == "]" || c == "|" || c == "=") {
            if (word != "")
                out = out (word ~ /^[A-Z][A-Z0-9_]*$/ ? "\\fI" : "\\fB") roff(word) "\\fR"
            word = ""
            out = out c
        } else {
            word = word c
        }
    }
    return out
}

# "  -m, --max 8|16|32|64|max maximum debug data" -> the tag of a .TP entry;
# the description, which starts in column descColumn when the names leave
# room for it, goes to pending.
function optionEntry(line,    head, names, rest, n, parts, tag, i) {
    head = line
    pending = ""
    if (length(line) > descColumn && substr(line, descColumn, 1) == " ") {
        head = substr(line, 1, descColumn)
        pending = substr(line, descColumn + 1)
    }
    sub(/^ +/, "", head)
    tag = ""
    n = split(head, parts, " ")
    for (i = 1; i <= n; i++) {
        if (parts[i] ~ /^-/) {
            names = parts[i]
            rest = ""
            sub(/,$/, "", names)
            if (match(names, /\[/)) {
                rest = substr(names, RSTART)
                names = substr(names, 1, RSTART - 1)
            }
            tag = tag (tag == "" ? "" : ", ") "\\fB" roff(names) "\\fR" valueText(rest)
        } else {
            tag = tag " " valueText(parts[i])
        }
    }
    return tag
}

FNR == NR {
    help[++helpLines] = $0
    next
}

$0 == ".\\\" @options" {
    # The descriptions' column: the indent of the first continuation line.
    descColumn = 0
    for (h = 1; h <= helpLines && descColumn == 0; h++) {
        if (help[h] ~ /^  +-/)
            seen = 1
        else if (seen && match(help[h], /^  +[^ -]/))
            descColumn = RLENGTH - 1
    }
    inOptions = 0
    for (h = 1; h <= helpLines; h++) {
        line = help[h]
        if (!inOptions) {
            if (line ~ /^  +-/)
                inOptions = 1
            else
                continue
        }
        if (line == "")
            break
        if (line ~ /^  ?-|^    +-/ && line !~ /^                        /) {
            print ".TP"
            print optionEntry(line)
            if (pending != "")
                print roff(pending)
        } else {
            sub(/^ +/, "", line)
            print roff(line)
        }
    }
    next
}

$0 == ".\\\" @exit" {
    inExit = 0
    for (h = 1; h <= helpLines; h++) {
        line = help[h]
        if (!inExit) {
            if (line ~ /^[Ee]xit status:/)
                inExit = 1
            continue
        }
        if (line == "")
            break
        if (match(line, /^  +[0-9]+  +/)) {
            code = line
            sub(/^ +/, "", code)
            sub(/ .*/, "", code)
            print ".TP"
            print "\\fB" code "\\fR"
            print roff(substr(line, RSTART + RLENGTH))
        } else {
            sub(/^ +/, "", line)
            print roff(line)
        }
    }
    next
}

{ print }
