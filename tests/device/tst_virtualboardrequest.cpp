#include "device/VantorixBinding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// The default search in an installed layout and in a build tree: the virtual
// board in the installed private folder is found only when asked for, the
// build tree's is found as always, and a library on the loader's path wins
// even when the virtual board is asked for.

namespace fs = std::filesystem;

namespace {

const std::string kLibrary = "libVantorix.so";

// A program folder and its library folders in a fresh temporary root, each
// library a copy of the complete stand-in under the maker's file name.
class Layout {
public:
    explicit Layout(const std::vector<std::string> &libraryDirs)
    {
        std::string pattern = (fs::temp_directory_path() / "glintwatch-layout-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        fs::create_directories(m_root / "bin");
        for (const std::string &dir : libraryDirs) {
            fs::create_directories(m_root / dir);
            fs::copy_file(fs::path(TEST_LIBRARY_DIR) / "libVantorixFull.so", m_root / dir / kLibrary);
        }
    }
    ~Layout()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;

    std::string programDir() const { return (m_root / "bin").string(); }
    std::string path(const std::string &dir) const { return (m_root / dir / kLibrary).string(); }

private:
    fs::path m_root;
};

// Whether the system loader finds a libVantorix.so by itself here: then the
// layouts' libraries would never be reached.
bool loaderFindsLibrary()
{
    return dlopen(kLibrary.c_str(), RTLD_LAZY) != nullptr;
}

struct Outcome {
    std::uint16_t present = 0;
    std::string libraryPath;
    std::vector<std::string> lines;
};

Outcome detectWith(VantorixBinding &binding)
{
    Outcome outcome;
    binding.setErrorSink([&outcome](const std::string &line) { outcome.lines.push_back(line); });
    outcome.present = binding.DetectDevice(1);
    outcome.present = binding.DetectDevice(1); // a second call reports nothing new
    outcome.libraryPath = binding.libraryPath();
    return outcome;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string kHintAsked = "; put the maker's libVantorix.so on the loader's path (LD_LIBRARY_PATH)";
const std::string kHintNotAsked = kHintAsked + " or set GLINTWATCH_VIRTUAL_BOARD=1 for the virtual board";

} // namespace

TEST(VirtualBoardRequest, WhichValuesAsk)
{
    const struct {
        const char *value;
        bool asks;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
    for (const auto &c : cases)
        EXPECT_EQ(VantorixBinding::virtualBoardRequested(c.value), c.asks) << (c.value ? c.value : "(unset)");
}

TEST(VirtualBoardRequest, ReadFromTheEnvironment)
{
    const std::string privateDir = VantorixBinding::programDir() + "/../lib/glintwatch";
    const auto hasPrivateDir = [&privateDir] {
        const std::vector<std::string> dirs = VantorixBinding::defaultOwnDirs();
        return std::find(dirs.begin(), dirs.end(), privateDir) != dirs.end();
    };
    ASSERT_EQ(setenv(VantorixBinding::kVirtualBoardVariable, "1", 1), 0);
    EXPECT_TRUE(hasPrivateDir());
    ASSERT_EQ(setenv(VantorixBinding::kVirtualBoardVariable, "0", 1), 0);
    EXPECT_FALSE(hasPrivateDir());
    ASSERT_EQ(unsetenv(VantorixBinding::kVirtualBoardVariable), 0);
    EXPECT_FALSE(hasPrivateDir());
}

TEST(VirtualBoardRequest, Layouts)
{
    if (loaderFindsLibrary())
        GTEST_SKIP() << "the system loader finds a libVantorix.so by itself";

    const struct {
        const char *what;
        std::vector<std::string> libraryDirs;
        bool asked;
        const char *foundIn; // nullptr: not found
    } cases[] = {
        {"installed, not asked", {"lib/glintwatch"}, false, nullptr},
        {"installed, asked", {"lib/glintwatch"}, true, "lib/glintwatch"},
        {"build tree, not asked", {"lib"}, false, "lib"},
        {"build tree, asked", {"lib"}, true, "lib"},
        {"beside the program, not asked", {"bin"}, false, "bin"},
        {"nothing installed, asked", {}, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Layout layout(c.libraryDirs);
        VantorixBinding binding(VantorixBinding::DefaultSearch{layout.programDir(), c.asked});
        const Outcome outcome = detectWith(binding);
        if (c.foundIn != nullptr) {
            EXPECT_EQ(outcome.present, 1);
            EXPECT_EQ(outcome.libraryPath, layout.path(c.foundIn));
            EXPECT_TRUE(outcome.lines.empty());
            continue;
        }
        EXPECT_EQ(outcome.present, 0);
        EXPECT_TRUE(outcome.libraryPath.empty());
        ASSERT_EQ(outcome.lines.size(), 1u);
        const std::string &line = outcome.lines[0];
        // One line: every place looked in, then how to point Glintwatch at the maker's library.
        EXPECT_EQ(line.rfind("Cannot load the device library libVantorix.so: libVantorix.so: ", 0), 0u) << line;
        EXPECT_TRUE(contains(line, layout.path("lib") + ": ")) << line;
        EXPECT_TRUE(contains(line, layout.path("bin") + ": ")) << line;
        EXPECT_EQ(contains(line, layout.path("lib/glintwatch")), c.asked) << line;
        EXPECT_TRUE(endsWith(line, c.asked ? kHintAsked : kHintNotAsked)) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

// Run by its own ctest entry with LD_LIBRARY_PATH naming TEST_LOADER_DIR,
// which holds a stand-in libVantorix.so.
TEST(LoaderPath, ComesBeforeTheVirtualBoard)
{
    const char *path = std::getenv("LD_LIBRARY_PATH");
    if (path == nullptr || !contains(std::string(":") + path + ":", std::string(":") + TEST_LOADER_DIR + ":"))
        GTEST_SKIP() << "needs LD_LIBRARY_PATH=" << TEST_LOADER_DIR << ", as its ctest entry sets it";

    const Layout layout({"lib/glintwatch"});
    VantorixBinding binding(VantorixBinding::DefaultSearch{layout.programDir(), true});
    const Outcome outcome = detectWith(binding);
    EXPECT_EQ(outcome.present, 1);
    EXPECT_EQ(outcome.libraryPath, std::string(TEST_LOADER_DIR) + "/" + kLibrary);
    EXPECT_TRUE(outcome.lines.empty());
}
