#include "device/VantorixBinding.h"
#include "device/LibraryLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The run-time binding against small stand-in libraries: where it looks,
// what it answers when a library or a function is missing, and how it keeps
// a library's oversized counts within the caller's room.

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Has to be an absolute folder, because the binding refuses relative ones.
const std::string kLibs = TEST_LIBRARY_DIR;

// The parameter order fits EXPECT_PRED2, which prints both strings when the check fails.
bool contains(const std::string &text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// The binding keeps a callback that points at this object, so a Sink must not be moved, and must
// still exist at the last call that may report a line.
struct Sink {
    Strings lines;
    void attach(VantorixBinding &binding)
    {
        binding.setErrorSink([this](const std::string &line) { lines.push_back(line); });
    }
};

// Every call once; returns the results as text for comparison.
std::string callAll(VantorixBinding &binding)
{
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    // With a library that has GetDeviceInfo this name yields a count of 7. It is a writable array
    // because an open may rewrite its name buffer.
    char name[] = "7";
    std::array<std::uint8_t, 1025> buffer{};
    const int count = binding.GetDeviceInfo(name, records.data());
    const int handle = binding.OpenDeviceInstance(name, 0);
    const int closed = binding.CloseDeviceInstance(5);
    const int present = binding.DetectDevice(5);
    const int read = binding.ReadDebugBuffer(buffer.data(), 5, 128);
    // Returns nothing, so it leaves no trace in the text; a failure here shows only in the sink.
    binding.SetProperty(5, 10, 0x88);
    // Callers are promised just a negative number for a failed read, so every negative value is
    // folded into -1 to keep the text comparable.
    return std::to_string(count) + ' ' + std::to_string(handle) + ' ' + std::to_string(closed) + ' '
        + std::to_string(present) + ' ' + std::to_string(read < 0 ? -1 : read);
}

// The running program's folder as the kernel names it, read here without the
// binding's help.
std::string ownFolder()
{
    std::array<char, 4096> path{};
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    const std::string exe(path.data(), static_cast<std::size_t>(n));
    // For "/a/b/prog" this gives "/a/b", without a trailing slash.
    return exe.substr(0, exe.rfind('/'));
}

// A fresh folder that is removed again with everything in it.
class TemporaryDir {
public:
    TemporaryDir()
    {
        // mkdtemp replaces the six X characters in place, so the string holds the real folder name
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "tst_vantorixbinding-XXXXXX").string();
        // GoogleTest's fatal assertions cannot be used in a constructor, so a failure leaves
        // m_path empty and the test has to ask isValid().
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TemporaryDir()
    {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TemporaryDir(const TemporaryDir &) = delete;
    TemporaryDir &operator=(const TemporaryDir &) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

TEST(VantorixBinding, DefaultSearch)
{
    EXPECT_EQ(VantorixBinding::defaultLibraryName(), "libVantorix.so");
    const std::string dir = ownFolder();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(fs::path(dir).is_absolute()) << dir;
    // The folder the build put this program in, symbolic links or not.
    EXPECT_TRUE(fs::equivalent(dir, TEST_PROGRAM_DIR)) << dir;
    EXPECT_EQ(VantorixBinding::programDir(), dir);
    // The comparison is textual, so "/../lib" must stay unresolved and come before the program's
    // own folder. It also needs an environment that does not ask for the virtual board, since that
    // adds a folder to the list.
    EXPECT_EQ(VantorixBinding::defaultOwnDirs(), (Strings{dir + "/../lib", dir}));
}

// Construction alone must not load anything; the path is filled in by the first device call.
TEST(VantorixBinding, BoundAtFirstCall)
{
    VantorixBinding binding("libVantorixFull.so", {kLibs});
    EXPECT_TRUE(binding.libraryPath().empty());
    EXPECT_EQ(binding.DetectDevice(1), std::uint16_t(1));
    EXPECT_EQ(binding.libraryPath(), kLibs + "/libVantorixFull.so");
}

TEST(VantorixBinding, MissingLibrary)
{
    VantorixBinding binding("libVantorixAbsent.so", {kLibs});
    Sink sink;
    sink.attach(binding);
    // Three rounds of six calls make 18 failures, yet the sink may receive one line only. The -1
    // in second place is the failed open, the same value DeviceHandle holds when it has no handle.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(callAll(binding), "0 -1 0 0 -1");
    ASSERT_EQ(sink.lines.size(), 1u);
    // The line names the library and every place it was looked for.
    EXPECT_PRED2(contains, sink.lines[0], "libVantorixAbsent.so");
    EXPECT_PRED2(contains, sink.lines[0], kLibs + "/libVantorixAbsent.so");
    EXPECT_TRUE(binding.libraryPath().empty());
}

TEST(VantorixBinding, MissingLibraryWithoutSink)
{
    // With no folders of its own to try, the binding has only the system loader's search left.
    VantorixBinding binding("libVantorixAbsent.so", {});
    ::testing::internal::CaptureStderr();
    const std::uint16_t first = binding.DetectDevice(1);
    const std::uint16_t second = binding.DetectDevice(1);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, std::uint16_t(0));
    EXPECT_EQ(second, std::uint16_t(0));
    // One line on stderr that names the library.
    EXPECT_PRED2(contains, printed, "libVantorixAbsent.so");
    EXPECT_EQ(std::count(printed.cbegin(), printed.cend(), '\n'), 1) << printed;
}

TEST(VantorixBinding, MissingFunction)
{
    // The first folder does not exist; the search must pass over it to the next without reporting
    // it.
    VantorixBinding binding("libVantorixPartial.so", {"/nonexistent", kLibs});
    Sink sink;
    sink.attach(binding);
    std::array<std::uint8_t, 1025> buffer{};
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(binding.ReadDebugBuffer(buffer.data(), 5, 128), 0);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_PRED2(contains, sink.lines[0], "VTRX_ReadDebugBuffer");
    EXPECT_PRED2(contains, sink.lines[0], "libVantorixPartial.so");

    // A missing function is reported once for each function, not once for each library, so this
    // adds exactly one line to the earlier one.
    for (int i = 0; i < 3; ++i)
        binding.SetProperty(5, 10, 0x88);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_PRED2(contains, sink.lines[1], "VTRX_SetProperty");

    // The functions that are there work, and say nothing.
    EXPECT_EQ(callAll(binding), "7 1000 1 1 -1");
    // callAll used both missing functions again, and neither was reported a second time.
    EXPECT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(binding.libraryPath(), kLibs + "/libVantorixPartial.so");
}

TEST(VantorixBinding, NeverTheCurrentDirectory)
{
    struct Case {
        const char *label;
        std::string name;
        Strings dirs;
        bool loads;
    };
    const std::string here = "libVantorixHere.so";
    const Case cases[] = {
        {"bare name", here, {}, false},
        {"dot-slash name", "./" + here, {}, false},
        {"relative folder name", "sub/" + here, {}, false},
        {"dot folder", here, {"."}, false},
        {"empty folder", here, {""}, false},
        {"relative folder", here, {"sub"}, false},
        // The same file is found through an absolute folder (loaded last: a
        // loaded library would answer to its name from then on).
        {"absolute folder", here, {"<cwd>"}, true},
    };
    // Taken by value because the "<cwd>" placeholder is replaced below with a folder that exists
    // only during this round.
    for (Case c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDir cwd;
        ASSERT_TRUE(cwd.isValid());
        ASSERT_TRUE(fs::create_directory(cwd.path() + "/sub"));
        // A copy lies both in the folder and in its "sub", so every relative form in the table
        // would reach a real file. A failed load therefore shows a refusal, not an absent file.
        for (const char *copy : {"/libVantorixHere.so", "/sub/libVantorixHere.so"})
            ASSERT_TRUE(fs::copy_file(kLibs + "/libVantorixFull.so", cwd.path() + copy));
        std::replace(c.dirs.begin(), c.dirs.end(), std::string("<cwd>"), cwd.path());

        // No fatal assertion may stand between here and the restoring call, or an early return
        // would leave the process in a folder about to be deleted.
        const fs::path previous = fs::current_path();
        fs::current_path(cwd.path());
        VantorixBinding binding(c.name, c.dirs);
        Sink sink;
        sink.attach(binding);
        const std::uint16_t present = binding.DetectDevice(1);
        fs::current_path(previous);

        EXPECT_EQ(present, std::uint16_t(c.loads ? 1 : 0));
        EXPECT_EQ(sink.lines.size(), c.loads ? 0u : 1u);
        EXPECT_EQ(binding.libraryPath(), c.loads ? cwd.path() + "/libVantorixHere.so" : std::string());
    }
}

// The loader's path as the search takes it: a bare name goes to the system
// loader only when no entry is empty or relative; otherwise the absolute
// entries and then the system's folders are tried one by one.
TEST(VantorixBinding, LoaderPathEntriesThatAreNotAbsolute)
{
    const Strings system{"/sys/lib"};
    // When bareName is true, dirs stays empty because the system loader does the whole search. For
    // ".:lib;/c:." both ':' and ';' separate entries: "." and "lib" are skipped, "/c" is kept, and
    // the second "." is not listed again, which leaves "/c" and then "/sys/lib". $ORIGIN becomes
    // the program folder, while an entry with $LIB is skipped even though it starts with a slash.
    const struct {
        const char *value;
        bool bareName;
        Strings dirs;
        Strings skipped;
    } cases[] = {
        {nullptr, true, {}, {}},
        {"", true, {}, {}},
        {"/a:/b", true, {}, {}},
        {"/a::/b", false, {"/a", "/b", "/sys/lib"}, {""}},
        {"/opt/maker/lib:", false, {"/opt/maker/lib", "/sys/lib"}, {""}},
        {".:lib;/c:.", false, {"/c", "/sys/lib"}, {".", "lib"}},
        {"$ORIGIN/../lib:x", false, {"/prog/../lib", "/sys/lib"}, {"x"}},
        {"/a/$LIB", false, {"/sys/lib"}, {"/a/$LIB"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        const libraryloader::SystemSearch search = libraryloader::systemSearch(c.value, "/prog", system);
        EXPECT_EQ(search.bareName, c.bareName);
        EXPECT_EQ(search.dirs, c.dirs);
        EXPECT_EQ(search.skipped, c.skipped);
    }
}

// With such an entry, the library in the current directory is not loaded,
// and one line names the entries; an absolute entry after them still counts.
TEST(VantorixBinding, RelativeLoaderPathEntryIsSkipped)
{
    TemporaryDir cwd;
    ASSERT_TRUE(cwd.isValid());
    ASSERT_TRUE(fs::copy_file(kLibs + "/libVantorixFull.so", cwd.path() + "/libVantorixHere.so"));
    const char *saved = std::getenv("LD_LIBRARY_PATH");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string savedValue = saved != nullptr ? saved : "";
    const fs::path previous = fs::current_path();
    fs::current_path(cwd.path());
    struct Result {
        std::uint16_t present;
        std::vector<std::string> lines;
        std::string path;
    };
    const auto tryWith = [&](const std::string &value) {
        setenv("LD_LIBRARY_PATH", value.c_str(), 1);
        VantorixBinding binding("libVantorixHere.so", {});
        Sink sink;
        sink.attach(binding);
        // Braced initialisers are evaluated from left to right, so DetectDevice loads the library
        // before libraryPath() is read. In the other order the path would be empty.
        Result r{binding.DetectDevice(1), {}, binding.libraryPath()};
        r.lines = sink.lines;
        return r;
    };
    // ".:" holds two entries, "." and the empty one after the colon. This try comes first because
    // a library loaded by the second would then answer to its bare name.
    const Result skipped = tryWith(".:");
    const Result found = tryWith("::" + cwd.path());
    fs::current_path(previous);
    // An unset variable and an empty one are different states, so each is restored as it was.
    if (saved != nullptr)
        setenv("LD_LIBRARY_PATH", savedValue.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");

    EXPECT_EQ(skipped.present, 0u);
    ASSERT_EQ(skipped.lines.size(), 2u);
    EXPECT_EQ(skipped.lines[0], "LD_LIBRARY_PATH: not searched for the device library: \".\", an empty entry "
                                "(the current directory or a relative folder)");
    EXPECT_EQ(skipped.lines[1].rfind("Cannot load the device library libVantorixHere.so: not in ", 0), 0u) << skipped.lines[1];
    EXPECT_EQ(found.present, 1u);
    EXPECT_EQ(found.path, cwd.path() + "/libVantorixHere.so");
    // The load succeeded, but the empty entries before the folder are still reported.
    ASSERT_EQ(found.lines.size(), 1u);
}

TEST(VantorixBinding, LoaderPathComesFirst)
{
    // Both folders hold a libVantorixPick.so; only the second lacks functions.
    const char *path = std::getenv("LD_LIBRARY_PATH");
    const std::string wanted = kLibs + "/first";
    bool listed = false;
    for (std::string_view rest = path != nullptr ? path : ""; !listed && !rest.empty();) {
        const std::size_t colon = rest.find(':');
        listed = rest.substr(0, colon) == wanted;
        // Without the npos case, colon + 1 would wrap to 0 and the last entry would be examined
        // for ever.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // The system loader reads the variable when the program starts, so setting it from inside the
    // test would come too late.
    if (!listed)
        GTEST_SKIP() << "needs LD_LIBRARY_PATH=<libs>/first, as ctest sets it";

    VantorixBinding binding("libVantorixPick.so", {kLibs + "/second"});
    Sink sink;
    sink.attach(binding);
    std::array<std::uint8_t, 1025> buffer{};
    // Only the library in "first" has this function, so a result of 3 already shows which one was
    // loaded.
    EXPECT_EQ(binding.ReadDebugBuffer(buffer.data(), 3, 128), 3);
    EXPECT_EQ(binding.libraryPath(), kLibs + "/first/libVantorixPick.so");
    EXPECT_TRUE(sink.lines.empty());
}

TEST(VantorixBinding, DeviceCountLimited)
{
    for (int reported : {0, 1, 127, 128, 129, 200, 255}) {
        SCOPED_TRACE(std::to_string(reported) + " devices");
        VantorixBinding binding("libVantorixFull.so", {kLibs});
        // For example 127 stays 127, while 129, 200 and 255 all become 128.
        const int expected = std::min(reported, kMaxDeviceRecords);
        // The caller's 128 records, then two guard records that must stay untouched.
        std::array<DeviceInfo, kMaxDeviceRecords + 2> records{};
        // Valid instance numbers here run from 0 to 127, so 0xEE (238) cannot be mistaken for a
        // written record.
        for (DeviceInfo &record : records)
            record.bInstance = 0xEE;
        const std::string name = std::to_string(reported);
        EXPECT_EQ(int(binding.GetDeviceInfo(name.c_str(), records.data())), expected);
        for (int i = 0; i < expected; ++i)
            ASSERT_EQ(int(records[static_cast<std::size_t>(i)].bInstance), i) << "record " << i;
        EXPECT_EQ(records[kMaxDeviceRecords].bInstance, std::uint8_t(0xEE));
        EXPECT_EQ(records[kMaxDeviceRecords + 1].bInstance, std::uint8_t(0xEE));
        if (expected > 0) {
            // Nine serial bytes and no terminator: read within the record.
            EXPECT_EQ(serialIdBytes(records[0]), "SERIAL-90");
        }
    }
}

TEST(VantorixBinding, ReadCountLimited)
{
    struct Case {
        const char *label;
        int reported;
        int maxCount;
        int expected;
    };
    const Case cases[] = {
        {"none", 0, 128, 0},
        {"some", 5, 128, 5},
        {"all asked", 128, 128, 128},
        {"one more than asked", 129, 128, 128},
        {"far more than asked", 100000, 128, 128},
        {"smaller maximum", 10, 8, 8},
        {"error", -7, 128, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        VantorixBinding binding("libVantorixFull.so", {kLibs});
        std::array<std::uint8_t, 1025> buffer{};
        // The reported count travels in the handle argument. 100000 with a maximum of 128 must
        // give 128, and 10 with a maximum of 8 must give 8, but -7 has to pass unchanged so that
        // an error stays distinct from an empty read.
        EXPECT_EQ(binding.ReadDebugBuffer(buffer.data(), c.reported, c.maxCount), c.expected);
    }
}

} // namespace
