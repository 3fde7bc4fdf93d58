#include "forms/frmListDevices.h"

#include "core/Session.h"
#include "core/WatchOffer.h"
#include "device/DeviceCatalogue.h"
#include "forms/Twips.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <algorithm>

namespace {

const QString kNoDevices = QStringLiteral("no devices detected");
const QString kDeviceListCaption = QStringLiteral("Attached Devices:  ");

QString fromLocal(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The layout was drawn for a narrower font than most systems have: a label
// whose text does not fit grows to the right instead of cutting it off.
void growToText(QLabel *label, int designWidth)
{
    label->resize(std::max(designWidth, label->sizeHint().width()), label->height());
}

// The widest of these characters in this font.
QChar widestOf(const QFontMetrics &metrics, const QString &characters)
{
    QChar widest = characters.front();
    for (const QChar c : characters) {
        if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(widest))
            widest = c;
    }
    return widest;
}

} // namespace

frmListDevices::frmListDevices(Session &session, bool &bPnPEvent, DeviceListMemory &memory, QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                         | Qt::MSWindowsFixedSizeDialogHint),
      lblDevSymName(new QLabel(QStringLiteral("Device Symbolic Name:"), this)),
      txtDevSymName(new QLineEdit(this)),
      lblDeviceList(new QLabel(kDeviceListCaption + QLatin1Char('0'), this)),
      cmbSelectDevice(new QComboBox(this)),
      OKButton(new QPushButton(QStringLiteral("OK"), this)),
      CancelButton(new QPushButton(QStringLiteral("Cancel"), this)),
      tmrCheckPnP(new QTimer(this)),
      m_session(session),
      m_bPnPEvent(bPnPEvent),
      m_memory(memory)
{
    setWindowTitle(QStringLiteral("Select device"));
    cmbSelectDevice->setEditable(false);

    // The closed list box shows the whole of the longest item that the
    // default name gives, serial included: where the font needs more than
    // the design's width, the box, the name box above it, the buttons and the
    // dialog move and grow together.
    const int boxWidth = std::max(twips(2175), closedBoxWidthFor(cmbSelectDevice, longestDefaultItemText(cmbSelectDevice->fontMetrics())));
    const int grow = boxWidth - twips(2175);
    setFixedSize(twips(4425) + grow, twips(2250));

    lblDevSymName->setGeometry(twipsRect(360, 360, 1695, 255));
    growToText(lblDevSymName, twips(1695));
    txtDevSymName->setGeometry(twipsRect(360, 645, 2175, 285).adjusted(0, 0, grow, 0));
    txtDevSymName->setToolTip(QStringLiteral("Enter the symbolic name of the devices to list"));
    lblDeviceList->setGeometry(twipsRect(360, 1080, 2055, 255));
    cmbSelectDevice->setGeometry(twipsRect(360, 1350, 2175, 315).adjusted(0, 0, grow, 0));
    OKButton->setGeometry(twipsRect(2880, 600, 1215, 375).translated(grow, 0));
    CancelButton->setGeometry(twipsRect(2880, 1320, 1215, 375).translated(grow, 0));

    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, cmbSelectDevice);
    setTabOrder(cmbSelectDevice, txtDevSymName);
    OKButton->setFocus();

    connect(txtDevSymName, &QLineEdit::textChanged, this, &frmListDevices::RefreshDeviceList);
    connect(OKButton, &QPushButton::clicked, this, &frmListDevices::acceptSelection);
    // Cancel and the title bar's close box both leave everything as it was.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    tmrCheckPnP->setInterval(1000);
    connect(tmrCheckPnP, &QTimer::timeout, this, &frmListDevices::checkPnPTick);
    tmrCheckPnP->start();

    // Refreshes through the change signal, but only when the name is not empty.
    txtDevSymName->setText(fromLocal(m_session.symbolicName()));
}

