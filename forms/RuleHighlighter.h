#pragma once

#include "record/HighlightRules.h"

#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextBlockUserData>

#include <optional>
#include <string>
#include <vector>

class QPainter;

// Colours the lines of a debug text document by highlight rules. The rules
// see each line as it was given: the control pictures of the debug area are
// turned back into their characters and the text into UTF-8, and the rules'
// byte offsets mapped back onto the shown characters. Only the blocks that
// changed are matched again; the document's text is never touched.
class RuleHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    RuleHighlighter(const highlight::RuleSet &rules, QTextDocument *document);

    // Takes these rules and colours every line again.
    void setRules(const highlight::RuleSet &rules);
    const highlight::RuleSet &rules() const { return m_rules; }

    // The background that a Line rule gives a block across the whole width
    // of the area, when one does.
    static std::optional<QColor> lineBackground(const QTextBlock &block);

    // Paints the backgrounds the rules give this block (its Line rule's across
    // the width, its formats' behind their text), the block laid out at
    // offset with rect its bounding rectangle in the area, each at least as
    // high as the font reaches below the baseline: a line's height may be
    // less than the font's ascent and descent together.
    static void paintBackgrounds(QPainter *painter, const QTextBlock &block, const QPointF &offset,
                                 const QRectF &rect, int width);

    // A shown line as the rules see it (control pictures back to their
    // characters, UTF-8), with byteStart[i] the shown character where byte i
    // starts and byteEnd[i] the one after the character that byte i is part
    // of.
    static std::string lineOf(const QString &shown, std::vector<int> *byteStart, std::vector<int> *byteEnd);

protected:
    void highlightBlock(const QString &text) override;

private:
    highlight::RuleSet m_rules;
    highlight::LineLook m_look;
    std::vector<int> m_byteStart;
    std::vector<int> m_byteEnd;
};

// Whether any rule of the set applies (has a pattern that compiled).
bool anyRuleApplies(const highlight::RuleSet &rules);

// A rule colour as the window shows it.
QColor toQColor(const highlight::Colour &colour);
