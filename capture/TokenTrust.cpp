/*
 * Decides when to warn that a token table does not suit the incoming data. bytes() looks for
 * tokens the table leaves undefined, line() for banners its fits pattern refuses; each has its own
 * told flag, so one kind does not silence the other. The flags and the seen set last until reset()
 * or restore().
 */
#include "capture/TokenTrust.h"

#include "display/ControlPictures.h"

#include <cstdio>

std::string TokenTrust::quoted(std::string_view text)
{
    constexpr std::size_t kMaxQuoted = 120;
    bool cut = false;
    if (text.size() > kMaxQuoted) {
        // text[end] is the first byte dropped. If a three-byte character fills 119 to 121,
        // text[120] is a continuation byte, so end steps back to 119 and the whole character goes.
        std::size_t end = kMaxQuoted;
        // Not in the middle of a UTF-8 character.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text = text.substr(0, end);
        cut = true;
    }
    return "\"" + controlPictures(text) + (cut ? "\u2026\"" : "\"");
}

std::optional<TokenTrustWarning> TokenTrust::bytes(const std::uint8_t *data, std::size_t count)
{
    if (data == nullptr)
        return std::nullopt;
    const std::bitset<TokenTable::kTokenCount> &defined = m_table.definedSet();
    std::optional<std::uint8_t> first;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        if (b < TokenTable::kFirstToken)
            continue;
        const std::size_t index = b - TokenTable::kFirstToken;
        if (defined[index] || m_undefinedSeen[index])
            continue;
        // Recorded even after the warning has been given, so undefinedSeen() stays complete for
        // the session.
        m_undefinedSeen.set(index);
        if (!first)
            first = b;
    }
    // Several new undefined tokens in one read give one warning, which names the first.
    if (!first || m_toldUndefined)
        return std::nullopt;
    m_toldUndefined = true;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", *first);
    return TokenTrustWarning{TokenTrustWarning::Kind::UndefinedToken,
                             std::string("token ") + byte + " is not defined in token table " + m_table.identity()
                                 + ": it shows as " + quoted(m_table.text(*first))
                                 + "; this table may not be the firmware's (other undefined tokens are not told)"};
}

std::optional<TokenTrustWarning> TokenTrust::line(std::string_view line)
{
    if (m_toldBanner || !m_table.namesFirmware() || !m_table.isBanner(line) || m_table.bannerFits(line))
        return std::nullopt;
    m_toldBanner = true;
    return TokenTrustWarning{TokenTrustWarning::Kind::BannerMismatch,
                             "the firmware's banner " + quoted(line) + " does not fit token table "
                                 + m_table.identity() + ": token texts may be wrong for this firmware"};
}

void TokenTrust::reset()
{
    m_undefinedSeen.reset();
    m_toldUndefined = false;
    m_toldBanner = false;
}
