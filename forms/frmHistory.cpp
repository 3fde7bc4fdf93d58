/*
 * Shows the lines of a history or a line store in a table that can be filtered, searched, copied,
 * saved and stepped through by rule. While the window is shown, the refresh timer moves new lines
 * from the view into the model and either follows the newest line or holds the place. Long jobs
 * run in slices: a slice function steps its job for a few milliseconds, starts its own timer when
 * work is left and stops it when the job ends. m_view holds the jobs and whether the newest line
 * is followed; m_updating marks selection changes made by the code.
 */
#include "forms/frmHistory.h"

#include "forms/HistoryModel.h"
#include "forms/HistoryWidgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
const QColor kInvalidPattern{255, 200, 200};

// The font has to stay fixed pitch: fitLineColumn takes the width of the longest line as its
// length times the width of one M.
QFont historyFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("FreeMono")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    // Each character is its own glyph: no shaping, a fraction of the layout cost.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The view points into the array, so the array must outlive it; a caller passes a named array, not
// a temporary it wants to keep a view of.
std::string_view bytesOf(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

frmHistory::frmHistory(History &history, QWidget *parent) : QWidget(parent, Qt::Window), m_view(history), m_matches(m_view)
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("Glintwatch - History"));
    init();
    resize(780, 480);
}

// The same controls as a panel inside another widget: no window flag, no title and no size of its
// own.
frmHistory::frmHistory(LineStore &store, QWidget *parent) : QWidget(parent), m_view(store), m_matches(m_view)
{
    setObjectName(QStringLiteral("pnlLines"));
    init();
    // Only after init(), since buildControls makes the layout.
    layout()->setContentsMargins(0, 0, 0, 0);
}

void frmHistory::init()
{
    // The model comes first because buildControls gives it to the table, and the handlers last
    // because they connect to the widgets and to the selection model that the table gets with its
    // model.
    m_model = new HistoryModel(m_view, this);
    buildControls();
    wireHandlers();

    m_refresh.setInterval(kRefreshIntervalMs);
    m_refresh.setTimerType(Qt::CoarseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &frmHistory::refresh);
    m_filterPause.setSingleShot(true);
    // Each keystroke starts this pause again, so three letters typed 100 ms apart start one
    // filter, 250 ms after the last of them.
    m_filterPause.setInterval(250);
    connect(&m_filterPause, &QTimer::timeout, this, &frmHistory::applyFilter);
    // Slices of a filter or a find, with turns of the event loop between
    // them, so that the poll timer ticks on, and a millisecond's rest: a
    // process that never sleeps waits behind the machine's other work when
    // the tick is due (on a busy machine, ticks up to 90 ms late without it).
    for (QTimer *slices : {&m_filterSlice, &m_findSlice, &m_findCountSlice}) {
        slices->setInterval(kSliceRestMs);
        slices->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_filterSlice, &QTimer::timeout, this, &frmHistory::filterSlice);
    connect(&m_findSlice, &QTimer::timeout, this, &frmHistory::findSlice);
    connect(&m_findCountSlice, &QTimer::timeout, this, &frmHistory::findCountSlice);
    for (QTimer *slices : {&m_countSlice, &m_jumpSlice, &m_saveSlice, &m_copySlice}) {
        slices->setInterval(kSliceRestMs);
        slices->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_countSlice, &QTimer::timeout, this, &frmHistory::countSlice);
    connect(&m_jumpSlice, &QTimer::timeout, this, &frmHistory::jumpSlice);
    connect(&m_saveSlice, &QTimer::timeout, this, &frmHistory::saveSlice);
    connect(&m_copySlice, &QTimer::timeout, this, &frmHistory::copySlice);
    m_recountPause.setSingleShot(true);
    // Collects the drops of two seconds into one recount; refresh does not start the pause again
    // while it runs, so steady dropping cannot put the recount off for ever.
    m_recountPause.setInterval(2000);
    connect(&m_recountPause, &QTimer::timeout, this, &frmHistory::recountAll);
}

frmHistory::~frmHistory()
{
    // Taking the window's widgets down hides the table, which then asks the
    // model for its rows; the model reads the view, which is gone by then.
    tblHistory->setModel(nullptr);
}

