#pragma once

#include "device/ProgramMessage.h"
#include "display/DebugWindow.h"

#include <string>
#include <utility>
#include <vector>

// The program's messages of a part tested without a session: each is kept
// with its kind and shown in a debug window, where the session shows it.
struct WindowMessages final : MessageSink {
    explicit WindowMessages(DebugWindow &w) : window(w) {}
    void programMessage(MessageKind kind, std::string_view text) override
    {
        said.emplace_back(kind, std::string(text));
        window.WriteDebugWindow(text, kAppend, kLineEnd);
    }

    DebugWindow &window;
    std::vector<std::pair<MessageKind, std::string>> said;
};
