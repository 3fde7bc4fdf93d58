#include "core/WatchOffer.h"

#include "core/ProgramFacts.h"
#include "core/Session.h"
#include "core/SessionRecording.h"
#include "record/RecordingWriter.h"

#include <algorithm>
#include <chrono>

#if !defined(_WIN32)
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr const char *kPrefix = "watch-";
constexpr const char *kSuffix = ".sock";

} // namespace

struct WatchOffer::Watcher {
    RecordingWriter writer;
    std::unique_ptr<SessionRecording> recording;
};

WatchOffer::WatchOffer(Session &session, Clock clock, LineTime start)
    : m_session(session), m_clock(std::move(clock)), m_start(start)
{
}

WatchOffer::~WatchOffer()
{
    close();
}

bool WatchOffer::isOpen() const
{
    return m_listen >= 0;
}

std::size_t WatchOffer::watchers() const
{
    return m_watchers.size();
}

#if defined(_WIN32)

std::optional<std::string> WatchOffer::socketPath(const std::string &, std::string *why)
{
    if (why != nullptr)
        *why = "watching another program's board is not built for Windows yet";
    return std::nullopt;
}

std::vector<std::string> WatchOffer::offeredSerials()
{
    return {};
}

bool WatchOffer::open(const std::string &serial, std::string *why)
{
    return socketPath(serial, why).has_value();
}

int WatchOffer::connectTo(const std::string &serial, std::string *why)
{
    socketPath(serial, why);
    return -1;
}

void WatchOffer::poll(const std::function<void(const std::string &)> &) {}

void WatchOffer::close() {}

#else

namespace {

// $XDG_RUNTIME_DIR/glintwatch, made 0700 when missing; nullopt when there is
// no runtime folder, or the folder is not this user's alone.
std::optional<std::string> folder(bool make, std::string *why)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') {
        if (why != nullptr)
            *why = "XDG_RUNTIME_DIR is not set";
        return std::nullopt;
    }
    const std::string dir = std::string(runtime) + "/glintwatch";
    if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why != nullptr)
            *why = dir + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (why != nullptr)
            *why = dir + " is not a folder of this user's";
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        if (why != nullptr)
            *why = dir + " can be entered by others";
        return std::nullopt;
    }
    return dir;
}

} // namespace

int WatchOffer::connectTo(const std::string &serial, std::string *why)
{
    const auto path = socketPath(serial, why);
    if (!path)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path) {
        if (why != nullptr)
            *why = *path + ": the name is too long";
        return -1;
    }
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (why != nullptr)
            *why = errno == ENOENT || errno == ECONNREFUSED ? "no program of yours offers it"
                                                             : *path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> WatchOffer::socketPath(const std::string &serial, std::string *why)
{
    const auto dir = folder(false, why);
    if (!dir)
        return std::nullopt;
    std::string name;
    for (const char c : serial)
        name += (c == '/' || c == '\0') ? '_' : c;
    return *dir + "/" + kPrefix + name + kSuffix;
}

std::vector<std::string> WatchOffer::offeredSerials()
{
    std::vector<std::string> serials;
    const auto dir = folder(false, nullptr);
    if (!dir)
        return serials;
    DIR *d = ::opendir(dir->c_str());
    if (d == nullptr)
        return serials;
    const std::string prefix = kPrefix;
    const std::string suffix = kSuffix;
    while (const dirent *entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            serials.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    ::closedir(d);
    std::sort(serials.begin(), serials.end());
    return serials;
}

bool WatchOffer::open(const std::string &serial, std::string *why)
{
    close();
    if (!folder(true, why))
        return false;
    const auto path = socketPath(serial, why);
    if (!path)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path) {
        if (why != nullptr)
            *why = *path + ": the name is too long for a socket";
        return false;
    }
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why != nullptr)
            *why = std::strerror(errno);
        return false;
    }
    // This program holds the board's lock: a socket of the name is one that
    // an owner before it left behind.
    ::unlink(path->c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        if (why != nullptr)
            *why = *path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_listen = fd;
    m_path = *path;
    return true;
}

void WatchOffer::poll(const std::function<void(const std::string &)> &said)
{
    if (m_listen < 0)
        return;
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            said("refused a watcher of another user (uid " + std::to_string(peer.uid) + ")");
            ::close(fd);
            continue;
        }
        auto watcher = std::make_unique<Watcher>();
        watcher->writer.openDescriptor(fd, "a watcher");
        watcher->recording = std::make_unique<SessionRecording>(m_session, watcher->writer, m_clock);
        watcher->recording->begin(m_start, programVersion());
        // From now: capture as it is, so that the watcher follows it as
        // the owner does.
        if (m_session.captureOn()) {
            const auto since = m_clock().sinceStart - m_start.sinceStart;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
            watcher->writer.writeEvent(
                {static_cast<RecordTimeUs>(std::max<long long>(us, 0)), RecordEvent::CaptureOn, m_session.maxData(), {}});
        }
        m_watchers.push_back(std::move(watcher));
        m_nextHandOver = {};
    }
    // What waits goes out, a few times a second: each hand-over wakes the
    // watcher's writing thread, which costs the owner more than the bytes.
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextHandOver)
        return;
    m_nextHandOver = now + kHandOverInterval;
    // A watcher that went away is let go.
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (!(*it)->writer.flush() && (*it)->writer.failed()) {
            (*it)->recording.reset();
            it = m_watchers.erase(it);
        } else {
            ++it;
        }
    }
}

void WatchOffer::close()
{
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_path.c_str());
        m_listen = -1;
    }
    for (auto &watcher : m_watchers) {
        watcher->recording.reset();
        watcher->writer.close();
    }
    m_watchers.clear();
}

#endif
