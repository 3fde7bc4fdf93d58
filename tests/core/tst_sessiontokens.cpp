// The session with a token table of the user's: what it decodes, and what it
// says once a board session when the table does not fit what arrives.
#include "FakeVantorix.h"
#include "FirmwareText.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kTable[] = R"(format = 1
name = "Acme Sensor Firmware"
version = "2.1"

[firmware]
banner = '^Acme .* version '
fits = 'version 2\.1\.'

[tokens]
0x80 = "temp: "
0x81 = " ok"
)";

struct Heard final : SessionListener {
    void firmwareLine(std::string_view line) override { lines.emplace_back(line); }
    void programMessage(MessageKind kind, std::string_view text) override
    {
        if (kind == MessageKind::TokenTable)
            warnings.emplace_back(text);
    }
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
};

struct TokenSession : SessionFixture {
    TokenSession()
    {
        session.addListener(&heard);
        connect();
        session.toggleCapture();
    }
    ~TokenSession() { session.removeListener(&heard); }
    void read(const std::string &bytes)
    {
        fake.reads.push_back(bytes);
        session.tick();
    }
    Heard heard;
};

TokenTable acme()
{
    TokenTableError error;
    auto table = TokenTable::parse(kTable, "acme.toml", &error);
    EXPECT_TRUE(table) << error.toString();
    return *table;
}

} // namespace

TEST(SessionTokens, ALoadedTableDecodesAndSaysOnceWhenItDoesNotFit)
{
    TokenSession s;
    s.session.setTokenTable(acme());
    s.read("\x80" "21\x81\n");
    s.read("Acme Sensor Firmware, version 2.1.7\n");
    EXPECT_TRUE(s.heard.warnings.empty());

    // A token it does not define, twice; a banner of another version, twice.
    s.read("\x9C" "x\n\x9D\n");
    s.read("Acme Sensor Firmware, version 3.0.0\nAcme Sensor Firmware, version 3.0.1\n");
    EXPECT_EQ(s.heard.lines, (std::vector<std::string>{"temp: 21 ok", "Acme Sensor Firmware, version 2.1.7",
                                                       "\u27E8" "0x9C\u27E9x", "\u27E8" "0x9D\u27E9",
                                                       "Acme Sensor Firmware, version 3.0.0",
                                                       "Acme Sensor Firmware, version 3.0.1"}));
    ASSERT_EQ(s.heard.warnings.size(), 2u);
    EXPECT_NE(s.heard.warnings[0].find("0x9C"), std::string::npos) << s.heard.warnings[0];
    EXPECT_NE(s.heard.warnings[1].find("version 3.0.0"), std::string::npos) << s.heard.warnings[1];
    // The main debug area shows the firmware's lines and nothing of the warnings.
    std::string shown;
    for (const std::string &line : s.heard.lines)
        shown += line + "\r\n";
    EXPECT_EQ(s.session.debugWindow.text(), shown);

    // The board opened again is a session of its own: told once more.
    s.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"});
    s.session.toggleCapture();
    s.read("\x9E\n");
    EXPECT_EQ(s.heard.warnings.size(), 3u);
}

TEST(SessionTokens, TheBuiltInTableIsNotChecked)
{
    TokenSession s;
    s.read("\x9C\n");
    s.session.setTokenTable(acme());
    s.session.setTokenTable(TokenTable::builtin());
    s.read("\x9C\n");
    EXPECT_TRUE(s.heard.warnings.empty());
    EXPECT_EQ(s.heard.lines, (std::vector<std::string>{"(UnDefined Debug String Code) ", "(UnDefined Debug String Code) "}));
}

namespace {

TokenTable tableOf(const std::string &text)
{
    TokenTableError error;
    auto table = TokenTable::parse(text, "folder.toml", &error);
    EXPECT_TRUE(table) << error.toString();
    return *table;
}

// Three builds of a lab: two that name their firmware (one writes its banner
// with a token byte) and a default one for before any banner.
TokenTableFolder labFolder()
{
    return TokenTableFolder::of({
        tableOf(R"(format = 1
name = "Acme"
version = "2.1"
[firmware]
banner = 'Firmware, version \d'
fits = '^Acme Firmware, version 2\.1'
[tokens]
0xEF = "Acme Firmware, version "
0x80 = "acme: "
)"),
        tableOf(R"(format = 1
name = "Beta"
version = "1.0"
[firmware]
banner = 'Firmware, version \d'
fits = '^Beta Firmware, version 1\.'
[tokens]
0x80 = "beta: "
0x81 = " ready"
)"),
        tableOf(R"(format = 1
name = "Start"
version = "0"
default = true
[tokens]
0x80 = "start: "
)"),
    });
}

struct Choices final : SessionListener {
    void firmwareLine(std::string_view line) override { heard.emplace_back(line); }
    void programMessage(MessageKind kind, std::string_view text) override
    {
        if (kind == MessageKind::TokenTableChoice)
            heard.push_back("<" + std::string(text) + ">");
        if (kind == MessageKind::TokenTable)
            heard.push_back("!" + std::string(text));
    }
    std::vector<std::string> heard;
};

} // namespace

