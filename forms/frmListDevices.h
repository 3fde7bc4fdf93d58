#pragma once

#include <functional>
#include <string>

#include "device/VantorixApi.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

class QComboBox;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class Session;

// The dialog's data that outlives one showing: rewritten by every refresh,
// never reset by closing. The main window owns one.
struct DeviceListMemory {
    std::uint8_t bDevCount = 0;
    std::array<std::uint8_t, kMaxDeviceRecords> abDevInstance{};
    // The serial of each listed device, for the session's events.
    std::array<std::string, kMaxDeviceRecords> serials{};
};

// Lists the attached devices that answer to a symbolic name and selects one.
// Each showing is a new object; OK hands the name and the chosen device to
// the session, which closes the current device and opens the chosen one.
class frmListDevices : public QDialog {
    Q_OBJECT

public:
    frmListDevices(Session &session, bool &bPnPEvent, DeviceListMemory &memory, QWidget *owner);

    // A board chosen that another program of this user owns and offers is
    // offered to be watched: Watch hands its serial here.
    std::function<void(const std::string &serial)> watch;

    // The widest item the default name "Vantorix" can give in a font: a
    // three-digit instance and eight serial characters.
    static QString longestDefaultItemText(const QFontMetrics &metrics);
    // The width a closed list box needs to show this text whole.
    static int closedBoxWidthFor(const QComboBox *box, const QString &text);

    QLabel *const lblDevSymName;
    QLineEdit *const txtDevSymName;
    QLabel *const lblDeviceList;
    QComboBox *const cmbSelectDevice;
    QPushButton *const OKButton;
    QPushButton *const CancelButton;
    QTimer *const tmrCheckPnP;

    // 1 while a notification has been taken and its refresh is still due.
    std::uint8_t bRefreshPending = 0;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void RefreshDeviceList();
    void checkPnPTick();
    void acceptSelection();

    Session &m_session;
    bool &m_bPnPEvent;
    DeviceListMemory &m_memory;
};
