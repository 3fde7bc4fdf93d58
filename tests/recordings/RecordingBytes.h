#pragma once

#include "capture/TokenTable.h"
#include "record/RecordingWriter.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>

// A small recording made in memory: a session of a board and its reads.
inline RecordingSession testSession(const std::string &tokenTable)
{
    RecordingSession session;
    session.programVersion = "1.0.0.39";
    session.startUtcNs = 1797391504'498500000; // 2026-12-16T...
    session.utcOffsetMinutes = 60;
    session.deviceName = "Vantorix";
    session.instance = 0;
    session.serial = "VT012345";
    session.maxData = 8;
    session.tokenTable = tokenTable;
    return session;
}

inline void writeRead(RecordingWriter &writer, RecordTimeUs time, std::string_view bytes)
{
    writer.writeRead(time, std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
}

inline std::span<const std::uint8_t> bytesOf(const std::string &file)
{
    return {reinterpret_cast<const std::uint8_t *>(file.data()), file.size()};
}

// A table of the user's that names 0xEF otherwise than the built-in one.
inline TokenTable acmeTable()
{
    TokenTableError error;
    const std::optional<TokenTable> table = TokenTable::parse(
        "format = 1\nname = \"Acme\"\nversion = \"2.1\"\n[tokens]\n0xEF = \"Acme firmware \"\n", "acme.toml", &error);
    if (!table)
        throw std::runtime_error(error.toString());
    return *table;
}
