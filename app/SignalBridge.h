#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Brings POSIX signals into the event loop. The handler it installs only
// writes the signal's number into one end of a socket pair; the GUI thread
// reads the other end when the event loop turns (a modal dialog's loop
// too) and emits received(), where anything may be done. A signal that the
// process inherited as ignored (nohup, a shell's background job) stays
// ignored and is not watched. One bridge at a time; the handlers it
// replaced are put back when it goes.
class SignalBridge : public QObject {
    Q_OBJECT

public:
    explicit SignalBridge(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalBridge() override;
    SignalBridge(const SignalBridge &) = delete;
    SignalBridge &operator=(const SignalBridge &) = delete;

    // The signals that come through.
    const std::vector<int> &watched() const { return m_watched; }

signals:
    void received(int signalNumber);

private:
    void readSignals();

    int m_sockets[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    struct Replaced {
        int number;
        struct sigaction action;
    };
    std::vector<Replaced> m_replaced;
    std::vector<int> m_watched;
};
