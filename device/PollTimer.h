#pragma once

// The Enabled property of the poll timer, which the state machine switches.
// Switching it on while it is on leaves its rhythm alone. The GUI answers
// from its timer; a face without one keeps a plain value.
class PollTimer {
public:
    virtual ~PollTimer() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class PlainPollTimer final : public PollTimer {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    bool enabled = false;
};
