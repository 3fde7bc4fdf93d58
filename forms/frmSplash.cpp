#include "forms/frmSplash.h"

#include "forms/Pictures.h"
#include "forms/Twips.h"

#include <qdrawutil.h>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {

QFont arial(qreal pointSize, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QLabel *makeLabel(QWidget *parent, const QString &text, const QRect &geometry, const QFont &font,
                  Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

// Sized to fit its text: grows or shrinks to the right, the left edge stays.
void fitToText(QLabel *label)
{
    label->adjustSize();
}

} // namespace

frmSplash::frmSplash(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      clientArea(new QWidget(this)),
      fraSplash(new QFrame(clientArea)),
      lblProductName(makeLabel(fraSplash, QStringLiteral("Vantorix Glintwatch "), twipsRect(3120, 600, 3660, 330),
                               arial(14.25, true), Qt::AlignLeft)),
      imgLogo(new QLabel(fraSplash)),
      lblPlatform(makeLabel(fraSplash, QStringLiteral("Windows 98"), twipsRect(4905, 2640, 1830, 360),
                            arial(15.75, true), Qt::AlignRight)),
      lblVersion(makeLabel(fraSplash, QStringLiteral("Version 1.0"), twipsRect(5460, 3000, 1275, 285),
                           arial(12, true), Qt::AlignRight)),
      lblWarning(makeLabel(fraSplash, QString(), twipsRect(150, 3660, 6855, 195), arial(8.25, false),
                           Qt::AlignHCenter)),
      tmrSplashClear(new QTimer(this))
{
    setWindowTitle(QString());
    const QSize client(twips(7305), twips(4140));
    setFixedSize(client + QSize(2 * kBorder, 2 * kBorder));
    clientArea->setGeometry(QRect(QPoint(kBorder, kBorder), client));
    setFont(arial(8.25, false));

    fraSplash->setGeometry(twipsRect(120, 0, 7080, 4050));
    fraSplash->setFrameStyle(QFrame::Box | QFrame::Plain);
    fraSplash->installEventFilter(this);

    imgLogo->setGeometry(twipsRect(600, 1440, 2805, 1395));
    imgLogo->setPixmap(renderPicture(QStringLiteral(":/pictures/logo.svg"), imgLogo->size(), devicePixelRatioF()));

    fitToText(lblProductName);
    fitToText(lblPlatform);

    // Load: a fresh count and this build's version.
    bSplashTicks = 0;
    lblVersion->setText(versionText());
    fitToText(lblVersion);

    tmrSplashClear->setInterval(500);
    connect(tmrSplashClear, &QTimer::timeout, this, &frmSplash::splashTick);
    tmrSplashClear->start();
}

QString frmSplash::versionText()
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(GLINTWATCH_VERSION_MAJOR)
        .arg(GLINTWATCH_VERSION_MINOR)
        .arg(GLINTWATCH_VERSION_REVISION);
}

bool frmSplash::event(QEvent *event)
{
    // Every key reaches the window before anything else (Escape and Enter
    // included, which a dialog would otherwise take for itself). A key that
    // types a character closes it; the others do nothing.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!key->text().isEmpty() && !(key->modifiers() & Qt::AltModifier))
            fraSplashClick();
        return true;
    }
    return QDialog::event(event);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    // A click is a press on the frame's own surface (not on a label or the
    // logo lying in it) and a release inside the frame.
    if (watched == fraSplash) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const QPoint pos = mouse->position().toPoint();
            if (mouse->button() == Qt::LeftButton) {
                if (event->type() == QEvent::MouseButtonPress) {
                    m_framePressed = fraSplash->childAt(pos) == nullptr;
                    return m_framePressed;
                }
                if (m_framePressed) {
                    m_framePressed = false;
                    if (fraSplash->rect().contains(pos))
                        fraSplashClick();
                    return true;
                }
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void frmSplash::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    qDrawWinPanel(&painter, rect(), palette(), false);
}

void frmSplash::showEvent(QShowEvent *event)
{
    // Qt centres a dialog allowing for a window frame that this one does not
    // have, which leaves it a few pixels off: centre it on the owner exactly.
    if (QWidget *owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

void frmSplash::fraSplashClick()
{
    tmrSplashClear->stop();
    hide();
    accept();
}

void frmSplash::splashTick()
{
    if (bSplashTicks <= 3)
        ++bSplashTicks;
    else
        fraSplashClick();
}
