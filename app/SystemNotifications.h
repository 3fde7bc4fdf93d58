#pragma once

class frmPnP;

// Puts the system-information control (sysevents/SysInfo.h) into the hidden
// notification window and connects its four notifications to the window's
// handlers. Once per window, before the main window is made.
void hostSysInfo(frmPnP &window);
