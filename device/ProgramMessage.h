#pragma once

#include <cstdint>
#include <string_view>

// What a message of the program's own is about. The program's messages are
// never the firmware's lines: only the main debug area shows the two mixed.
enum class MessageKind : std::uint8_t {
    CloseError,         // the library could not close a handle
    LibraryError,       // the library or one of its functions could not be bound
    SystemNotification, // a device added or removed, the system suspending or resuming
    TokenTable,         // the token table: loaded, broken, or not fitting the firmware
    Recording,          // what a recording says of itself: records lost where it could not keep up
    BoardLock,          // the board's lock: where it lies, or why none could be taken
    BoardState,         // a recording's word on the board as it was when it began
    TokenTableChoice,   // a table of a folder picked by the firmware's banner
    Notification,       // desktop notifications: why they could not be sent
};

// The one short name of a kind, for status lines, logs and recordings.
constexpr std::string_view messageKindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::CloseError:
        return "close-error";
    case MessageKind::LibraryError:
        return "library";
    case MessageKind::SystemNotification:
        return "system";
    case MessageKind::TokenTable:
        return "tokens";
    case MessageKind::Recording:
        return "recording";
    case MessageKind::BoardLock:
        return "lock";
    case MessageKind::BoardState:
        return "state";
    case MessageKind::TokenTableChoice:
        return "tokens";
    case MessageKind::Notification:
        return "notify";
    }
    return "message";
}

// The kind a recording names by its number; a number of a later version is
// told as what the recording says of itself.
constexpr MessageKind recordedMessageKind(std::int64_t number)
{
    return number >= 0 && number <= static_cast<std::int64_t>(MessageKind::Notification)
               ? static_cast<MessageKind>(number)
               : MessageKind::Recording;
}

// Whether the main debug area shows a message of this kind among the
// firmware's text, as it always has: the device's and the library's words
// and the system's notifications, not what the program says of its token
// table, its lock or a recording.
constexpr bool shownInDebugArea(MessageKind kind)
{
    return kind == MessageKind::CloseError || kind == MessageKind::LibraryError ||
           kind == MessageKind::SystemNotification;
}

// Takes the program's messages where they arise (a failed close, a missing
// library, a system notification); the session shows and tells them.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void programMessage(MessageKind kind, std::string_view text) = 0;
};
