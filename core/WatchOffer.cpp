#include "core/WatchOffer.h"

#include "core/ProgramFacts.h"
#include "core/Session.h"
#include "core/SessionRecording.h"
#include "record/RecordingWriter.h"

#include <algorithm>
#include <chrono>

#if defined(_WIN32)
#include "core/WindowsErrorText.h"
#include "device/Utf16.h"

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#else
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

std::size_t WatchOffer::watchers() const
{
    return m_watchers.size();
}

void WatchOffer::welcome(std::unique_ptr<Watcher> watcher)
{
    watcher->recording = std::make_unique<SessionRecording>(m_session, watcher->writer, m_clock);
    watcher->recording->begin(m_start, programVersion());
    // From now: capture as it is, so that the watcher follows it as the
    // owner does.
    if (m_session.captureOn()) {
        const auto since = m_clock().sinceStart - m_start.sinceStart;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
        watcher->writer.writeEvent(
            {static_cast<RecordTimeUs>(std::max<long long>(us, 0)), RecordEvent::CaptureOn, m_session.maxData(), {}});
    }
    m_watchers.push_back(std::move(watcher));
    m_nextHandOver = {};
}

void WatchOffer::handOver()
{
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

void WatchOffer::closeWatchers()
{
    for (auto &watcher : m_watchers) {
        watcher->recording.reset();
        watcher->writer.close();
    }
    m_watchers.clear();
}

#if defined(_WIN32)

namespace {

constexpr const wchar_t *kPipeRoot = L"\\\\.\\pipe\\";
constexpr const char *kPipePrefix = "glintwatch-watch-";
// The size of the pipe's buffer towards a watcher: a few hand-overs while
// the watcher is busy; past it, the watcher's queue takes what waits.
constexpr DWORD kPipeBuffer = 64 * 1024;

void closeHandle(HANDLE &handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

// The user of a token, a copy of its SID; empty when the token cannot tell.
std::vector<unsigned char> tokenUser(HANDLE token)
{
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid;
    if (!IsValidSid(sid))
        return {};
    const auto *bytes = static_cast<const unsigned char *>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

std::vector<unsigned char> processUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    std::vector<unsigned char> user = tokenUser(token);
    CloseHandle(token);
    return user;
}

// This program's user.
const std::vector<unsigned char> &ownUser()
{
    static const std::vector<unsigned char> user = processUser(GetCurrentProcess());
    return user;
}

bool sameUser(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    return !a.empty() && a.size() == b.size()
        && EqualSid(const_cast<unsigned char *>(a.data()), const_cast<unsigned char *>(b.data()));
}

// "S-1-5-21-...-1001"; empty when it cannot be written.
std::string sidText(const std::vector<unsigned char> &sid)
{
    wchar_t *text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(const_cast<unsigned char *>(sid.data()), &text))
        return {};
    std::string narrow = utf16::narrow(text);
    LocalFree(text);
    return narrow;
}

// The pipe's name after \\.\pipe\ for this user, up to the serial.
std::optional<std::string> userPrefix(std::string *why)
{
    const std::string sid = sidText(ownUser());
    if (sid.empty()) {
        if (why != nullptr)
            *why = "this user's security identifier cannot be read: " + windowsErrorText(GetLastError());
        return std::nullopt;
    }
    return kPipePrefix + sid + "-";
}

// The user of the program at the other end of a connected pipe: the
// client's (the watcher's) as the owner sees it, taken by impersonating it
// for as long as it takes to read its token.
std::vector<unsigned char> clientUser(HANDLE pipe)
{
    if (!ImpersonateNamedPipeClient(pipe))
        return {};
    HANDLE token = nullptr;
    std::vector<unsigned char> user;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        user = tokenUser(token);
        CloseHandle(token);
    }
    RevertToSelf();
    return user;
}

// The user of the program that made the pipe (the owner), as a watcher sees it.
std::vector<unsigned char> serverUser(HANDLE pipe)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid) || pid == 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return {};
    std::vector<unsigned char> user = processUser(process);
    CloseHandle(process);
    return user;
}

} // namespace

// The pipe's instance that waits for the next watcher: made with this
// user's access list, connected without waiting (overlapped), looked at by
// poll().
struct WatchOffer::Listener {
    std::wstring name;
    PSECURITY_DESCRIPTOR security = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED connect{};
    bool connected = false; // a watcher came before the connect was asked for

    ~Listener()
    {
        stop();
        if (event != nullptr)
            CloseHandle(event);
        if (security != nullptr)
            LocalFree(security);
    }

    // A new instance; false and the system's error code in *code when it
    // cannot be made. first: the pipe's name is not to be there yet.
    bool listen(bool first, DWORD *code)
    {
        stop();
        SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
        // Outbound only, local clients only, bytes as a socket's stream.
        pipe = CreateNamedPipeW(name.c_str(),
                                PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                                kPipeBuffer, 0, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) {
            *code = GetLastError();
            return false;
        }
        connect = OVERLAPPED{};
        ResetEvent(event);
        connect.hEvent = event;
        connected = false;
        if (ConnectNamedPipe(pipe, &connect)) {
            connected = true;
            return true;
        }
        switch (const DWORD error = GetLastError()) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED:
            connected = true;
            return true;
        default:
            closeHandle(pipe);
            *code = error;
            return false;
        }
    }

    // The instance's connect has completed: a watcher is there (true), or it
    // came and went, or the instance failed (false, the instance closed).
    // nullopt while it waits.
    std::optional<bool> arrived()
    {
        if (pipe == INVALID_HANDLE_VALUE)
            return false;
        if (connected)
            return true;
        if (!HasOverlappedIoCompleted(&connect))
            return std::nullopt;
        DWORD unused = 0;
        if (GetOverlappedResult(pipe, &connect, &unused, FALSE))
            return true;
        closeHandle(pipe);
        return false;
    }

    // Takes the connected instance: the caller owns it.
    HANDLE take()
    {
        HANDLE taken = pipe;
        pipe = INVALID_HANDLE_VALUE;
        connected = false;
        return taken;
    }

    void stop()
    {
        if (pipe == INVALID_HANDLE_VALUE)
            return;
        if (!connected && !HasOverlappedIoCompleted(&connect)) {
            // The connect asked for is called off (at once: nobody is there).
            DWORD unused = 0;
            CancelIoEx(pipe, &connect);
            GetOverlappedResult(pipe, &connect, &unused, TRUE);
        }
        closeHandle(pipe);
    }
};

