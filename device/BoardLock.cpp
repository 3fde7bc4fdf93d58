/*
 * Turns a serial and an owner record into plain text: the wording for a taken board and a file
 * name for its lock.
 */
#include "device/BoardLock.h"

#include <cstdio>

std::string boardOwnerText(const BoardOwner &owner)
{
    // A user name alone is not shown: without a program or a pid the answer is "another program".
    if (owner.program.empty() && owner.pid <= 0)
        return "another program";
    std::string text = owner.program.empty() ? std::string("a program") : owner.program;
    if (owner.pid > 0)
        text += ", pid " + std::to_string(owner.pid);
    if (!owner.user.empty())
        text += ", user " + owner.user;
    return text;
}

std::string boardInUseText(std::string_view deviceLabel, std::string_view serial, const BoardOwner &owner)
{
    std::string text(deviceLabel);
    if (!serial.empty()) {
        text += " (";
        text += serial;
        text += ')';
    }
    return text + " is in use by " + boardOwnerText(owner);
}

std::string BoardLock::fileName(std::string_view serial)
{
    std::string name = "glintwatch-board-";
    for (const char c : serial) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '_';
        if (plain) {
            name += c;
        } else {
            char escaped[4];
            // Three characters and the terminator fill the buffer exactly: '/' becomes %2F. '%'
            // itself becomes %25, so two different serials never get the same name.
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    return name + ".lock";
}