// Makes the widgets and stacks them: the filter row, the table, the find bar, the rule bar and the
// counts. It connects only the actions that belong to the table and its header; wireHandlers
// connects the rest.
void frmHistory::buildControls()
{
    auto *filterLabel = new QLabel(QStringLiteral("F&ilter:"), this);
    txtFilter = new QLineEdit(this);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setPlaceholderText(QStringLiteral("show only lines with this text"));
    txtFilter->setClearButtonEnabled(true);
    filterLabel->setBuddy(txtFilter);
    const QPixmap warning = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16);
    lblFilterError = new QLabel(this);
    lblFilterError->setObjectName(QStringLiteral("lblFilterError"));
    lblFilterError->setPixmap(warning);
    lblFilterError->hide();
    cbFilterRegex = new QCheckBox(QStringLiteral("Regular e&xpression"), this);
    cbFilterRegex->setObjectName(QStringLiteral("cbFilterRegex"));
    cbFilterCase = new QCheckBox(QStringLiteral("&Match case"), this);
    cbFilterCase->setObjectName(QStringLiteral("cbFilterCase"));
    cbShowTime = new QCheckBox(QStringLiteral("&Time"), this);
    cbShowTime->setObjectName(QStringLiteral("cbShowTime"));
    cbShowTime->setChecked(true);
    cbShowTime->setToolTip(QStringLiteral("Show the time at which each line came"));
    cbShowSince = new QCheckBox(QStringLiteral("Since pre&vious"), this);
    cbShowSince->setObjectName(QStringLiteral("cbShowSince"));
    cbShowSince->setToolTip(QStringLiteral("Show the time since the line before each line"));
    cmdCopy = new QPushButton(QStringLiteral("&Copy"), this);
    cmdCopy->setObjectName(QStringLiteral("cmdCopy"));
    cmdCopy->setToolTip(QStringLiteral("Copy the selected lines"));
    cmdSaveAs = new QPushButton(QStringLiteral("&Save As"), this);
    cmdSaveAs->setObjectName(QStringLiteral("cmdSaveAs"));
    auto *saveMenu = new QMenu(cmdSaveAs);
    mnuSaveAll = saveMenu->addAction(QStringLiteral("&Whole History..."));
    mnuSaveFiltered = saveMenu->addAction(QStringLiteral("&Filtered Lines..."));
    cmdSaveAs->setMenu(saveMenu);
    cmdPlot = new QPushButton(QStringLiteral("&Plot..."), this);
    cmdPlot->setObjectName(QStringLiteral("cmdPlot"));
    cmdPlot->setToolTip(QStringLiteral("Plot the values that the rules' [[value]] tables take from these lines"));
    // Hidden until there is both a plot handler and a rule set with values; setPlotHandler and
    // setRules each test for both, so they may come in either order.
    cmdPlot->hide();

    auto *top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(txtFilter, 1);
    top->addWidget(lblFilterError);
    top->addWidget(cbFilterRegex);
    top->addWidget(cbFilterCase);
    top->addSpacing(12);
    top->addWidget(cbShowTime);
    top->addWidget(cbShowSince);
    top->addWidget(cmdCopy);
    top->addWidget(cmdSaveAs);
    top->addWidget(cmdPlot);
    // The box never narrower than its placeholder: the width a line edit asks
    // for holds 17 x's besides its frame and margins; the clear button, about
    // as wide as the box is high, comes on top.
    const QFontMetrics boxMetrics(txtFilter->font());
    const QSize box = txtFilter->sizeHint();
    // With a hint of 130, an x of 7, a placeholder of 190 and a height of 24 pixels, the minimum
    // is 130 - 119 + 190 + 24 = 225.
    txtFilter->setMinimumWidth(box.width() - 17 * boxMetrics.horizontalAdvance(QLatin1Char('x'))
                               + boxMetrics.horizontalAdvance(txtFilter->placeholderText()) + box.height());

    tblHistory = new HistoryTable(this);
    tblHistory->setObjectName(QStringLiteral("tblHistory"));
    tblHistory->setModel(m_model);
    tblHistory->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, tblHistory));
    tblHistory->setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, tblHistory));
    const QFont font = historyFont();
    tblHistory->setFont(font);
    QFont bold = font;
    bold.setBold(true);
    // The model and the delegate get the same bold font.
    m_model->setEventFont(bold);
    tblHistory->setItemDelegate(new HistoryLineDelegate(bold, tblHistory));
    tblHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tblHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QFontMetrics metrics(font);
    tblHistory->setRowHeight(metrics.height() + 2);
    QHeaderView *columns = tblHistory->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(QHeaderView::Fixed);
    // The time columns as wide as their values or their titles, whichever is wider.
    columns->resizeSection(HistoryModel::TimeColumn,
                           std::max(metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16,
                                    columns->sectionSizeHint(HistoryModel::TimeColumn)));
    // The time since the row before stands beside the time, hidden until asked for.
    columns->moveSection(HistoryModel::DeltaColumn, 1);
    // resizeSection goes by the column's logical number, so the move just made does not change
    // which column is sized.
    columns->resizeSection(HistoryModel::DeltaColumn,
                           std::max(metrics.horizontalAdvance(QStringLiteral("+0000.000")) + 16,
                                    columns->sectionSizeHint(HistoryModel::DeltaColumn)));
    tblHistory->setColumnHidden(HistoryModel::DeltaColumn, true);
    columns->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *timeItem = new QAction(QStringLiteral("Time"), columns);
    timeItem->setCheckable(true);
    timeItem->setChecked(true);
    // Check box and menu item set each other. This does not loop, because toggled is emitted only
    // when the state really changes.
    connect(timeItem, &QAction::toggled, cbShowTime, &QCheckBox::setChecked);
    connect(cbShowTime, &QCheckBox::toggled, timeItem, &QAction::setChecked);
    auto *sinceItem = new QAction(QStringLiteral("Since previous"), columns);
    sinceItem->setObjectName(QStringLiteral("mnuShowSince"));
    sinceItem->setCheckable(true);
    connect(sinceItem, &QAction::toggled, cbShowSince, &QCheckBox::setChecked);
    connect(cbShowSince, &QCheckBox::toggled, sinceItem, &QAction::setChecked);
    columns->addAction(timeItem);
    columns->addAction(sinceItem);
    tblHistory->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copyAction = new QAction(QStringLiteral("&Copy"), tblHistory);
    copyAction->setShortcut(QKeySequence::Copy);
    // Limited to the table, so that Ctrl+C in the filter or find box still copies the text of that
    // box.
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, &frmHistory::copySelection);
    // Before the table's own Ctrl+C, which would copy its current cell only.
    tblHistory->addAction(copyAction);

    fraFind = new QWidget(this);
    fraFind->setObjectName(QStringLiteral("fraFind"));
    auto *findLabel = new QLabel(QStringLiteral("Find:"), fraFind);
    txtFind = new QLineEdit(fraFind);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    findLabel->setBuddy(txtFind);
    lblFindError = new QLabel(fraFind);
    lblFindError->setObjectName(QStringLiteral("lblFindError"));
    lblFindError->setPixmap(warning);
    lblFindError->hide();
    cmdFindPrevious = new QPushButton(QStringLiteral("&Previous"), fraFind);
    cmdFindPrevious->setObjectName(QStringLiteral("cmdFindPrevious"));
    cmdFindNext = new QPushButton(QStringLiteral("&Next"), fraFind);
    cmdFindNext->setObjectName(QStringLiteral("cmdFindNext"));
    cmdFindNext->setDefault(true);
    cbFindRegex = new QCheckBox(QStringLiteral("Re&gular expression"), fraFind);
    cbFindRegex->setObjectName(QStringLiteral("cbFindRegex"));
    cbFindCase = new QCheckBox(QStringLiteral("Match c&ase"), fraFind);
    cbFindCase->setObjectName(QStringLiteral("cbFindCase"));
    lblFindStatus = new QLabel(fraFind);
    lblFindStatus->setObjectName(QStringLiteral("lblFindStatus"));
    lblFindStatus->setTextFormat(Qt::PlainText);
    cmdFindClose = new QToolButton(fraFind);
    cmdFindClose->setObjectName(QStringLiteral("cmdFindClose"));
    cmdFindClose->setText(QStringLiteral("Close"));
    cmdFindClose->setToolTip(QStringLiteral("Close the find bar (Esc)"));
    auto *find = new QHBoxLayout(fraFind);
    find->setContentsMargins(0, 0, 0, 0);
    find->addWidget(findLabel);
    find->addWidget(txtFind, 1);
    find->addWidget(lblFindError);
    find->addWidget(cmdFindPrevious);
    find->addWidget(cmdFindNext);
    find->addWidget(cbFindRegex);
    find->addWidget(cbFindCase);
    find->addWidget(lblFindStatus);
    find->addWidget(cmdFindClose);
    fraFind->hide();

    fraRules = new QWidget(this);
    fraRules->setObjectName(QStringLiteral("fraRules"));
    auto *ruleLabel = new QLabel(QStringLiteral("Rule:"), fraRules);
    cboRule = new QComboBox(fraRules);
    cboRule->setObjectName(QStringLiteral("cboRule"));
    cboRule->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ruleLabel->setBuddy(cboRule);
    cmdRulePrevious = new QToolButton(fraRules);
    cmdRulePrevious->setObjectName(QStringLiteral("cmdRulePrevious"));
    cmdRulePrevious->setArrowType(Qt::UpArrow);
    cmdRulePrevious->setToolTip(QStringLiteral("The previous line that the rule matches"));
    cmdRuleNext = new QToolButton(fraRules);
    cmdRuleNext->setObjectName(QStringLiteral("cmdRuleNext"));
    cmdRuleNext->setArrowType(Qt::DownArrow);
    cmdRuleNext->setToolTip(QStringLiteral("The next line that the rule matches"));
    lblRuleCount = new QLabel(fraRules);
    lblRuleCount->setObjectName(QStringLiteral("lblRuleCount"));
    // The label can show the error text of a rule, in which characters such as < must not be taken
    // for rich text.
    lblRuleCount->setTextFormat(Qt::PlainText);
    auto *rules = new QHBoxLayout(fraRules);
    rules->setContentsMargins(0, 0, 0, 0);
    rules->addWidget(ruleLabel);
    rules->addWidget(cboRule);
    rules->addWidget(cmdRulePrevious);
    rules->addWidget(cmdRuleNext);
    rules->addWidget(lblRuleCount, 1);
    fraRules->hide();

    lblLineCount = new QLabel(this);
    lblLineCount->setObjectName(QStringLiteral("lblLineCount"));
    lblLineCount->setTextFormat(Qt::PlainText);
    cmdFollow = new QPushButton(this);
    cmdFollow->setObjectName(QStringLiteral("cmdFollow"));
    cmdFollow->setToolTip(QStringLiteral("Show the newest line and follow it again"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(lblLineCount, 1);
    bottom->addWidget(cmdFollow);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tblHistory, 1);
    layout->addWidget(fraFind);
    layout->addWidget(fraRules);
    layout->addLayout(bottom);
    // Keys go to the lines (Ctrl+C, Page Up) until the user goes elsewhere.
    tblHistory->setFocus();
}

