// console/SystemIo.h on Windows. What Linux does with signals, here comes
// through the console's control handler; descriptors are the C runtime's,
// but every write goes to the Windows handle behind one, unbuffered and
// untranslated.
#include "console/SystemIo.h"
#include "device/Utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

// Windows 10 1803 and later; older systems refuse the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// A stop is kept as the control event plus one, so that 0 means none.
std::atomic<int> g_stopEvent{0};
std::atomic<unsigned long> g_stopCount{0};
// Set at the first stop and left set: it wakes the tick's sleep.
HANDLE g_stopWake = nullptr;
// The thread that waits in writes and sleeps; a stop cancels its blocking write.
HANDLE g_mainThread = nullptr;

BOOL WINAPI onConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    int none = 0;
    g_stopEvent.compare_exchange_strong(none, static_cast<int>(type) + 1);
    g_stopCount.fetch_add(1);
    if (g_stopWake != nullptr)
        SetEvent(g_stopWake);
    // A write that waits on a full pipe comes back at once, as EINTR does on Linux.
    if (g_mainThread != nullptr)
        CancelSynchronousIo(g_mainThread);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process as soon as this returns. Hold it here
        // while the main thread shuts down: its exit ends this thread too.
        // Windows ends the process anyway after its grace period (5 s for
        // a closed console).
        Sleep(INFINITE);
    }
    return TRUE;
}

// The console's output code page before this program set UTF-8, restored at exit.
UINT g_savedOutputCodePage = 0;

void restoreOutputCodePage()
{
    if (g_savedOutputCodePage != 0)
        SetConsoleOutputCP(g_savedOutputCodePage);
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The tick's timer: a high-resolution waitable timer where Windows has one,
// else an ordinary one with the system's timer resolution raised to 1 ms for
// the program's life (the default, 15.6 ms, would make every 10 ms tick late).
HANDLE tickTimer()
{
    static const HANDLE timer = [] {
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (t == nullptr) {
            if (timeBeginPeriod(1) == TIMERR_NOERROR)
                std::atexit([] { timeEndPeriod(1); });
            t = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
        return t;
    }();
    return timer;
}

bool closedPipe(DWORD error)
{
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// At most this many UTF-8 bytes go to the console in one call.
constexpr std::size_t kConsoleChunk = 8192;
// At most this many bytes go to a pipe or file in one call: a write that a
// stall cuts short loses no more than this from what can be told.
constexpr std::size_t kPipeChunk = 65536;

// The length of the longest prefix of text, at most limit bytes, that ends
// between two UTF-8 characters.
std::size_t utf8Prefix(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    // Back over continuation bytes to the start of the character that the limit cuts.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && limit - end < 4)
        --end;
    return end > 0 ? end : limit;
}

} // namespace

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    // argv is in the ANSI code page, which cannot hold every name or path:
    // take the command line as Windows keeps it, in UTF-16.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(utf16::narrow(wide[i]));
    LocalFree(wide);
    return args;
}

void setUpStandardStreams()
{
    // A standard descriptor that the program was started without is opened
    // on NUL, so that no file the program opens takes its number.
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle != -1 && handle != -2)
            continue;
        const int null = _open("NUL", fd == 0 ? _O_RDONLY : (_O_WRONLY | _O_BINARY));
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    // Bytes out as they are, lines ending in "\n" as on Linux: no CRLF from
    // the C runtime's text mode in a file or pipe.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Control pictures and the board's text are UTF-8. Stdout's lines and
    // stderr's status lines go to a console through WriteConsoleW; what the C
    // runtime writes (a usage error) goes as bytes, which the console reads in
    // its output code page.
    if (isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || isConsole(GetStdHandle(STD_ERROR_HANDLE))) {
        const UINT before = GetConsoleOutputCP();
        if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            g_savedOutputCodePage = before;
            std::atexit(restoreOutputCodePage);
        }
    }
}

void installStopSignals()
{
    if (g_stopWake == nullptr)
        g_stopWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_mainThread == nullptr)
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_mainThread, THREAD_TERMINATE,
                        FALSE, 0);
    // A process started in a new process group has Ctrl+C switched off; the
    // program's own handler takes it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

int stopSignal()
{
    return g_stopEvent.load();
}

unsigned long stopSignalCount()
{
    return g_stopCount.load();
}

std::string signalName(int signal)
{
    switch (signal - 1) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "closing the console";
    case CTRL_LOGOFF_EVENT:
        return "logoff";
    case CTRL_SHUTDOWN_EVENT:
        return "shutdown";
    default:
        return "console event " + std::to_string(signal - 1);
    }
}

void sleepUntil(std::chrono::steady_clock::time_point t)
{
    // The steady clock is the performance counter. The timer is set to the
    // time left until t, counted now: the deadline stays absolute, so a
    // period has no drift whatever the work between two sleeps took.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(t - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return;
    HANDLE timer = tickTimer();
    // Negative: relative, in units of 100 ns, rounded up.
    LARGE_INTEGER due{};
    due.QuadPart = -((left.count() + 99) / 100);
    if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        // No timer: whole milliseconds, rounded up, rather than a busy loop.
        const DWORD ms = static_cast<DWORD>(std::min<long long>((left.count() + 999999) / 1000000, INFINITE - 1));
        if (g_stopWake != nullptr)
            WaitForSingleObject(g_stopWake, ms);
        else
            Sleep(ms);
        return;
    }
    const HANDLE waits[] = {timer, g_stopWake};
    WaitForMultipleObjects(g_stopWake != nullptr ? 2 : 1, waits, FALSE, INFINITE);
}

