#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What glintwatch-cli needs of the operating system: the signals that end a
// run, sleeping to a deadline, and writing that survives partial writes, a
// closed pipe and signals. The one place a port changes: SystemIo.cpp for
// POSIX, SystemIoWindows.cpp for Windows, where the console's control events
// (Ctrl+C, Ctrl+Break, closing the console) are the stop signals and the
// error numbers are Windows' own.

// The arguments after the program's name, as UTF-8 (on Windows taken from
// the UTF-16 command line, which can hold any name or path).
std::vector<std::string> commandLineArguments(int argc, char **argv);
// Before anything is written: on Windows, stdout and stderr untranslated
// (lines end in "\n") and a console's output code page UTF-8 until exit.
void setUpStandardStreams();

// SIGINT, SIGTERM and SIGHUP ask the run to stop; SIGPIPE is ignored, so a
// closed stdout shows as a failed write (EPIPE) instead of ending the process.
// Blocking calls are not restarted after these signals.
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
    Interrupted, // a stop signal came while the write waited
    Failed,      // any other error
};
// Writes all of data; written gets the count that went out in any case.
// Waits while the descriptor cannot take more, unless a stop signal comes
// after signalsBefore (a count from stopSignalCount()).
WriteResult writeAll(int fd, std::string_view data, std::size_t *written, int *error, unsigned long signalsBefore);

// Opens path for appending, creating it (mode 0644, less the umask) when it
// is missing; never truncates. -1 and error when it cannot.
int openForAppend(const std::string &path, int *error);
void closeFile(int fd);

// Whether fd is a pipe or socket, whose reader can go away.
bool hasReader(int fd);
// Whether the reader of that pipe or socket has gone away.
bool readerGone(int fd);

std::string errorText(int error);
