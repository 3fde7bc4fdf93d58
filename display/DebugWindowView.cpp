/*
 * Detaches a dying view, so its window never calls it afterwards.
 */
#include "display/DebugWindowView.h"

#include "display/DebugWindow.h"

DebugWindowView::~DebugWindowView()
{
    // Null if never attached, detached, or the window died first.
    if (m_window)
        m_window->setView(nullptr);
}