void frmHistory::wireHandlers()
{
    // A keystroke drops the filter on its way in; the new one starts after a pause.
    connect(txtFilter, &QLineEdit::textChanged, this, [this] {
        stopFilter();
        // Starting a running single-shot timer sets it back to its full time.
        m_filterPause.start();
    });
    connect(txtFilter, &QLineEdit::returnPressed, this, &frmHistory::applyFilter);
    connect(cbFilterRegex, &QCheckBox::toggled, this, &frmHistory::applyFilter);
    connect(cbFilterCase, &QCheckBox::toggled, this, &frmHistory::applyFilter);
    connect(cbShowTime, &QCheckBox::toggled, this, [this](bool shown) {
        tblHistory->setColumnHidden(HistoryModel::TimeColumn, !shown);
        fitLineColumn();
    });
    connect(cbShowSince, &QCheckBox::toggled, this, &frmHistory::setSinceShown);
    connect(cmdRuleNext, &QToolButton::clicked, this, [this] { nextRuleMatch(false); });
    connect(cmdRulePrevious, &QToolButton::clicked, this, [this] { nextRuleMatch(true); });
    // A jump under way looks for the rule chosen before, so it ends here, and the label changes to
    // the new rule's count.
    connect(cboRule, &QComboBox::currentIndexChanged, this, [this] {
        m_matches.cancelJump();
        m_jumpSlice.stop();
        showRuleCounts();
    });
    connect(cmdCopy, &QPushButton::clicked, this, &frmHistory::copySelection);
    connect(cmdPlot, &QPushButton::clicked, this, [this] {
        if (m_plotHandler)
            m_plotHandler();
    });
    connect(mnuSaveAll, &QAction::triggered, this, [this] { askSaveAs(false); });
    connect(mnuSaveFiltered, &QAction::triggered, this, [this] { askSaveAs(true); });

    QScrollBar *bar = tblHistory->verticalScrollBar();
    // QScrollBar::setValue does not emit this signal, so the shift that refresh makes when old
    // lines go is not taken for scrolling by the user.
    connect(bar, &QScrollBar::actionTriggered, this, &frmHistory::scrolledByUser);
    // A selection the user makes pauses following, or the next lines would scroll it away.
    // Clearing a selection does not pause, and neither do changes made under m_updating.
    connect(tblHistory->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_updating && tblHistory->selectionModel()->hasSelection())
            pauseFollowing();
    });
    connect(cmdFollow, &QPushButton::clicked, this, &frmHistory::followNewest);

    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, &frmHistory::showFind);
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this, [this] { findNext(false); });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this, [this] { findNext(true); });
    // Works only while the find box has the focus; Return without Shift arrives through
    // returnPressed and searches forward.
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), txtFind, nullptr, nullptr,
                                   Qt::WidgetShortcut);
    connect(previous, &QShortcut::activated, this, [this] { findNext(true); });
    connect(txtFind, &QLineEdit::returnPressed, this, [this] { findNext(false); });
    connect(cmdFindNext, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(cmdFindPrevious, &QPushButton::clicked, this, [this] { findNext(true); });
    // A result or a count still on its way belongs to the old text, so both are dropped with the
    // status that told of them.
    connect(txtFind, &QLineEdit::textChanged, this, [this] {
        stopFind();
        lblFindStatus->clear();
    });
    const auto closeFind = [this] {
        stopFind();
        lblFindStatus->clear();
        fraFind->hide();
        tblHistory->setFocus();
    };
    connect(cmdFindClose, &QToolButton::clicked, this, closeFind);
    // Esc closes the bar only while the focus is inside it.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), fraFind, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, this, closeFind);
}

