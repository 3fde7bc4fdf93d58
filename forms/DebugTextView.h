#pragma once

#include "display/DebugWindowView.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include <vector>

class QPainter;
class QTextLine;

namespace highlight {
class RuleSet;
}
class RuleHighlighter;

// The debug area: a read-only, unwrapped text box that shows the debug
// window's text. It is not the store (it would drop the CR of every CR LF):
// it follows the window change by change. Changes are queued and applied
// together at most kRefreshIntervalMs after the first of them, so the
// writes of several poll ticks cost one document update and one repaint.
class DebugTextView : public QPlainTextEdit, public DebugWindowView {
    Q_OBJECT

public:
    // Longest wait between a change and its showing: ten updates a second.
    // Laying out and painting the area costs far more than decoding a read;
    // at the full stream rate a repaint on every 10 ms tick took a fifth of
    // a core, one every 100 ms takes a few hundredths.
    static constexpr int kRefreshIntervalMs = 100;

    explicit DebugTextView(QWidget *parent = nullptr);

    // The fixed-pitch font with which 23 complete lines and the unfinished
    // one fit the area above its scroll bar.
    static QFont debugFont();

    // The debug area's size in the main window, 8535 x 4935 twips.
    QSize sizeHint() const override;

    // Applies the queued changes now instead of at the next event loop pass.
    void flushPendingChanges();
    bool hasPendingChanges() const;

    void resetText(const std::string &text) override;
    void appendText(std::string_view text) override;
    void removeFront(std::string_view removed) override;
    void clearText() override;

    // The window's text (8-bit, UTF-8 where it is not ASCII) as the widget's.
    static QString fromWindowText(std::string_view text);

    // Colours the lines by these rules from now on, the lines shown too.
    // With no rule that applies the area has no highlighter and no format
    // at all: it looks exactly as it does without highlighting.
    void setRules(const highlight::RuleSet &rules);
    // The highlighter in use; null while no rule applies.
    RuleHighlighter *highlighter() const { return m_highlighter; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleFlush();
    // How many whole lines (with their line breaks) make up the document's
    // first characters; -1 when they end inside a line or take the last.
    int linesAtFront(qsizetype characters) const;
    // Whether the whole line lies inside the area painted.
    static bool fitsIn(const QTextLine &line, const QPointF &offset, const QRect &area);
    static void drawVisibleGlyphs(QPainter *painter, const QTextLine &line, const QPointF &offset, const QRect &area);

    // Display text still to be added at the end of the document.
    QString m_pendingAppend;
    // Display characters still to be removed from the front of the document.
    qsizetype m_pendingRemove = 0;
    // The document's last character, the picture of a CR, still to be
    // removed because an LF came after it: together they are a line end,
    // which m_pendingAppend starts with.
    bool m_pendingChop = false;
    // Display characters in the document (not counting what is queued).
    qsizetype m_documentLength = 0;
    // Whether the text shown so far ends in a CR, which an LF in the next
    // change would turn into a line end.
    bool m_endsWithCr = false;
    QTimer m_flushTimer;
    RuleHighlighter *m_highlighter = nullptr;
    // A block that the paint under way shows: where, and its rectangle.
    struct ShownBlock {
        QTextBlock block;
        QPointF offset;
        QRectF rect;
    };
    // The blocks of the paint under way (kept to reuse their storage).
    std::vector<ShownBlock> m_shownBlocks;
};
