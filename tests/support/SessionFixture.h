#pragma once

#include "FakeVantorix.h"
#include "core/Session.h"
#include "device/AppState.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A fresh session over the recording fake, with no window: the capture
// controls and the poll timer are the session's plain ones, the look and the
// counters are plain ones of the fixture's. A test reads them to see what a
// window would have been told.
struct SessionFixture {
    // What the status text holds until the session shows a state.
    static constexpr const char *kUnshown = "unshown";

    SessionFixture()
    {
        session.device.sDevSymName = "Vantorix";
        look.statusText = kUnshown;
        session.presentation.attach(&look);
        session.poll.attach(&counters);
    }
    ~SessionFixture()
    {
        session.presentation.attach(nullptr);
        session.poll.attach(nullptr);
    }
    SessionFixture(const SessionFixture &) = delete;
    SessionFixture &operator=(const SessionFixture &) = delete;

    // Selects instance 0, opens it and forgets the calls that took.
    void connect()
    {
        session.device.SetDeviceInstance(0);
        session.machine.HandleAppEvent(AE_OPEN);
        fake.clearLog();
    }

    // Whether a state was shown since the status text was last marked.
    void markUnshown() { look.statusText = kUnshown; }
    bool shown() const { return look.statusText != kUnshown; }

    PlainCaptureControls &controls() { return static_cast<PlainCaptureControls &>(session.capture.controls()); }
    PlainPollTimer &timer() { return static_cast<PlainPollTimer &>(session.machine.pollTimer()); }
    std::string calls() const { return fake.calls(); }

    FakeVantorix fake;
    PlainStateLook look;
    PlainPollCounters counters;
    Session session{fake};
};

// A table row's name as the test's name: "idle open, no instance" becomes
// idle_open__no_instance.
struct CaseName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        std::string name = info.param.name;
        for (char &c : name) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0)
                c = '_';
        }
        return name;
    }
};
