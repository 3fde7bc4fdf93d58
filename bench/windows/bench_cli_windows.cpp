// glintwatch-cli.exe as a Windows user runs it: on the virtual board's
// Vantorix.dll at the full rate (every read filled to 128 bytes from one
// numbered stream), its stdout read through a Windows pipe. The Windows
// counterpart of bench/cli, run under Wine by scripts/windows.sh --bench.
// Measures ticks a second (the program's --stats), bytes a second and bytes
// lost (the board's count against what stdout got), and the CPU time that
// Windows (here: Wine) books to the program. Prints its figures; asserts
// nothing.
//
//   bench_cli_windows.exe PATH\glintwatch-cli.exe [SECONDS]   (30 by default)
#include "bench/cli/FullRateCheck.h"
#include "device/Utf16.h"
#include "sim/SimState.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTickGoal = 99.0;
constexpr double kBytesPerSecond = 12800.0;
// How long Wine may take to start the program and the capture to come on.
constexpr int kStartPatienceSeconds = 20;
// The program ends by itself (--timeout) this long after the measured span
// would end if the capture came on at once: its clock starts after Wine's
// start-up, and capture comes on within a tick of it.
constexpr int kEndAllowanceSeconds = 3;

double seconds(const FILETIME &time)
{
    return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
}

// User and kernel CPU seconds of the process so far.
double cpuSeconds(HANDLE process)
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return -1;
    return seconds(kernel) + seconds(user);
}

// Reads a pipe to its end into text.
class PipeReader {
public:
    explicit PipeReader(HANDLE pipe) : m_pipe(pipe), m_thread([this] { run(); }) {}
    ~PipeReader()
    {
        m_thread.join();
        CloseHandle(m_pipe);
    }
    std::string text()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    void run()
    {
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(m_pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(buffer, n);
        }
    }

    HANDLE m_pipe;
    std::mutex m_mutex;
    std::string m_text;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    const double span = argc > 2 ? std::atof(argv[2]) : 30.0;
    if (argc < 2 || !(span > 0)) {
        std::fprintf(stderr, "usage: bench_cli_windows PATH\\glintwatch-cli.exe [SECONDS]\n");
        return 2;
    }
    const std::string program = argv[1];

    // The board's state file lives beside this program, used again by the next run.
    std::wstring statePathWide(MAX_PATH, L'\0');
    statePathWide.resize(GetModuleFileNameW(nullptr, statePathWide.data(), MAX_PATH));
    statePathWide = statePathWide.substr(0, statePathWide.find_last_of(L"\\/") + 1) + L"bench_cli_windows.state";
    const std::string statePath = utf16::narrow(statePathWide);
    // The program's Vantorix.dll finds the same board through the environment it inherits.
    SetEnvironmentVariableW(L"VANTORIX_SIM_STATE", statePathWide.c_str());
    std::string error;
    vsim::State *board = vsim::mapState(statePath, &error);
    if (board == nullptr) {
        std::fprintf(stderr, "bench_cli_windows: %s\n", error.c_str());
        return 1;
    }
    vsim::resetBoard(*board);
    vsim::setRateMilli(*board, 0);
    vsim::setFullRate(*board, true);

    // Only the child's ends of the pipes are inherited.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        std::fprintf(stderr, "bench_cli_windows: CreatePipe failed (%lu)\n", GetLastError());
        return 1;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const int timeout = static_cast<int>(span + 0.999) + kEndAllowanceSeconds;
    std::wstring commandLine = L"\"" + utf16::widen(program) + L"\" --stats --timeout " + std::to_wstring(timeout);
    PROCESS_INFORMATION child{};
    const auto spawned = Clock::now();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "bench_cli_windows: cannot start %s (%lu)\n", program.c_str(), GetLastError());
        return 1;
    }
    CloseHandle(child.hThread);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    PipeReader out(outRead);
    PipeReader err(errRead);

    // The measured span starts once capture is on and data flows.
    const auto startDeadline = Clock::now() + std::chrono::seconds(kStartPatienceSeconds);
    while (board->devices[0].debugOn.load() == 0 || board->stats.bytesOut.load() == 0) {
        if (Clock::now() > startDeadline || WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "bench_cli_windows: capture did not start; stderr:\n%s\n", err.text().c_str());
            TerminateProcess(child.hProcess, 1);
            return 1;
        }
        Sleep(5);
    }
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds(child.hProcess);
    const std::uint64_t bytesStart = board->stats.bytesOut.load();
    const std::uint64_t readsStart = board->stats.reads.load();
    Sleep(static_cast<DWORD>(span * 1000));
    const double measured = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuEnd = cpuSeconds(child.hProcess);
    const std::uint64_t bytesEnd = board->stats.bytesOut.load();
    const std::uint64_t readsEnd = board->stats.reads.load();
    if (WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0)
        std::fprintf(stderr, "bench_cli_windows: glintwatch-cli ended before the measured span did; stderr:\n%s\n",
                     err.text().c_str());

    // It ends by itself at its --timeout, cleanly: capture off, close.
    if (WaitForSingleObject(child.hProcess, (kEndAllowanceSeconds + 20) * 1000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "bench_cli_windows: glintwatch-cli did not end at its timeout\n");
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    const double life = std::chrono::duration<double>(Clock::now() - spawned).count();
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    const double lifeCpu = cpuSeconds(child.hProcess);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    const bool haveMemory = GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory) != 0;
    CloseHandle(child.hProcess);

    const std::string stdoutText = out.text();
    const std::string stderrText = err.text();

    const std::uint64_t handedOut = board->stats.bytesOut.load();
    const fullrate::Account check = fullrate::account(handedOut, stdoutText);
    const std::vector<std::string> &got = check.got;
    const long long lost = check.lost;
    const long long extra = check.extra;
    const std::size_t carriageReturns = static_cast<std::size_t>(std::count(stdoutText.begin(), stdoutText.end(), '\r'));

    const double ticksPerSecond = fullrate::statsField(stderrText, "ticks_per_second");
    std::printf("glintwatch-cli.exe under Wine at the full rate on the virtual board, %.1f s measured\n", measured);
    std::printf("  ticks a second           %9.2f   (goal >= %.0f; --stats: %lld late over 2 ms, worst %.2f ms)\n",
                ticksPerSecond, kTickGoal, static_cast<long long>(fullrate::statsField(stderrText, "late_ticks")),
                fullrate::statsField(stderrText, "max_late_ms"));
    std::printf("  reads a second (board)   %9.2f\n", static_cast<double>(readsEnd - readsStart) / measured);
    std::printf("  bytes a second (board)   %9.0f   (full rate: %.0f)\n",
                static_cast<double>(bytesEnd - bytesStart) / measured, kBytesPerSecond);
    std::printf("  bytes lost               %9lld   (goal 0: board handed out %llu bytes, stdout held %zu lines, "
                "%lld not in the stream, %zu CR bytes)\n",
                lost, static_cast<unsigned long long>(handedOut), got.size(), extra, carriageReturns);
    std::printf("  CPU share of one core    %9.2f %% (Wine's, no goal; whole life %.2f %% over %.1f s)\n",
                100.0 * (cpuEnd - cpuStart) / measured, 100.0 * lifeCpu / life, life);
    // Wine tells no memory figures of another process.
    if (haveMemory && memory.PeakWorkingSetSize > 0)
        std::printf("  peak working set         %9.2f MiB\n", static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
    std::printf("  exit status at --timeout %9lu   (board: open handles %d, capture %s)\n", exitCode,
                board->stats.openNow.load(), board->devices[0].debugOn.load() != 0 ? "still on" : "off");
    return 0;
}
