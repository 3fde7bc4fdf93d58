/*
 * Takes one file through creation, rewriting, replacement, removal and return, and checks that
 * FileWatch reports each change a single time. The watch starts before the file exists, so its
 * first look has nothing to report. The steps share the file and must keep their order, since
 * several rely on the size and time the step before left.
 */
#include "display/FileWatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void write(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

// Each way an editor or a developer changes a token table is seen once; a
// look with nothing new in between sees nothing.
TEST(FileWatch, SeesEachChangeOnce)
{
    const fs::path dir = fs::path(::testing::TempDir()) / "tst_filewatch";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "table.toml";

    FileWatch watch(file.string());
    EXPECT_FALSE(watch.exists());
    EXPECT_FALSE(watch.changed());

    struct Step {
        const char *label;
        void (*change)(const fs::path &file);
        bool exists;
    };
    const Step steps[] = {
        {"created", [](const fs::path &f) { write(f, "format = 1\n"); }, true},
        {"written longer", [](const fs::path &f) { write(f, "format = 1\nname = \"T\"\n"); }, true},
        {"the same size, another time",
         [](const fs::path &f) {
             write(f, "format = 1\nname = \"U\"\n");
             // The new text is as long as the old one, so the time is moved on by three seconds to
             // differ clearly even where file times are coarse.
             fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(3));
         },
         true},
        {"replaced by a rename, same size and time",
         [](const fs::path &f) {
             const fs::path other = f.parent_path() / "table.toml.new";
             write(other, "format = 1\nname = \"V\"\n");
             // Size and time now both match the old file; a watch that compared nothing else would
             // miss the rename.
             fs::last_write_time(other, fs::last_write_time(f));
             fs::rename(other, f);
         },
         true},
        {"removed", [](const fs::path &f) { fs::remove(f); }, false},
        {"back", [](const fs::path &f) { write(f, "format = 1\n"); }, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.label);
        step.change(file);
        EXPECT_TRUE(watch.changed());
        EXPECT_EQ(watch.exists(), step.exists);
        EXPECT_FALSE(watch.changed());
    }
    fs::remove_all(dir);
}
