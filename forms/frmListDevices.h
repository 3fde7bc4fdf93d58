#pragma once

#include "device/VantorixApi.h"

#include <QDialog>
#include <array>
#include <cstdint>

class QComboBox;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
struct ModMain;

// The dialog's data that outlives one showing: rewritten by every refresh,
// never reset by closing. The main window owns one.
struct DeviceListMemory {
    std::uint8_t bDevCount = 0;
    std::array<std::uint8_t, kMaxDeviceRecords> abDevInstance{};
};

// Lists the attached devices that answer to a symbolic name and selects one.
// Each showing is a new object; OK stores the name and the chosen instance
// and has the state machine close the current device and open the chosen one.
class frmListDevices : public QDialog {
    Q_OBJECT

public:
    frmListDevices(ModMain &mod, bool &bPnPEvent, DeviceListMemory &memory, QWidget *owner);

    // "NAME" + instance + " - " + the first 8 characters of the serial, which
    // is text in the local 8-bit code page, ending at a NUL or after 9 bytes.
    static QString itemText(const QString &name, const DeviceInfo &record);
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

    ModMain &m_mod;
    bool &m_bPnPEvent;
    DeviceListMemory &m_memory;
};
