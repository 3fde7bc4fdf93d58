/*
 * Declares the class that maps an application state onto main window widgets it is handed and does
 * not own.
 */
#pragma once

#include <cstdint>

class QAction;
class QLabel;
class QWidget;
class DeviceHandle;
class CaptureControl;

// Shows an application state in the main window.
class StatePresentation {
public:
    struct Widgets {
        QWidget *window = nullptr;
        QLabel *lblDevStatus = nullptr;
        QLabel *lblStatusMsg = nullptr;
        QAction *mnuCloseDevice = nullptr;
    };

    StatePresentation(DeviceHandle &device, CaptureControl &capture) : m_device(device), m_capture(capture) {}
    // Must run before the first ShowAppState, which uses the pointers without a null check.
    void attach(const Widgets &widgets) { m_w = widgets; }

    void ShowAppState(std::uint8_t state);

private:
    DeviceHandle &m_device;
    CaptureControl &m_capture;
    Widgets m_w;
};
