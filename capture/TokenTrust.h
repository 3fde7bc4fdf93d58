#pragma once

#include "capture/TokenTable.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A warning that the decoded text may not be what the firmware meant.
struct TokenTrustWarning {
    enum class Kind {
        // A firmware banner arrived that the table's fits pattern does not take.
        BannerMismatch,
        // A token byte arrived that the table does not define.
        UndefinedToken,
    };
    Kind kind;
    // For a person: what arrived, which table and what it means.
    std::string text;
};

// Tells, once per kind and session, that the output is decoded with a table
// that does not fit: a banner of another firmware than the table names, or
// a token the table does not define. Fed the bytes of each read and each
// complete firmware line; both are cheap enough for the decode path: a read
// costs a look at each byte, a line costs one pattern search only while the
// table names its firmware and no mismatch has been told.
class TokenTrust {
public:
    explicit TokenTrust(TokenTable table) : m_table(std::move(table)) {}

    // The bytes of one read, as the decoder is given them (count clamped by
    // the caller as the decoder clamps it).
    std::optional<TokenTrustWarning> bytes(const std::uint8_t *data, std::size_t count);
    std::optional<TokenTrustWarning> token(std::uint8_t byte) { return bytes(&byte, 1); }
    // One complete firmware line, without its line end.
    std::optional<TokenTrustWarning> line(std::string_view line);

    // A new session (a board opened again, the table replaced): every kind
    // may be told once more, and nothing is counted as seen.
    void reset();

    const TokenTable &table() const { return m_table; }
    // A line quoted in a message: safe for a terminal and not too long.
    static std::string quoted(std::string_view line);
    // The token bytes that arrived undefined this session; index 0 is 0x80.
    const std::bitset<TokenTable::kTokenCount> &undefinedSeen() const { return m_undefinedSeen; }

    // What has been seen and told this session, to go on from later.
    struct Seen {
        std::bitset<TokenTable::kTokenCount> undefinedSeen;
        bool toldUndefined = false;
        bool toldBanner = false;
    };
    Seen seen() const { return {m_undefinedSeen, m_toldUndefined, m_toldBanner}; }
    void restore(const Seen &seen)
    {
        m_undefinedSeen = seen.undefinedSeen;
        m_toldUndefined = seen.toldUndefined;
        m_toldBanner = seen.toldBanner;
    }

private:
    TokenTable m_table;
    std::bitset<TokenTable::kTokenCount> m_undefinedSeen;
    bool m_toldUndefined = false;
    bool m_toldBanner = false;
};