// The geometry is empty until the window has been closed once, so the first opening uses the size
// from the constructor. It is restored before show(), so that the window appears in its place at
// once.
void frmHistory::open()
{
    if (!m_geometry.isEmpty())
        restoreGeometry(m_geometry);
    show();
    raise();
    activateWindow();
}

void frmHistory::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window that comes back from being minimized is still active, as hideEvent left it so;
    // going on here would throw away the selection and the place the user had paused at.
    if (m_view.isActive())
        return;
    // Rows are needed before followNewest can scroll to the last of them and before the line
    // column can be fitted.
    m_model->setActive(true);
    followNewest();
    fitLineColumn();
    m_refresh.start();
    // Shown with a filter, the rows come as the filter's job gets through them.
    if (m_view.isFiltering())
        filterSlice();
}

void frmHistory::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimized is still open; closed, the window holds nothing and costs nothing.
    if (isVisible())
        return;
    m_geometry = saveGeometry();
    m_refresh.stop();
    // Only the timer stops: the filter job stays in the view, and showEvent takes it up again. A
    // find, by contrast, is cancelled. The save timer is left alone, so a save under way runs on
    // while the window is closed.
    m_filterSlice.stop();
    stopFind();
    // A copy under way names rows that a closed window no longer holds.
    m_copySlice.stop();
    m_view.cancelCopy();
    m_model->setActive(false);
    showCounts();
}

void frmHistory::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitLineColumn();
}

// One pass of the refresh timer: takes the changes into the table, tells the rule matches which
// rows went, then moves the scroll bar and brings the labels up to date.
void frmHistory::refresh()
{
    // Both are read before the changes are applied, since removing and inserting rows can move the
    // bar.
    const bool following = m_view.isFollowing();
    QScrollBar *bar = tblHistory->verticalScrollBar();
    const int top = bar->value();
    // Removed rows can change the selection; under this flag the selection handler does not take
    // that for the user's doing and pause.
    m_updating = true;
    // A current row that goes with the oldest lines would hand its place to
    // the first row left, and the table would scroll there.
    const QModelIndex current = tblHistory->currentIndex();
    // With 5 rows about to go, a current row of 4 is cleared and a current row of 5 is kept.
    if (current.isValid() && current.row() < static_cast<int>(m_view.droppedRows()))
        tblHistory->selectionModel()->clearCurrentIndex();
    const HistoryModel::Batch batch = m_model->applyChanges();
    // The matches work with row numbers, and the rows that are left have all moved up.
    if (batch.removed > 0)
        m_matches.rowsRemoved(static_cast<std::size_t>(batch.removed));
    if (!m_model->rules().empty()) {
        // Lines the store dropped were counted: the counts are made again
        // now and then; the new lines are counted as they come.
        if (m_matches.countsHoldDropped() && !m_recountPause.isActive())
            m_recountPause.start();
        // Called on every pass, not only while a count is running, because this is how lines that
        // have just come get counted.
        countSlice();
    }
    if (batch.removed > 0 || batch.added > 0) {
        // When paused at row 120 with 20 rows removed, the bar goes to 100, which is the same
        // line. If the top line itself has gone, the bar stops at 0. This counts on the bar's
        // value being a row number.
        if (following) {
            tblHistory->scrollToBottom();
        } else if (batch.removed > 0) {
            // The lines on screen stay where they are while the oldest go.
            bar->setValue(std::max(0, top - batch.removed));
        }
    }
    m_updating = false;
    // Fitted again only when a line longer than any fitted before has come, so most passes skip
    // it.
    if (m_view.longestLine() > m_fittedLength)
        fitLineColumn();
    showCounts();
}

// Turns the user's scrolling into pausing or following. With a maximum of 500, a slider at 499
// pauses and one at 500 follows again; when all rows fit, the maximum is 0 and the position counts
// as the end.
void frmHistory::scrolledByUser()
{
    QScrollBar *bar = tblHistory->verticalScrollBar();
    // The slider is at its new place; the value follows after this signal.
    if (bar->sliderPosition() < bar->maximum()) {
        pauseFollowing();
    } else if (!m_view.isFollowing()) {
        m_view.follow();
        showCounts();
    }
}

