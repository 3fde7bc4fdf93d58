#include "forms/MainWindowControls.h"

#include "forms/Indicator.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace {
QString fromCore(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

bool MainWindowControls::isCaptureChecked() const
{
    return m_w.mnuDbgCapture->isChecked();
}

void MainWindowControls::setCaptureChecked(bool checked)
{
    m_w.mnuDbgCapture->setChecked(checked);
}

void MainWindowControls::setCaptureBoxChecked(bool checked)
{
    m_w.cbDbgCapture->setChecked(checked);
}

void MainWindowControls::setCaptureCommandEnabled(bool enabled)
{
    m_w.mnuDbgCapture->setEnabled(enabled);
}

void MainWindowControls::setCaptureBoxEnabled(bool enabled)
{
    m_w.cbDbgCapture->setEnabled(enabled);
}

void MainWindowControls::setCaptureIndicator(IndicatorColour colour)
{
    Indicator::setColour(m_w.lblDbgCaptureStatus, colour);
}

bool MainWindowControls::isMaxDataChecked(int item) const
{
    return item >= 0 && item < kMaxDataItems && m_w.mnuDebugMax[static_cast<std::size_t>(item)]->isChecked();
}

void MainWindowControls::setMaxDataChecked(int item, bool checked)
{
    if (item >= 0 && item < kMaxDataItems)
        m_w.mnuDebugMax[static_cast<std::size_t>(item)]->setChecked(checked);
}

void MainWindowControls::setDeviceIndicator(IndicatorColour colour)
{
    Indicator::setColour(m_w.lblDevStatus, colour);
}

void MainWindowControls::setStatusText(std::string_view text)
{
    m_w.lblStatusMsg->setText(fromCore(text));
}

void MainWindowControls::setCloseDeviceEnabled(bool enabled)
{
    m_w.mnuCloseDevice->setEnabled(enabled);
}

void MainWindowControls::setCaption(std::string_view caption)
{
    m_w.window->setWindowTitle(fromCore(caption));
}

void MainWindowControls::showPollCount(std::int32_t count)
{
    m_w.lblStatusMsg->setText(QString::number(count));
}

void MainWindowControls::showEventCount(std::int32_t count)
{
    m_w.lblEvents->setText(QString::number(count));
}

bool MainWindowControls::isEnabled() const
{
    return m_w.tmrMain->isActive();
}

void MainWindowControls::setEnabled(bool enabled)
{
    if (enabled)
        m_w.tmrMain->start();
    else
        m_w.tmrMain->stop();
}
