#pragma once

#include <QDialog>
#include <cstdint>

class QFrame;
class QLabel;
class QTimer;

// The splash window at start-up and the About window: product name, logo,
// platform, version. Closes by itself on the fifth 500 ms tick, or at once on
// a character key or a click on the frame. Each showing is a new object.
class frmSplash : public QDialog {
    Q_OBJECT

public:
    explicit frmSplash(QWidget *owner);

    // "Version MAJOR.MINOR.REVISION" of this build.
    static QString versionText();

    // The client area inside the drawn dialog border; the frame lies in it.
    QWidget *const clientArea;
    QFrame *const fraSplash;
    QLabel *const lblProductName;
    QLabel *const imgLogo;
    QLabel *const lblPlatform;
    QLabel *const lblVersion;
    QLabel *const lblWarning;
    QTimer *const tmrSplashClear;

    // 500 ms ticks counted since the window was loaded, 0 to 4.
    std::uint8_t bSplashTicks = 0;

    // Width of the fixed dialog border drawn around the client area.
    static constexpr int kBorder = 3;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fraSplashClick();
    void splashTick();

    bool m_framePressed = false;
};