TEST(SessionTokens, AFolderPicksTheTableByTheBannerFromThatLineOn)
{
    TokenSession s;
    Choices choices;
    s.session.addListener(&choices);
    s.session.setTokenTables(labFolder());
    EXPECT_EQ(s.session.tokenTable().name(), "Start");

    // The banner of Acme is made of its token: Acme reads it, and decodes it
    // and what follows. Beta's banner and its tokens come in the same read,
    // none of them told as undefined in Acme.
    s.read("\x80" "1\n\xEF" "2.1.3\n\x80" "2\n");
    s.read("Beta Firmware, version 1.4\n\x80" "3\x81\n");
    // Another firmware's banner: the table stays, said once a board session.
    s.read("Gamma Firmware, version 9\n\x80" "4\nGamma Firmware, version 9\n");
    EXPECT_EQ(choices.heard,
              (std::vector<std::string>{
                  "start: 1",
                  "<decoding with Acme 2.1 for banner \"Acme Firmware, version 2.1.3\">",
                  "Acme Firmware, version 2.1.3",
                  "acme: 2",
                  "<decoding with Beta 1.0 for banner \"Beta Firmware, version 1.4\">",
                  "Beta Firmware, version 1.4",
                  "beta: 3 ready",
                  "!the firmware's banner \"Gamma Firmware, version 9\" fits none of the token tables tried ("
                      + labFolder().tables()[0].identity() + ", " + labFolder().tables()[1].identity()
                      + "): decoding stays with " + labFolder().tables()[1].identity(),
                  "Gamma Firmware, version 9",
                  "beta: 4",
                  "Gamma Firmware, version 9",
              }));
    // The same banner again changes nothing; a token Beta does not define is
    // told about Beta, the table in use.
    choices.heard.clear();
    s.read("Beta Firmware, version 1.4\n\x9C\n");
    ASSERT_EQ(choices.heard.size(), 3u);
    EXPECT_EQ(choices.heard[0], "Beta Firmware, version 1.4");
    EXPECT_NE(choices.heard[1].find("!token 0x9C is not defined in token table Beta"), std::string::npos)
        << choices.heard[1];

    // A single table leaves the folder behind.
    s.session.setTokenTable(acme());
    EXPECT_FALSE(s.session.decodesWithFolder());
    s.session.removeListener(&choices);
}

TEST(SessionTokens, AFolderDecodesAsASingleTableWhereNoBannerComes)
{
    // The same bytes through the decoder with and without a folder whose
    // tables all give the same texts: the same lines and the same main area,
    // across reads that split lines, lines cut at their bound, and token
    // bytes at every place.
    std::string stream;
    std::uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t r = (seed >> 16) % 100;
        stream += r < 8 ? '\n' : r < 30 ? static_cast<char>(0x80 + (seed >> 8) % 128) : static_cast<char>('a' + r % 26);
        if (i % 5000 == 4000)
            stream += std::string(3000, 'x'); // longer than a line may be
    }
    const auto run = [&](bool folder) {
        TokenSession s;
        if (folder)
            s.session.setTokenTables(TokenTableFolder::of({TokenTable::builtin()}));
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::min<std::size_t>(1 + (at * 7) % 128, stream.size() - at);
            s.read(stream.substr(at, size));
            at += size;
        }
        return std::make_pair(s.heard.lines, s.session.debugWindow.text());
    };
    const auto plain = run(false);
    const auto withFolder = run(true);
    EXPECT_GT(plain.first.size(), 1000u);
    EXPECT_EQ(withFolder.first, plain.first);
    EXPECT_EQ(withFolder.second, plain.second);
}