bool WatchOffer::isOpen() const
{
    return m_listener != nullptr;
}

std::optional<std::string> WatchOffer::socketPath(const std::string &serial, std::string *why)
{
    const auto prefix = userPrefix(why);
    if (!prefix)
        return std::nullopt;
    // A pipe's name holds no backslash; the rest of the serial stays.
    std::string name;
    for (const char c : serial)
        name += (c == '\\' || c == '/' || c == '\0') ? '_' : c;
    return utf16::narrow(kPipeRoot) + *prefix + name;
}

std::vector<std::string> WatchOffer::offeredSerials()
{
    std::vector<std::string> serials;
    const auto prefix = userPrefix(nullptr);
    if (!prefix)
        return serials;
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((std::wstring(kPipeRoot) + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return serials;
    do {
        const std::string name = utf16::narrow(found.cFileName);
        if (name.size() > prefix->size() && name.compare(0, prefix->size(), *prefix) == 0)
            serials.push_back(name.substr(prefix->size()));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Each instance of a pipe may be listed.
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
    return serials;
}

int WatchOffer::connectTo(const std::string &serial, std::string *why)
{
    const auto path = socketPath(serial, why);
    if (!path)
        return -1;
    const std::wstring name = utf16::widen(*path);
    const auto fail = [&](const std::string &text) {
        if (why != nullptr)
            *why = text;
        return -1;
    };
    // The owner makes the next instance for the next watcher at its next
    // turn: until then every instance is taken, which is waited out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // The owner may tell who this is, and no more: it cannot act as
        // this user.
        pipe = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD code = GetLastError();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (code == ERROR_FILE_NOT_FOUND)
            return fail("no program of yours offers it");
        if (code != ERROR_PIPE_BUSY || left.count() <= 0)
            return fail(*path + ": " + windowsErrorText(code));
        WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::max<long long>(left.count(), 1)));
    }
    // A pipe of this name made by another user (before the owner made its
    // own) is not listened to.
    if (!sameUser(serverUser(pipe), ownUser())) {
        CloseHandle(pipe);
        return fail("the program that offers it is not one of this user's");
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(pipe), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(pipe);
        return fail(*path + ": no descriptor is free");
    }
    return fd;
}

bool WatchOffer::open(const std::string &serial, std::string *why)
{
    close();
    const auto path = socketPath(serial, why);
    if (!path)
        return false;
    auto listener = std::make_unique<Listener>();
    listener->name = utf16::widen(*path);
    // This user alone may connect (the system's default would let everyone
    // read a pipe); its other instances are this program's to make.
    const std::wstring access = L"D:P(A;;GA;;;" + utf16::widen(sidText(ownUser())) + L")";
    listener->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (listener->event == nullptr
        || !ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &listener->security,
                                                                 nullptr)) {
        if (why != nullptr)
            *why = windowsErrorText(GetLastError());
        return false;
    }
    DWORD code = 0;
    if (!listener->listen(true, &code)) {
        if (why != nullptr)
            *why = *path + (code == ERROR_ACCESS_DENIED ? std::string(": another program has a pipe of that name")
                                                        : ": " + windowsErrorText(code));
        return false;
    }
    m_listener = std::move(listener);
    m_path = *path;
    return true;
}

void WatchOffer::poll(const std::function<void(const std::string &)> &said)
{
    while (m_listener) {
        const std::optional<bool> arrived = m_listener->arrived();
        if (!arrived)
            break;
        HANDLE pipe = *arrived ? m_listener->take() : INVALID_HANDLE_VALUE;
        // The next watcher's instance first, so that the pipe's name stays.
        DWORD code = 0;
        const bool listening = m_listener->listen(false, &code);
        if (pipe != INVALID_HANDLE_VALUE) {
            const std::vector<unsigned char> user = clientUser(pipe);
            if (!sameUser(user, ownUser())) {
                const std::string who = sidText(user);
                said("refused a watcher of another user (" + (who.empty() ? std::string("unknown") : who) + ")");
                CloseHandle(pipe);
            } else {
                auto watcher = std::make_unique<Watcher>();
                watcher->writer.openPipe(pipe, "a watcher");
                welcome(std::move(watcher));
            }
        }
        if (!listening) {
            said("no longer offered to new watchers: " + windowsErrorText(code));
            m_listener.reset();
        }
    }
    handOver();
}

void WatchOffer::close()
{
    m_listener.reset();
    closeWatchers();
}

#else

bool WatchOffer::isOpen() const
{
    return m_listen >= 0;
}

namespace {

constexpr const char *kPrefix = "watch-";
constexpr const char *kSuffix = ".sock";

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
        welcome(std::move(watcher));
    }
    handOver();
}

void WatchOffer::close()
{
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_path.c_str());
        m_listen = -1;
    }
    closeWatchers();
}

#endif
