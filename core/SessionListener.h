#pragma once

#include "device/ProgramMessage.h"

#include <cstdint>
#include <string_view>

// A change of application state as the state machine handled it: the event
// (AE_*), the state before and after (they may be the same), and the device
// concerned, as name and instance ("Vantorix0"): the one selected, or the
// last one when a close has just forgotten it.
struct StateChange {
    std::int32_t event = 0;
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    std::string_view device;
    std::string_view serial;
};

// What a session tells its listeners, each kind on its own. The firmware's
// lines and the program's messages never mix here. Every call comes from the
// thread that drives the session, in the order things happened; a listener
// overrides what it needs. A listener only takes note: it never drives the
// session from inside a call (the others would hear of the effect before
// the cause). Going idle switches capture off first, so captureChanged
// comes before the stateChanged that caused it; so does pollingChanged.
class SessionListener {
public:
    virtual ~SessionListener() = default;
    // A complete firmware line, without its line end: cut at the firmware's
    // line feeds and at the bound on a line's length, whole across reads,
    // unplugs and the program's messages.
    virtual void firmwareLine(std::string_view) {}
    // A message of the program's own, which the main debug area shows too.
    virtual void programMessage(MessageKind, std::string_view) {}
    virtual void stateChanged(const StateChange &) {}
    // Capture switched on or off, or another maximum chosen: the setting the
    // board was sent (maxData is the property's low 7 bits).
    virtual void captureChanged(bool, std::uint8_t) {}
    // The poll timer switched on or off: whether the session polls its board.
    virtual void pollingChanged(bool) {}
    // The read counter and the counter of reads that brought data.
    virtual void countersChanged(std::int32_t, std::int32_t) {}
    // The raw bytes of a read that brought data, before they are decoded.
    virtual void debugRead(const std::uint8_t *, std::int32_t) {}
    // The run ends: what follows is the unfinished line handed on, then
    // capture off and the close. Told once.
    virtual void ending() {}
};
