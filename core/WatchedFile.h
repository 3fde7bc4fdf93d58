#pragma once

#include "core/BackgroundLoad.h"
#include "display/FileWatch.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// A file of the program's own that is in use while it is watched (a token
// table, the highlight rules), the same for both faces: read when it is
// chosen, read again when it changes on disk, the last good reading kept in
// use when a new one is broken, and the broken one kept to say why. The
// faces say it in their own words.
//
// A reading after a change runs on a thread of its own (BackgroundLoad): the
// caller only looks at the file's status (FileWatch) and takes what is done,
// from a timer that is not the 10 ms poll, so that a large file or a slow
// disk never makes a tick late.
//
// Reading is what one reading of the file gives, with
//     using Path = ...;                            // how the file is named
//     static Reading read(const Path &path);       // reads it, on any thread
//     bool good() const;                           // whether it can be used
template <typename Reading>
class WatchedFile {
public:
    using Path = typename Reading::Path;

    // What choosing a file does when its reading is broken.
    enum class OnBroken {
        KeepPrevious, // the file watched before (or none) stays
        Watch,        // the new file is watched anyway, to be used once it is right
    };
    // What a look at the file brought.
    enum class Look {
        Nothing, // no change, or a reading still under way
        Good,    // a new good reading, in use from now on
        Broken,  // a new reading that cannot be used: broken() says why
    };

    // Reads path now, on the caller's thread (the start, a choice made), and
    // returns the reading. The file is watched from before the reading, so
    // that a change during it is seen. A good reading is in use from now on,
    // the file watched and a reading under way of the file before forgotten.
    const Reading &choose(Path path, OnBroken onBroken = OnBroken::KeepPrevious)
    {
        auto watch = std::make_unique<FileWatch>(watchName(path));
        m_chosen = Reading::read(path);
        if (m_chosen.good() || onBroken == OnBroken::Watch) {
            m_path = std::move(path);
            m_watch = std::move(watch);
            m_load.discard();
            if (m_chosen.good())
                m_inUse = m_chosen;
        }
        return m_chosen;
    }

    // No file any more: nothing watched, nothing in use, a reading under way
    // forgotten.
    void forget()
    {
        m_watch.reset();
        m_path = Path();
        m_inUse.reset();
        m_load.discard();
    }

    // Looks at the file: a change starts a reading off this thread; a reading
    // that is done is taken. A good one is in use from now on; a broken one
    // leaves the last good one in use.
    Look check()
    {
        if (m_watch && m_watch->changed())
            m_load.request([path = m_path] { return Reading::read(path); });
        std::optional<Reading> taken = m_load.take();
        if (!taken)
            return Look::Nothing;
        if (!taken->good()) {
            m_broken = std::move(*taken);
            return Look::Broken;
        }
        m_inUse = std::move(*taken);
        return Look::Good;
    }

    // What the file holds now is known to the caller (it has just written
    // it): its present status is the one to compare with, and a reading
    // from before is forgotten.
    void written()
    {
        if (m_watch)
            m_watch->changed();
        m_load.discard();
    }

    bool watching() const { return m_watch != nullptr; }
    const Path &path() const { return m_path; }
    // The last good reading, in use; none before the first.
    const std::optional<Reading> &inUse() const { return m_inUse; }
    // The last reading that check() found broken.
    const Reading &broken() const { return m_broken; }
    // Whether a changed file is being read again.
    bool reloading() const { return m_load.busy(); }

private:
    static const std::string &watchName(const std::string &path) { return path; }
    static std::string watchName(const std::filesystem::path &path) { return path.string(); }

    Path m_path;
    std::unique_ptr<FileWatch> m_watch;
    BackgroundLoad<Reading> m_load;
    std::optional<Reading> m_inUse;
    Reading m_chosen;
    Reading m_broken;
};
