// The session with a token table of the user's: what it decodes, and what it
// says once a board session when the table does not fit what arrives.
#include "FakeVantorix.h"
#include "FirmwareText.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <string>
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