QString frmListDevices::longestDefaultItemText(const QFontMetrics &metrics)
{
    // Serials are made of digits and capital letters.
    const QChar digit = widestOf(metrics, QStringLiteral("0123456789"));
    const QChar serial = widestOf(metrics, QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    return QStringLiteral("Vantorix") + QString(3, digit) + QStringLiteral(" - ") + QString(8, serial);
}

int frmListDevices::closedBoxWidthFor(const QComboBox *box, const QString &text)
{
    // What the style adds around an item's text: frame, margins, the arrow.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = text;
    const QSize content(box->fontMetrics().horizontalAdvance(text), box->fontMetrics().height());
    return box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, box).width();
}

void frmListDevices::RefreshDeviceList()
{
    cmbSelectDevice->clear();

    // Only 128 instances can be remembered; the rest are not offered.
    const std::string name = txtDevSymName->text().toLocal8Bit().toStdString();
    const std::vector<ListedDevice> devices = listDevices(m_session.api, name);
    m_memory.bDevCount = static_cast<std::uint8_t>(devices.size());

    if (m_memory.bDevCount == 0) {
        cmbSelectDevice->addItem(kNoDevices);
        lblDeviceList->setText(kDeviceListCaption + QLatin1Char('0'));
    } else {
        lblDeviceList->setText(kDeviceListCaption + QString::number(m_memory.bDevCount));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // A board another program owns says so; a free one's text is
            // the one it always was.
            std::string item = deviceItemText(name, devices[i]);
            if (m_session.claimsBoards())
                if (const auto owner = BoardLock::owner(devices[i].serial))
                    item = inUseItemText(std::move(item), boardOwnerText(*owner));
            cmbSelectDevice->addItem(fromLocal(item));
            m_memory.abDevInstance[i] = devices[i].instance;
            m_memory.serials[i] = devices[i].serial;
        }
    }
    cmbSelectDevice->setCurrentIndex(0);
    growToText(lblDeviceList, twips(2055));
    // The open list shows whole item texts even where the closed box cuts them.
    cmbSelectDevice->view()->setMinimumWidth(cmbSelectDevice->view()->sizeHintForColumn(0));
}

void frmListDevices::checkPnPTick()
{
    // A burst of notifications gives one refresh, on the first tick that
    // finds no new one.
    if (m_bPnPEvent) {
        bRefreshPending = 1;
        m_bPnPEvent = false;
    } else if (bRefreshPending != 0) {
        RefreshDeviceList();
        bRefreshPending = 0;
    }
}

void frmListDevices::acceptSelection()
{
    const std::string name = txtDevSymName->text().toLocal8Bit().toStdString();
    const int index = cmbSelectDevice->currentIndex();
    // With nothing selected (a stored count from an earlier showing but no
    // refresh in this one) OK acts as if no device were listed.
    std::optional<ListedDevice> chosen;
    if (m_memory.bDevCount != 0 && index >= 0 && index < m_memory.bDevCount) {
        const auto i = static_cast<std::size_t>(index);
        chosen = ListedDevice{m_memory.abDevInstance[i], m_memory.serials[i]};
    }
    const Session::Selection selection = m_session.selectDevice(name, chosen);

    hide();
    accept();
    // The board stays with its owner and this window stays as it was.
    if (!selection.inUse)
        return;
    const std::vector<std::string> offered = WatchOffer::offeredSerials();
    if (!watch || !chosen || std::find(offered.begin(), offered.end(), chosen->serial) == offered.end()) {
        QMessageBox::information(parentWidget(), QStringLiteral("Glintwatch"), fromLocal(selection.text));
        return;
    }
    // Its owner offers it: watched in a window of its own, if the user likes.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Glintwatch"), fromLocal(selection.text),
                    QMessageBox::NoButton, parentWidget());
    box.setObjectName(QStringLiteral("msgInUse"));
    box.setInformativeText(QStringLiteral("Watch its stream in a new window?"));
    QPushButton *watchButton = box.addButton(QStringLiteral("&Watch"), QMessageBox::AcceptRole);
    watchButton->setObjectName(QStringLiteral("cmdWatch"));
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(watchButton);
    box.exec();
    if (box.clickedButton() == watchButton)
        watch(chosen->serial);
}

void frmListDevices::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Only the background: a double-click on a label is passed up to here too.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr)
        RefreshDeviceList();
    QDialog::mouseDoubleClickEvent(event);
}