void frmHistory::pauseFollowing()
{
    m_view.pause();
    showCounts();
}

// Goes to a line by its number in the store. When the view has no row for that number, nothing
// changes, neither the selection nor following.
void frmHistory::selectLine(std::uint64_t number)
{
    const std::optional<std::size_t> row = m_view.rowOfLine(number);
    if (!row)
        return;
    // Paused before the scroll, or the next refresh that brings lines would go back to the bottom.
    pauseFollowing();
    const QModelIndex index = m_model->index(static_cast<int>(*row), HistoryModel::LineColumn);
    m_updating = true;
    tblHistory->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_updating = false;
    tblHistory->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Counting a rule's matches is not among these, although cancelWork stops it as well: a caller
// that shows Cancel only while this is true has to ask about counting separately.
bool frmHistory::isWorking() const
{
    return m_view.isFiltering() || m_view.isFinding() || m_matches.isJumping() || m_view.isSaving()
           || m_view.isCopying();
}

// Ends every job at once. Each timer is stopped along with its job, so no slice is left to step a
// job that was cancelled.
void frmHistory::cancelWork()
{
    stopFilter();
    stopFind();
    if (m_matches.isJumping()) {
        m_jumpSlice.stop();
        m_matches.cancelJump();
    }
    lblFindStatus->clear();
    m_saveSlice.stop();
    m_view.cancelSave();
    m_copySlice.stop();
    m_view.cancelCopy();
    if (m_matches.isCounting()) {
        // Remembered, because otherwise the next refresh would call countSlice and go on counting.
        // Calling countSlice with the flag set stops the timer and puts the note on the label;
        // setRules clears the flag.
        m_countStopped = true;
        countSlice();
    }
}

// Returns to the newest line and drops the selection and the current row. A later find then has no
// row to start from, and a rule jump starts from the rows in sight.
void frmHistory::followNewest()
{
    m_updating = true;
    tblHistory->clearSelection();
    tblHistory->selectionModel()->clearCurrentIndex();
    m_view.follow();
    tblHistory->scrollToBottom();
    m_updating = false;
    showCounts();
}

// Brings the count, the follow button and the menu item in line with the view. It runs on every
// refresh, so the texts are set only when they differ, which spares needless repaints.
void frmHistory::showCounts()
{
    const qsizetype rows = m_model->rowCount();
    const std::uint64_t held = m_view.store().size();
    QString count = m_view.isFiltered() ? QStringLiteral("%1 of %2 lines").arg(rows).arg(qulonglong(held))
                                        : QStringLiteral("%1 lines").arg(rows);
    // The test for held lines also keeps the division below from dividing by zero.
    if (m_view.isFiltering() && held > 0) {
        // With 250 of 1000 lines left this shows 75 %. The lines left are capped at the lines
        // held, so the figure cannot fall below 0.
        const auto left = std::min<std::uint64_t>(m_view.filterLinesLeft(), held);
        const auto done = static_cast<int>(100 - left * 100 / held);
        count += QStringLiteral(" - filtering, %1 %").arg(done);
    }
    if (lblLineCount->text() != count)
        lblLineCount->setText(count);
    QString follow;
    if (m_view.isFollowing()) {
        follow = QStringLiteral("Following the newest line");
    } else {
        const auto since = static_cast<qulonglong>(m_view.linesSincePause());
        // The count gets its own wording for exactly one line; zero takes the plural.
        follow = since == 1 ? QStringLiteral("Paused: 1 new line - Follow")
                            : QStringLiteral("Paused: %1 new lines - Follow").arg(since);
    }
    if (cmdFollow->text() != follow)
        cmdFollow->setText(follow);
    cmdFollow->setEnabled(!m_view.isFollowing());
    mnuSaveFiltered->setEnabled(m_view.isFiltered());
}

// Makes the line column as wide as the longest line needs, but at least as wide as the space
// beside the time columns that are shown. It has to run again after anything that changes one of
// these: a resize, a column shown or hidden, a finished filter or a longer line.
void frmHistory::fitLineColumn()
{
    // Long lines get a horizontal scroll bar rather than being cut.
    const QFontMetrics metrics(tblHistory->font());
    int timeWidth = 0;
    for (const int column : {int(HistoryModel::TimeColumn), int(HistoryModel::DeltaColumn)}) {
        if (!tblHistory->isColumnHidden(column))
            timeWidth += tblHistory->columnWidth(column);
    }
    // With an M of 7 pixels a line of 200 characters needs 1416. The cap at 4096 characters keeps
    // one huge line from making the column wider than 28688.
    const std::size_t longest = std::min<std::size_t>(m_view.longestLine(), 4096);
    const int textWidth = static_cast<int>(longest) * metrics.horizontalAdvance(QLatin1Char('M')) + 16;
    const int width = std::max(tblHistory->viewport()->width() - timeWidth, textWidth);
    if (tblHistory->columnWidth(HistoryModel::LineColumn) != width)
        tblHistory->setColumnWidth(HistoryModel::LineColumn, width);
    // The length is kept without the cap. Were the capped one kept, a line over 4096 characters
    // would make every refresh fit the column again.
    m_fittedLength = m_view.longestLine();
}

// Shows or clears the mark of a bad pattern on a box; an empty reason means that the pattern is
// good.
void frmHistory::markPattern(QLineEdit *box, QLabel *mark, const QString &reason)
{
    if (reason.isEmpty()) {
        // Touches the widgets only when a mark is really there, since this runs on each filter and
        // each find. isHidden asks about the mark itself, where isVisible would also be false
        // whenever the window is not shown.
        if (!mark->isHidden() || !box->toolTip().isEmpty()) {
            box->setPalette(QPalette());
            box->setToolTip(QString());
            mark->setToolTip(QString());
            mark->hide();
        }
        return;
    }
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, kInvalidPattern);
    box->setPalette(palette);
    box->setToolTip(reason);
    mark->setToolTip(reason);
    mark->show();
}