std::uintptr_t beginWriterThread()
{
    // CancelSynchronousIo needs the thread's handle with THREAD_TERMINATE.
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, THREAD_TERMINATE, FALSE, 0);
    return reinterpret_cast<std::uintptr_t>(thread);
}

void endWriterThread(std::uintptr_t thread)
{
    if (thread != 0)
        CloseHandle(reinterpret_cast<HANDLE>(thread));
}

void interruptWriterThread(std::uintptr_t thread)
{
    // A write that waits on a full pipe comes back with ERROR_OPERATION_ABORTED.
    if (thread != 0)
        CancelSynchronousIo(reinterpret_cast<HANDLE>(thread));
}

WriteResult writeSome(int fd, std::string_view data, std::size_t *written, int *error)
{
    *written = 0;
    if (data.empty())
        return WriteResult::Done;
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return WriteResult::Failed;
    }
    DWORD error_ = ERROR_SUCCESS;
    if (isConsole(handle)) {
        // UTF-16 to the console, whatever its code page; a chunk is counted
        // as written once all of it is.
        const std::size_t bytes = utf8Prefix(data, kConsoleChunk);
        const std::wstring wide = utf16::widen(data.substr(0, bytes));
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD n = 0;
            const DWORD ask = static_cast<DWORD>(wide.size() - done);
            if (!WriteConsoleW(handle, wide.data() + done, ask, &n, nullptr)) {
                error_ = GetLastError();
                break;
            }
            done += n;
        }
        if (error_ == ERROR_SUCCESS) {
            *written = bytes;
            return WriteResult::Done;
        }
    } else {
        // A pipe takes a write in its own time; interruptWriterThread() ends the wait.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(data.size(), kPipeChunk));
        DWORD n = 0;
        if (WriteFile(handle, data.data(), ask, &n, nullptr)) {
            *written = n;
            // A pipe that someone made non-blocking and that is full: wait a moment for room.
            if (n == 0)
                Sleep(10);
            return WriteResult::Done;
        }
        error_ = GetLastError();
        *written = n;
    }
    if (error_ == ERROR_OPERATION_ABORTED)
        return WriteResult::Interrupted;
    *error = static_cast<int>(error_);
    return closedPipe(error_) ? WriteResult::Closed : WriteResult::Failed;
}

int openForAppend(const std::string &path, int *error)
{
    // Append access alone: every write goes to the file's end, whoever else
    // wrote there. Others may read it meanwhile; the handle is not inherited.
    HANDLE file = CreateFileW(utf16::widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        CloseHandle(file);
    }
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        _close(fd);
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool isColourTerminal(int fd)
{
    const HANDLE handle = handleOf(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode))
        return false;
    // Windows 10 consoles take SGR sequences once asked to; older ones do not.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
        || SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool hasReader(int fd)
{
    const HANDLE handle = handleOf(fd);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetFileType(handle) == FILE_TYPE_PIPE;
}

bool readerGone(int fd)
{
    // A pipe's own state says whether its other end has closed; asking for
    // it needs no read access, which stdout's end of a pipe does not have.
    // A pipe that is not Windows' own (Wine's Unix pipes) does not answer,
    // and the next write tells instead.
    struct PipeLocalInformation {
        ULONG namedPipeType;
        ULONG namedPipeConfiguration;
        ULONG maximumInstances;
        ULONG currentInstances;
        ULONG inboundQuota;
        ULONG readDataAvailable;
        ULONG outboundQuota;
        ULONG writeQuotaAvailable;
        ULONG namedPipeState;
        ULONG namedPipeEnd;
    };
    struct IoStatusBlock {
        union {
            LONG status;
            PVOID pointer;
        };
        ULONG_PTR information;
    };
    using QueryFn = LONG(NTAPI *)(HANDLE, IoStatusBlock *, PVOID, ULONG, int);
    constexpr int kFilePipeLocalInformation = 24;
    constexpr ULONG kDisconnected = 1;
    constexpr ULONG kClosing = 4;
    static const QueryFn query = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr
            ? reinterpret_cast<QueryFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationFile")))
            : nullptr;
    }();
    const HANDLE handle = handleOf(fd);
    if (query == nullptr || handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return false;
    IoStatusBlock io{};
    PipeLocalInformation info{};
    if (query(handle, &io, &info, sizeof info, kFilePipeLocalInformation) < 0)
        return false;
    return info.namedPipeState == kClosing || info.namedPipeState == kDisconnected;
}

bool isTerminal(int fd)
{
    return _isatty(fd) != 0;
}

ReadResult readSome(int fd, void *buffer, std::size_t size, std::chrono::milliseconds wait, std::size_t *count,
                    int *error)
{
    *count = 0;
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return ReadResult::Failed;
    }
    if (GetFileType(handle) == FILE_TYPE_PIPE) {
        // A pipe is asked what it holds, so that the wait stays bounded.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
                const DWORD code = GetLastError();
                // The writer closed its end (a watcher's pipe: or let it go).
                if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED)
                    return ReadResult::End;
                *error = static_cast<int>(code);
                return ReadResult::Failed;
            }
            if (available > 0) {
                size = std::min<std::size_t>(size, available);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline || stopSignal() != 0)
                return ReadResult::Nothing;
            Sleep(1);
        }
    }
    DWORD got = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_HANDLE_EOF)
            return ReadResult::End;
        *error = static_cast<int>(code);
        return ReadResult::Failed;
    }
    if (got == 0)
        return ReadResult::End;
    *count = got;
    return ReadResult::Data;
}

std::string errorText(int error)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n > 0 ? utf16::narrow(std::wstring_view(text, n)) : std::string();
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}
