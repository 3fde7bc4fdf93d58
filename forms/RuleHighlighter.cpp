/*
 * Colours each block of a text document by matching it against a rule set. The shown text is first
 * turned back into the UTF-8 line the rules expect, with two tables that lead from each byte to
 * its shown character; the spans found are mapped back through them into character formats. A
 * background for the whole line is also kept as the block's user data, from which paintBackgrounds
 * later fills the full width. The tables and the match result are members used again for each
 * block, so they hold only the block coloured last.
 */
#include "forms/RuleHighlighter.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;

// The background of a block's Line rule, kept with the block for painting.
struct LineBackgroundData : QTextBlockUserData {
    explicit LineBackgroundData(const QColor &c) : colour(c) {}
    QColor colour;
};

// Appends one code point as one to four bytes: U+00E9 is below 0x800 and becomes C3 A9.
void appendUtf8(std::string *out, char32_t cp)
{
    if (cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void applyColours(QTextCharFormat *format, const std::optional<highlight::Colour> &fg,
                  const std::optional<highlight::Colour> &bg, bool bold)
{
    if (fg)
        format->setForeground(toQColor(*fg));
    if (bg)
        format->setBackground(toQColor(*bg));
    if (bold)
        format->setFontWeight(QFont::Bold);
}
} // namespace

bool anyRuleApplies(const highlight::RuleSet &rules)
{
    for (const highlight::Rule &rule : rules.rules())
        if (rule.applies())
            return true;
    return false;
}

QColor toQColor(const highlight::Colour &colour)
{
    return QColor::fromRgb(colour.toRgb());
}

RuleHighlighter::RuleHighlighter(const highlight::RuleSet &rules, QTextDocument *document)
    : QSyntaxHighlighter(static_cast<QObject *>(nullptr)), m_rules(rules)
{
    // The rules are in place before the first block is coloured, and the
    // lines already there are coloured now rather than at the next event
    // loop pass.
    setDocument(document);
    rehighlight();
}

void RuleHighlighter::setRules(const highlight::RuleSet &rules)
{
    m_rules = rules;
    rehighlight();
}

std::string RuleHighlighter::lineOf(const QString &shown, std::vector<int> *byteStart, std::vector<int> *byteEnd)
{
    std::string line;
    line.reserve(static_cast<std::size_t>(shown.size()));
    byteStart->clear();
    byteEnd->clear();
    const int size = static_cast<int>(shown.size());
    for (int i = 0; i < size;) {
        const char16_t u = shown[i].unicode();
        char32_t cp = u;
        int width = 1;
        // The pictures stand in the order of the control characters, so the distance from the
        // first one is the character: U+241B gives 0x1B.
        if (u >= kControlPictures && u < kControlPictures + 0x20)
            cp = u - kControlPictures;
        else if (u == kDeletePicture)
            cp = 0x7F;
        else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(shown[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(u, shown[i + 1].unicode());
            width = 2;
        }
        const std::size_t before = line.size();
        appendUtf8(&line, cp);
        // Each byte of a character gets the same start and end, so a span that begins or ends
        // inside a multi-byte character colours the whole of it.
        for (std::size_t b = before; b < line.size(); ++b) {
            byteStart->push_back(i);
            byteEnd->push_back(i + width);
        }
        i += width;
    }
    return line;
}

void RuleHighlighter::highlightBlock(const QString &text)
{
    const std::string line = lineOf(text, &m_byteStart, &m_byteEnd);
    m_rules.match(line, &m_look);
    if (m_look.plain()) {
        // Without this a block that matched before would keep its old background after an edit or
        // a change of rules.
        setCurrentBlockUserData(nullptr);
        return;
    }
    QTextCharFormat lineFormat;
    applyColours(&lineFormat, m_look.foreground, m_look.background, m_look.bold);
    if (m_look.lineRule >= 0)
        setFormat(0, static_cast<int>(text.size()), lineFormat);
    for (const highlight::Span &span : m_look.spans) {
        // On an empty line the table is empty too, so the first span ends the loop before the - 1
        // below could run under zero.
        if (span.begin >= m_byteStart.size())
            break;
        const int begin = m_byteStart[span.begin];
        // The end of a span is exclusive, so its last byte is looked up. In "aé" (bytes 61 C3 A9)
        // a span from 1 to 3 gives begin 1 and end 2, one character.
        const int end = m_byteEnd[std::min(span.end, m_byteEnd.size()) - 1];
        // Starting from the line's format lets a span that sets only a foreground keep the line's
        // background and weight.
        QTextCharFormat format = lineFormat;
        applyColours(&format, span.foreground, span.background, span.bold);
        setFormat(begin, end - begin, format);
    }
    // The block owns its user data and deletes the former one when this replaces it.
    setCurrentBlockUserData(m_look.background ? new LineBackgroundData(toQColor(*m_look.background)) : nullptr);
}

std::optional<QColor> RuleHighlighter::lineBackground(const QTextBlock &block)
{
    if (const auto *data = dynamic_cast<const LineBackgroundData *>(block.userData()))
        return data->colour;
    return std::nullopt;
}

void RuleHighlighter::paintBackgrounds(QPainter *painter, const QTextBlock &block, const QPointF &offset,
                                       const QRectF &rect, int width)
{
    const QTextLayout *layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0)
        return;
    // The lowest point a line's font reaches, from the line's top.
    const auto reach = [](const QTextLine &line) {
        return std::max<qreal>(line.height(), std::ceil(line.ascent() + line.descent()));
    };
    if (const std::optional<QColor> colour = lineBackground(block)) {
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        // The fill goes below the block's rectangle when the last line's font reaches further down
        // than its height.
        const qreal bottom = std::max<qreal>(rect.bottom(), offset.y() + last.y() + reach(last));
        painter->fillRect(QRectF(0, rect.top(), width, bottom - rect.top()), *colour);
    }
    for (const QTextLayout::FormatRange &range : layout->formats()) {
        if (range.format.background().style() == Qt::NoBrush)
            continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // A format range may run over several wrapped lines; each line fills only the part
            // that falls on it.
            const int begin = std::max(range.start, line.textStart());
            const int end = std::min(range.start + range.length, line.textStart() + line.textLength());
            if (begin >= end)
                continue;
            const qreal left = line.cursorToX(begin);
            const qreal right = line.cursorToX(end);
            painter->fillRect(QRectF(offset.x() + left, offset.y() + line.y(), right - left, reach(line)),
                              range.format.background());
        }
    }
}
