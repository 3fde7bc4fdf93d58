#pragma once

#include "display/DebugWindowView.h"

#include <string>
#include <string_view>
#include <vector>

// A view that keeps its own copy of the window's text from the changes it is
// told, and logs each change: "+text" appended, "-text" cut from the front,
// "clear", "reset:text".
class RecordingView : public DebugWindowView {
public:
    void resetText(const std::string &text) override
    {
        log.push_back("reset:" + text);
        mirror = text;
    }
    void appendText(std::string_view text) override
    {
        log.push_back('+' + std::string(text));
        mirror += text;
    }
    void removeFront(std::string_view removed) override
    {
        log.push_back('-' + std::string(removed));
        if (!mirror.starts_with(removed))
            removedOnlyPrefixes = false;
        mirror.erase(0, removed.size());
    }
    void clearText() override
    {
        log.push_back("clear");
        mirror.clear();
    }

    std::vector<std::string> appends() const
    {
        std::vector<std::string> result;
        for (const std::string &entry : log) {
            if (entry.starts_with('+'))
                result.push_back(entry.substr(1));
        }
        return result;
    }

    std::vector<std::string> log;
    std::string mirror;
    bool removedOnlyPrefixes = true;
};
