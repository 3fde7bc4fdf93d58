#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What glintwatch-cli needs of the operating system: the signals that end a
// run, sleeping to a deadline, and writing on a thread of its own that a
// stalled reader cannot hold for long. The one place a port changes:
// SystemIo.cpp for POSIX, SystemIoWindows.cpp for Windows, where the
// console's control events (Ctrl+C, Ctrl+Break, closing the console) are the
// stop signals and the error numbers are Windows' own.

// The arguments after the program's name, as UTF-8 (on Windows taken from
// the UTF-16 command line, which can hold any name or path).
std::vector<std::string> commandLineArguments(int argc, char **argv);
// First thing in main, before anything is opened: a standard descriptor (0,
// 1, 2) that the program was started without is opened on the null device,
// so that no file the program opens takes its number. Then, on Windows,
// stdout and stderr untranslated (lines end in "\n") and a console's output
// code page UTF-8 until exit.
void setUpStandardStreams();

// SIGINT, SIGTERM and SIGHUP ask the run to stop; SIGPIPE is ignored, so a
// closed stdout shows as a failed write (EPIPE) instead of ending the process.
// A signal that the program was started with ignored (nohup, a shell's
// background job) stays ignored. Blocking calls are not restarted after
// these signals.
void installStopSignals();
// The first signal that asked to stop, 0 when none has.
int stopSignal();
// How many stop signals have come so far.
unsigned long stopSignalCount();
// The signal's name, "SIGTERM".
std::string signalName(int signal);

// Sleeps until the steady clock reaches t, or a signal comes first.
void sleepUntil(std::chrono::steady_clock::time_point t);

enum class WriteResult {
    Done,
    Closed,      // the reading end of the pipe or socket is gone (EPIPE)
    Interrupted, // interruptWriterThread() cut the wait short
    Failed,      // any other error
};

// A thread that writes output calls beginWriterThread() first and
// endWriterThread() last, with what the first gave. Stop signals are not
// taken on such a thread (they go to the main thread, whose sleep they end).
std::uintptr_t beginWriterThread();
void endWriterThread(std::uintptr_t thread);
// From another thread, while that thread runs: a write that waits there
// comes back Interrupted (where a write can wait without limit, as on
// Windows; elsewhere writeSome() never waits long).
void interruptWriterThread(std::uintptr_t thread);

// Writes some of data: *written gets the count that went out, which is 0
// when fd took nothing within about 100 ms (call again). Waits at most that
// long where the system allows (a pipe, a socket, a file); on Windows, until
// interruptWriterThread().
WriteResult writeSome(int fd, std::string_view data, std::size_t *written, int *error);

// Opens path for appending, creating it (mode 0644, less the umask) when it
// is missing; never truncates. -1 and error when it cannot. Opening a FIFO
// waits for its reader; a stop signal ends that wait (-1, stopSignal() set).
int openForAppend(const std::string &path, int *error);
void closeFile(int fd);

// Whether fd is a terminal that takes colour sequences (on Windows a
// console, which is then set to take them).
bool isColourTerminal(int fd);

// Whether fd is a pipe or socket, whose reader can go away.
bool hasReader(int fd);
// Whether the reader of that pipe or socket has gone away.
bool readerGone(int fd);

// Whether fd is a terminal.
bool isTerminal(int fd);

enum class ReadResult {
    Data,    // *count bytes came
    Nothing, // nothing within the wait (or a signal came)
    End,     // the end of the input: the writer closed its end, or the file's end
    Failed,  // any other error, in *error
};
// Reads what fd has, up to size bytes, waiting at most wait for the first
// byte to come (a pipe, a terminal), never longer: a stop signal ends the
// wait.
ReadResult readSome(int fd, void *buffer, std::size_t size, std::chrono::milliseconds wait, std::size_t *count,
                    int *error);

std::string errorText(int error);