// Starts the filter the controls describe. It is reached from the pause after typing, from Return
// and from the two check boxes.
void frmHistory::applyFilter()
{
    // Return or a check box can come before the pause is over; a pause left running would start
    // the same filter a second time.
    m_filterPause.stop();
    QString error;
    if (!m_model->startFilter(txtFilter->text(), cbFilterRegex->isChecked(), cbFilterCase->isChecked(), &error)) {
        // What the window shows stays as it was, a filter still on its way in too.
        markPattern(txtFilter, lblFilterError, QStringLiteral("Not a valid regular expression: %1").arg(error));
        return;
    }
    markPattern(txtFilter, lblFilterError, QString());
    // A copy under way names rows of the filter that goes.
    m_copySlice.stop();
    m_view.cancelCopy();
    // A small history is filtered in the first slice, at once.
    filterSlice();
}

// Steps the filter. On the last slice the table goes to the newest line, the column is fitted to
// the lines now shown and filterFinished is emitted; until then only the progress on the label
// changes.
void frmHistory::filterSlice()
{
    if (!m_model->stepFilter(std::chrono::milliseconds(kFilterSliceMs))) {
        // The slice timer repeats by itself, so it is started once; starting it on each slice
        // would only set its interval back.
        if (!m_filterSlice.isActive())
            m_filterSlice.start();
        showCounts();
        return;
    }
    m_filterSlice.stop();
    followNewest();
    fitLineColumn();
    emit filterFinished();
}

// Stops the search and also the count that follows a hit, each with its timer. Harmless when
// neither is running, so callers need not ask first.
void frmHistory::stopFind()
{
    m_findSlice.stop();
    m_view.cancelFind();
    m_findCountSlice.stop();
    m_view.cancelFindCount();
}

void frmHistory::stopFilter()
{
    if (!m_view.isFiltering())
        return;
    m_filterSlice.stop();
    m_model->cancelFilter();
    showCounts();
}

void frmHistory::showFind()
{
    fraFind->show();
    txtFind->setFocus();
    txtFind->selectAll();
}

// Returns true only when the first slice already finds a line. False can mean no text, a bad
// pattern, no match, or a search that goes on in later slices.
bool frmHistory::findNext(bool backwards)
{
    // The count from the hit before would otherwise overwrite the status of the new search.
    m_findCountSlice.stop();
    m_view.cancelFindCount();
    const QByteArray text = txtFind->text().toUtf8();
    if (text.isEmpty())
        return false;
    Pattern::Options options;
    options.caseSensitive = cbFindCase->isChecked();
    // Without the regular expression box, characters such as . and * are searched for as they
    // stand.
    options.literal = !cbFindRegex->isChecked();
    std::string reason;
    const std::optional<Pattern> pattern = Pattern::compile(bytesOf(text), options, &reason);
    markPattern(txtFind, lblFindError,
                pattern ? QString()
                        : QStringLiteral("Not a valid regular expression: %1").arg(QString::fromStdString(reason)));
    if (!pattern) {
        lblFindStatus->clear();
        return false;
    }
    const QModelIndex current = tblHistory->currentIndex();
    // The search starts from the current row, so repeated calls walk from hit to hit; with no
    // current row the view is given no start.
    const std::optional<std::size_t> from =
        current.isValid() ? std::optional<std::size_t>(static_cast<std::size_t>(current.row())) : std::nullopt;
    // Kept in a member because the search may end several slices later, when the local pattern is
    // gone and findSlice needs it for the count.
    m_findPattern = pattern;
    m_view.startFind(*pattern, from, backwards ? FindDirection::Backward : FindDirection::Forward);
    // A small history is searched in the first slice, at once.
    return findSlice();
}

// Has three outcomes: a row was found, the job is still running, or it ended without a row.
// stepFind gives no row in the last two cases, and isFinding tells them apart.
bool frmHistory::findSlice()
{
    const std::optional<std::size_t> row = m_view.stepFind(std::chrono::milliseconds(kFilterSliceMs));
    if (!row) {
        if (m_view.isFinding()) {
            if (!m_findSlice.isActive())
                m_findSlice.start();
            lblFindStatus->setText(QStringLiteral("Searching..."));
            return false;
        }
        m_findSlice.stop();
        lblFindStatus->setText(QStringLiteral("Not found"));
        return false;
    }
    m_findSlice.stop();
    lblFindStatus->clear();
    // Pausing comes before the selection and the scroll; while following, the next new line would
    // take the table back to the bottom and away from the hit.
    pauseFollowing();
    const QModelIndex index = m_model->index(static_cast<int>(*row), HistoryModel::LineColumn);
    tblHistory->selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tblHistory->scrollTo(index, QAbstractItemView::EnsureVisible);
    if (m_findPattern) {
        m_view.startFindCount(*m_findPattern, *row);
        // A small history is counted in the first slice, at once.
        findCountSlice();
    }
    return true;
}

// Counts the matches after a hit and shows its place among them, so the third of 17 matches reads
// "3 of 17". Until the count is done the label says that it is running.
void frmHistory::findCountSlice()
{
    HistoryView::FindCount count;
    if (!m_view.stepFindCount(std::chrono::milliseconds(kFilterSliceMs), &count)) {
        if (!m_findCountSlice.isActive())
            m_findCountSlice.start();
        lblFindStatus->setText(QStringLiteral("Counting..."));
        return;
    }
    m_findCountSlice.stop();
    lblFindStatus->setText(QStringLiteral("%1 of %2").arg(qulonglong(count.upTo)).arg(qulonglong(count.total)));
}

