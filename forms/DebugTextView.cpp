#include "forms/DebugTextView.h"

#include "forms/DebugDisplayText.h"
#include "forms/RuleHighlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

DebugTextView::DebugTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(debugFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(224, 224, 224));
    setPalette(pal);
    setToolTip(QStringLiteral("Debug event display area"));

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::CoarseTimer);
    m_flushTimer.setInterval(kRefreshIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &DebugTextView::flushPendingChanges);
}

QFont DebugTextView::debugFont()
{
    // DejaVu Sans Mono at 10 px makes lines 12 px high: 24 of them and the
    // document margins need 296 of the 313 px above the scroll bar. It has no
    // control pictures; FreeMono supplies those, with no taller lines.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("FreeMono")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(10);
    // A fixed-pitch font needs no shaping: each character is its own glyph
    // and advance, and laying the lines out costs a fraction.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QSize DebugTextView::sizeHint() const
{
    return {569, 329};
}

bool DebugTextView::hasPendingChanges() const
{
    return m_pendingRemove > 0 || m_pendingChop || !m_pendingAppend.isEmpty();
}

void DebugTextView::scheduleFlush()
{
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

QString DebugTextView::fromWindowText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void DebugTextView::resetText(const std::string &text)
{
    m_flushTimer.stop();
    m_pendingAppend.clear();
    m_pendingRemove = 0;
    m_pendingChop = false;
    setPlainText(debugDisplayText(fromWindowText(text)));
    m_documentLength = document()->characterCount() - 1;
    m_endsWithCr = !text.empty() && text.back() == '\r';
}

void DebugTextView::appendText(std::string_view bytes)
{
    if (bytes.empty())
        return;
    const QString converted = fromWindowText(bytes);
    QStringView text(converted);
    const bool endsWithCr = text.back() == u'\r';
    if (m_endsWithCr && text.front() == u'\n') {
        // The CR already shown as a picture and this LF are one line end.
        if (!m_pendingAppend.isEmpty()) {
            m_pendingAppend.back() = u'\n';
        } else {
            m_pendingChop = true;
            m_pendingAppend = QStringLiteral("\n");
        }
        text = text.sliced(1);
    }
    m_pendingAppend += debugDisplayText(text);
    m_endsWithCr = endsWithCr;
    scheduleFlush();
}

void DebugTextView::removeFront(std::string_view removed)
{
    const qsizetype count = debugDisplayLength(fromWindowText(removed));
    const qsizetype keptInDocument = m_documentLength - m_pendingRemove - (m_pendingChop ? 1 : 0);
    if (count <= keptInDocument) {
        m_pendingRemove += count;
    } else {
        // Text that never reached the document is dropped from the queue.
        m_pendingRemove = m_documentLength;
        m_pendingChop = false;
        m_pendingAppend.remove(0, count - keptInDocument);
    }
    scheduleFlush();
}

void DebugTextView::clearText()
{
    m_pendingAppend.clear();
    m_pendingRemove = m_documentLength;
    m_pendingChop = false;
    m_endsWithCr = false;
    scheduleFlush();
}

int DebugTextView::linesAtFront(qsizetype characters) const
{
    int lines = 0;
    qsizetype length = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid() && length < characters; block = block.next()) {
        length += block.length();
        ++lines;
    }
    // Only whole lines with their line breaks; the last block's length counts
    // a break it does not have.
    return length == characters && lines < document()->blockCount() ? lines : -1;
}

void DebugTextView::flushPendingChanges()
{
    m_flushTimer.stop();
    if (!hasPendingChanges())
        return;

    // Lines taken from the front move the lines kept up by their height: the
    // area moves what it shows instead of drawing it again, and draws the
    // lines that changed or came. That is so while nothing is selected, the
    // first line is at the top and every line is one line high.
    QWidget *area = viewport();
    const int removedLines = m_pendingRemove > 0 ? linesAtFront(m_pendingRemove) : 0;
    const int oldBlocks = document()->blockCount();
    const int lastKept = oldBlocks - 1 - ((m_pendingChop || !m_pendingAppend.isEmpty()) ? 1 : 0);
    const QPointF offset = contentOffset();
    const int scrollValue = horizontalScrollBar()->value();
    // The text is clipped at the wider of the area and the longest line.
    const auto paintedWidth = [this, area] {
        return std::max<qreal>(area->width(), document()->documentLayout()->documentSize().width());
    };
    const qreal oldPaintedWidth = paintedWidth();
    bool moves = area->isVisible() && area->updatesEnabled() && removedLines >= 0 && removedLines <= lastKept
                 && !textCursor().hasSelection() && firstVisibleBlock().blockNumber() == 0;
    QRectF kept; // the lines kept, where they are now
    qreal shift = 0;
    QRect oldCursor;
    if (moves) {
        const QTextBlock first = document()->firstBlock();
        const QRectF top = blockBoundingGeometry(first).translated(offset);
        for (QTextBlock block = first; block.isValid() && block.blockNumber() <= lastKept; block = block.next()) {
            if (block.layout()->lineCount() > 1) {
                moves = false;
                break;
            }
            const QRectF r = blockBoundingGeometry(block).translated(offset);
            if (block.blockNumber() == removedLines)
                shift = r.top() - top.top();
            if (block.blockNumber() >= removedLines)
                kept = kept.isNull() ? r : kept.united(r);
        }
        moves = moves && shift == std::floor(shift) && kept.top() == std::floor(kept.top())
                && kept.bottom() == std::floor(kept.bottom());
        oldCursor = cursorRect();
    }
    if (moves)
        area->setAttribute(Qt::WA_UpdatesDisabled, true);

    qsizetype length = m_documentLength;
    QTextCursor cursor(document());
    if (m_pendingRemove > 0) {
        cursor.setPosition(0);
        cursor.setPosition(m_pendingRemove, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        length -= m_pendingRemove;
    }
    if (m_pendingChop) {
        cursor.setPosition(length - 1);
        cursor.setPosition(length, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        --length;
    }
    if (!m_pendingAppend.isEmpty()) {
        cursor.setPosition(length);
        cursor.insertText(m_pendingAppend);
        length += m_pendingAppend.size();
    }
    m_documentLength = length;
    m_pendingAppend.clear();
    m_pendingRemove = 0;
    m_pendingChop = false;

    if (!moves)
        return;
    area->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (contentOffset() != offset || horizontalScrollBar()->value() != scrollValue
        || firstVisibleBlock().blockNumber() != 0 || paintedWidth() != oldPaintedWidth) {
        area->update();
        return;
    }
    const int width = area->width();
    int changedFrom = 0;
    if (!kept.isNull()) {
        const int dy = int(shift);
        const QRect moved(0, int(kept.top()) - dy, width, int(kept.height()) + dy);
        if (dy > 0)
            area->scroll(0, -dy, moved);
        changedFrom = int(kept.bottom()) - dy;
    }
    area->update(QRect(0, changedFrom, width, area->height() - changedFrom));
    // The cursor's line moved with the others, or the cursor went elsewhere.
    area->update(oldCursor.translated(0, -int(shift)).adjusted(-2, -2, 2, 2));
    area->update(cursorRect().adjusted(-2, -2, 2, 2));
}

void DebugTextView::setRules(const highlight::RuleSet &rules)
{
    if (!anyRuleApplies(rules)) {
        // Taking the highlighter away takes its formats with it.
        delete m_highlighter;
        m_highlighter = nullptr;
        viewport()->update();
        return;
    }
    if (m_highlighter) {
        m_highlighter->setRules(rules);
    } else {
        m_highlighter = new RuleHighlighter(rules, document());
        m_highlighter->setParent(this);
    }
    viewport()->update();
}

// The widget's own painting, block by block as it paints, with two changes:
// a line without formats or selection that reaches beyond the area being painted
// draws only the glyphs that fall in it (a line may be a thousand characters
// long, and the widget would look up and clip every glyph of it), and the rules'
// backgrounds are all painted before any text, each at least as high as the
// font reaches below its baseline, so that no line's background covers the
// descenders and underscores of the line above it.
void DebugTextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    QPointF offset = contentOffset();
    QRect area = event->rect();
    const QRect viewportRect = viewport()->rect();
    const qreal documentWidth = document()->documentLayout()->documentSize().width();
    painter.setBrushOrigin(offset);
    // The right margin stays clear of full-width selections, as the widget keeps it.
    const int maxX = int(offset.x() + std::max<qreal>(viewportRect.width(), documentWidth)
                         - document()->documentMargin() + cursorWidth());
    area.setRight(std::min(area.right(), maxX));
    painter.setClipRect(area);

    const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    painter.setPen(context.palette.text().color());

    // The blocks to paint and where, found once for both passes.
    std::vector<ShownBlock> &shown = m_shownBlocks;
    shown.clear();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF r = blockBoundingRect(block).translated(offset);
        if (block.isVisible() && r.bottom() >= area.top() && r.top() <= area.bottom())
            shown.push_back({block, offset, r});
        offset.ry() += r.height();
        if (offset.y() > viewportRect.height())
            break;
    }

    if (m_highlighter) {
        const int width = viewport()->width();
        for (const ShownBlock &s : shown)
            RuleHighlighter::paintBackgrounds(&painter, s.block, s.offset, s.rect, width);
    }

    // The text from the bottom up: a line's glyphs that reach below its box
    // go over the next line's backgrounds, never under them.
    const bool showsCursor = textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard) || !isReadOnly();
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const ShownBlock &s = *it;
        QTextLayout *layout = s.block.layout();
        const int position = s.block.position();
        const int length = s.block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const QAbstractTextDocumentLayout::Selection &range : context.selections) {
            const int start = range.cursor.selectionStart() - position;
            const int end = range.cursor.selectionEnd() - position;
            if (start < length && end > 0 && end > start) {
                QTextLayout::FormatRange o;
                o.start = start;
                o.length = end - start;
                o.format = range.format;
                selections.append(o);
            }
        }
        const bool cursorHere = showsCursor && context.cursorPosition >= position
                                && context.cursorPosition < position + length;
        if (selections.isEmpty() && layout->formats().isEmpty() && layout->lineCount() == 1
            && !fitsIn(layout->lineAt(0), s.offset, area))
            drawVisibleGlyphs(&painter, layout->lineAt(0), s.offset, area);
        else
            layout->draw(&painter, s.offset, selections, area);
        if (cursorHere)
            layout->drawCursor(&painter, s.offset, context.cursorPosition - position, cursorWidth());
    }
}

bool DebugTextView::fitsIn(const QTextLine &line, const QPointF &offset, const QRect &area)
{
    const qreal left = offset.x() + line.x();
    return left >= area.left() && left + line.naturalTextWidth() <= area.right();
}

void DebugTextView::drawVisibleGlyphs(QPainter *painter, const QTextLine &line, const QPointF &offset,
                                      const QRect &area)
{
    // The characters under the painted area, and one more on either side for
    // glyphs that reach beyond their advance.
    const int from = std::max(line.textStart(), line.xToCursor(area.left() - offset.x()) - 1);
    const int to = std::min(line.textStart() + line.textLength(), line.xToCursor(area.right() + 1 - offset.x()) + 1);
    if (to <= from)
        return;
    for (const QGlyphRun &run : line.glyphRuns(from, to - from))
        painter->drawGlyphRun(offset, run);
}