// Copies the selected rows with the times when the time column is shown. A small selection reaches
// the clipboard before this returns; a large one becomes a job that ends in copySlice.
void frmHistory::copySelection()
{
    // Every row with a selected cell (a hidden column's cells are not selected).
    const std::vector<std::pair<int, int>> runs = tblHistory->selectedRowRuns();
    if (runs.empty())
        return;
    const bool withTime = !tblHistory->isColumnHidden(HistoryModel::TimeColumn);
    std::size_t count = 0;
    // Both ends of a run belong to it, so rows 3 to 5 count as three.
    for (const auto &[first, last] : runs)
        count += static_cast<std::size_t>(last - first) + 1;
    if (count > kCopyAtOnceRows) {
        // Many rows (a recording's): copied a slice at a time, with progress and Cancel.
        std::vector<std::pair<std::size_t, std::size_t>> rows;
        for (const auto &[first, last] : runs)
            rows.emplace_back(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
        // Whether times are copied is settled here, so hiding the column during a long copy does
        // not change the text.
        m_view.startCopy(rows, withTime, kCopyMaxBytes);
        copySlice();
        return;
    }
    std::vector<std::size_t> rows;
    for (const auto &[first, last] : runs) {
        for (int row = first; row <= last; ++row)
            rows.push_back(static_cast<std::size_t>(row));
    }
    const std::string text = m_view.rowsText(rows, withTime);
    QApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The clipboard is set only when the whole text is there; until then, and after a cancel, it keeps
// what it held.
void frmHistory::copySlice()
{
    if (!m_view.stepCopy(std::chrono::milliseconds(kFilterSliceMs))) {
        if (!m_copySlice.isActive())
            m_copySlice.start();
        return;
    }
    m_copySlice.stop();
    if (m_view.copyTooLarge()) {
        auto *box = new QMessageBox(QMessageBox::Information, window()->windowTitle(),
                                    QStringLiteral("The selected lines are more than %1 MB of text, too much to copy. "
                                                   "Save As writes them to a file.")
                                        .arg(kCopyMaxBytes >> 20),
                                    QMessageBox::Ok, this);
        // open() returns at once, so the box cannot live on the stack: it deletes itself when it
        // is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    const std::string text = m_view.takeCopy();
    QApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// A cancelled dialog gives an empty path, and nothing is saved.
void frmHistory::askSaveAs(bool filteredOnly)
{
    const QString path = QFileDialog::getSaveFileName(
        this, filteredOnly ? QStringLiteral("Save Filtered Lines As") : QStringLiteral("Save History As"),
        QStringLiteral("history.txt"), QStringLiteral("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty())
        saveTo(path, filteredOnly);
}

// True means written or still being written. A failure in a later slice is therefore not in this
// result; saveSlice tells the user of it.
bool frmHistory::saveTo(const QString &path, bool filteredOnly)
{
    // A large store is written a slice at a time; a small one in the first
    // slice, at once.
    m_saveSlice.stop();
    std::string error;
    // Later slices need the path for their message, long after this call has returned.
    m_savePath = path;
    if (m_view.startSave(QFile::encodeName(path).toStdString(), filteredOnly, &error) && saveSlice())
        return true;
    // saveSlice also returns false while work is left, so this tells a running save from a failed
    // one.
    if (m_view.isSaving())
        return true;
    // With no error text the save did start and failed in its first slice, for which the user has
    // already seen a message; a second one is not shown.
    if (error.empty())
        return false; // told by saveSlice
    QMessageBox::warning(this, window()->windowTitle(),
                         QStringLiteral("The lines could not be saved to %1: %2.")
                             .arg(path, QString::fromLocal8Bit(error.c_str())));
    return false;
}

bool frmHistory::saveSlice()
{
    bool ok = true;
    std::string error;
    if (!m_view.stepSave(std::chrono::milliseconds(kFilterSliceMs), &ok, &error)) {
        if (!m_saveSlice.isActive())
            m_saveSlice.start();
        return false;
    }
    // Stopped before the message box below, which runs an event loop of its own: a running timer
    // would call this slice again beneath the box.
    m_saveSlice.stop();
    if (ok)
        return true;
    QMessageBox::warning(this, window()->windowTitle(),
                         QStringLiteral("The lines could not be saved to %1: %2.")
                             .arg(m_savePath, QString::fromLocal8Bit(error.c_str())));
    return false;
}

// May be called by code or by the check box. When called by code, setChecked emits toggled and
// comes back here once; the box then already agrees, so it goes no deeper.
void frmHistory::setSinceShown(bool shown)
{
    if (cbShowSince->isChecked() != shown)
        cbShowSince->setChecked(shown);
    tblHistory->setColumnHidden(HistoryModel::DeltaColumn, !shown);
    fitLineColumn();
}

const highlight::RuleSet &frmHistory::rules() const
{
    return m_model->rules();
}

// An empty handler hides the button again.
void frmHistory::setPlotHandler(std::function<void()> handler)
{
    m_plotHandler = std::move(handler);
    cmdPlot->setVisible(m_plotHandler && m_hasValues);
}

// Takes a new rule set into the model, the matches and the rule bar, keeps the chosen rule when
// its label is still there, and starts the count anew.
void frmHistory::setRules(const highlight::RuleSet &rules)
{
    // Both timers stop first, because the slices work with rule numbers, which may mean other
    // rules in the new set.
    m_countSlice.stop();
    m_jumpSlice.stop();
    m_model->setRules(rules);
    m_matches.setRules(rules);
    m_countStopped = false;

    const QString chosen = cboRule->currentText();
    // Clearing and filling the box would emit currentIndexChanged, and its handler would run with
    // the list half filled. The count is shown at the end by countSlice instead.
    const QSignalBlocker blocker(cboRule);
    cboRule->clear();
    for (const highlight::Rule &rule : rules.rules())
        cboRule->addItem(QString::fromStdString(rule.label()));
    const int again = cboRule->findText(chosen);
    // A label that is gone gives -1 and the first rule is chosen; on an empty list the index stays
    // -1, for which showRuleCounts clears its label.
    cboRule->setCurrentIndex(again >= 0 ? again : 0);
    fraRules->setVisible(!rules.empty());
    m_hasValues = !rules.values().empty();
    cmdPlot->setVisible(m_plotHandler && m_hasValues);
    if (rules.empty())
        m_recountPause.stop();
    countSlice();
}

// Runs when the pause started by refresh is over, to take lines that the store has dropped out of
// the counts.
void frmHistory::recountAll()
{
    m_matches.recountAll();
    countSlice();
}

// Steps the count and shows where it stands. Besides its own timer, refresh and setRules call it,
// so it must do no harm when there is nothing left to count.
void frmHistory::countSlice()
{
    // Stopped by Cancel: the counts stay as they are until the rules change.
    if (m_countStopped) {
        m_countSlice.stop();
        showRuleCounts();
        return;
    }
    if (m_matches.stepCount(std::chrono::milliseconds(kFilterSliceMs))) {
        m_countSlice.stop();
    } else if (!m_countSlice.isActive()) {
        m_countSlice.start();
    }
    showRuleCounts();
}

// An index in the box is the number of the rule, since setRules adds one item for each rule in
// order. The bounds test covers an empty box and counts that do not reach that rule.
void frmHistory::showRuleCounts()
{
    const int rule = cboRule->currentIndex();
    if (rule < 0 || static_cast<std::size_t>(rule) >= m_matches.counts().size()) {
        lblRuleCount->clear();
        return;
    }
    const highlight::Rule &chosen = m_model->rules().rules()[static_cast<std::size_t>(rule)];
    QString text;
    // A rule that does not apply shows its error here, as a count of 0 would look like a rule that
    // merely found nothing.
    if (!chosen.applies()) {
        text = QStringLiteral("Not used: %1").arg(QString::fromStdString(chosen.error));
    } else {
        const auto count = static_cast<qulonglong>(m_matches.counts()[static_cast<std::size_t>(rule)]);
        text = count == 1 ? QStringLiteral("1 line matches") : QStringLiteral("%1 lines match").arg(count);
        if (isCounting())
            text += m_countStopped ? QStringLiteral(" (counting stopped)") : QStringLiteral(" (counting...)");
    }
    if (lblRuleCount->text() != text)
        lblRuleCount->setText(text);
}

// Looks for the next or previous row that the chosen rule matches. True means found in the first
// slice; after false the search may still go on by the timer.
bool frmHistory::nextRuleMatch(bool backwards)
{
    const int rule = cboRule->currentIndex();
    if (rule < 0 || m_model->rules().empty())
        return false;
    // From the highlighted rows: the next after the last of them, the
    // previous before the first. With none highlighted, from the rows in
    // sight: the first of them is the first tested going forward, the last
    // going backward. The keyboard's current row, which the user does not
    // see, plays no part.
    const auto rows = static_cast<std::size_t>(m_model->rowCount());
    // Going backward, start is one past the first row tested, so rows as the start means from the
    // last row.
    std::size_t start = backwards ? rows : 0;
    // Any cell of a row highlights it (a hidden column's cells may be left out).
    const std::vector<std::pair<int, int>> runs = tblHistory->selectedRowRuns();
    if (!runs.empty()) {
        // With rows 10 to 12 highlighted, forward starts at 13 and backward at 10, which makes 9
        // the first row tested.
        start = backwards ? static_cast<std::size_t>(runs.front().first)
                          : static_cast<std::size_t>(runs.back().second) + 1;
    } else if (rows > 0) {
        const QRect sight = tblHistory->viewport()->rect();
        const int top = tblHistory->rowAt(sight.top());
        const int bottom = tblHistory->rowAt(sight.bottom());
        // rowAt gives -1 where no row lies, as below the end of a short list, and the search then
        // starts from the end. A bottom row of 40 gives 41, so that row 40 itself is tested.
        if (backwards)
            start = bottom >= 0 ? static_cast<std::size_t>(bottom) + 1 : rows;
        else
            start = top >= 0 ? static_cast<std::size_t>(top) : 0;
    }
    m_matches.startJump(static_cast<std::size_t>(rule), start, backwards);
    return jumpSlice();
}

// Steps the jump. A hit is selected and scrolled to, the end of the rows is noted on the label,
// and otherwise the timer goes on.
bool frmHistory::jumpSlice()
{
    if (!m_matches.isJumping())
        return false;
    bool done = false;
    const std::optional<std::size_t> found = m_matches.stepJump(std::chrono::milliseconds(kFilterSliceMs), &done);
    if (found) {
        m_jumpSlice.stop();
        // Following stops here rather than through the selection handler, which m_updating keeps
        // quiet during the change below.
        pauseFollowing();
        showRuleCounts();
        const QModelIndex index = m_model->index(static_cast<int>(*found), HistoryModel::LineColumn);
        m_updating = true;
        tblHistory->selectionModel()->setCurrentIndex(index,
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_updating = false;
        tblHistory->scrollTo(index, QAbstractItemView::EnsureVisible);
        return true;
    }
    if (done) {
        m_jumpSlice.stop();
        // Cuts off a note left from the jump before, so that repeated jumps show "3 lines match -
        // no more matches" and do not add the note again each time.
        lblRuleCount->setText(lblRuleCount->text().section(QStringLiteral(" - "), 0, 0)
                              + QStringLiteral(" - no more matches"));
        return false;
    }
    if (!m_jumpSlice.isActive())
        m_jumpSlice.start();
    return false;
}
