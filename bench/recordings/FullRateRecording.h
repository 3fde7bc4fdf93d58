#pragma once

// What the recording benchmarks share: a generated full-rate recording (the
// virtual board's firmware lines, mostly tokens with words and a number
// between, read 128 bytes at a time, 10 ms apart) and the process's memory
// as /proc/self/status tells it.

#include "capture/TokenTable.h"
#include "record/RecordingWriter.h"
#include "sim/Firmware.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace benchrec {

// A figure of /proc/self/status in MiB: VmRSS, all resident pages;
// RssAnon, the private ones (a mapped file's pages are RssFile).
inline double statusMiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        std::getline(status, key);
    }
    return 0;
}

// The process's processor time so far, all threads, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double residentMiB()
{
    return statusMiB("VmRSS:");
}

inline double privateMiB()
{
    return statusMiB("RssAnon:");
}

inline const std::uint8_t kSerial[9] = {'V', 'X', '0', '0', '1', '2', '3', '4', '5'};

// About megabytes of file: the firmware's lines, 128 bytes a read, 10 ms
// apart; the number of lines. Each line is a firmware line (mostly tokens,
// some with a value: "... Count = 0x03", "VR_SetIoConfig: 0xF0") with the
// words a trace adds and its sequence number, about 40 bytes in all.
inline std::uint64_t writeRecording(const std::string &path, std::size_t megabytes)
{
    RecordingWriter writer;
    std::string error;
    if (!writer.openFile(path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    RecordingSession session;
    session.programVersion = "1.0.0.39";
    session.startUtcNs = 1'797'386'584'000'000'000;
    session.deviceName = "Vantorix";
    session.serial = "VX0012345";
    session.maxData = 127;
    session.tokenTable = TokenTable::builtin().identity();
    writer.beginSession(session);
    std::vector<std::uint8_t> stream;
    std::uint8_t line[vsim::kMaxLineSize];
    std::uint64_t k = 0;
    std::uint64_t lines = 0;
    RecordTimeUs time = 0;
    const std::uint64_t target = static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
    std::uint64_t written = 0;
    while (written < target) {
        while (stream.size() < 128) {
            const std::size_t size = vsim::firmwareLine(k, kSerial, line);
            stream.insert(stream.end(), line, line + size - 1);
            static const char *const words[] = {" state=", " port=0x3f", " retry", " eeprom", " tick",
                                                " usb", " i2c", " ok", " Queue"};
            while (stream.size() % 64 < 36 || stream.size() % 64 > 56) {
                const char *word = words[(k * 7 + stream.size()) % 9];
                stream.insert(stream.end(), word, word + std::strlen(word));
            }
            const std::string number = " " + std::to_string(k) + "\n";
            stream.insert(stream.end(), number.begin(), number.end());
            ++k;
            ++lines;
        }
        writer.writeRead(time, std::span<const std::uint8_t>(stream.data(), 128));
        stream.erase(stream.begin(), stream.begin() + 128);
        time += 10'000;
        written += 128 + 6;
        if (writer.waitingBytes() > 4 * 1024 * 1024) {
            // Handed to the file's thread once it has written what it had:
            // waited for, so that no record is dropped on a busy machine
            // and every run writes the same file.
            writer.flush();
            while (writer.waitingBytes() > 4 * 1024 * 1024) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                writer.flush();
            }
        }
    }
    writer.close();
    return lines;
}

// A 10 ms timer standing in for the poll while the window works: how late
// it came at worst since start(); and the private memory at its most.
struct Watch {
    QTimer timer;
    QElapsedTimer since;
    qint64 worstLate = 0;
    double mostPrivate = 0;
    Watch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worstLate = std::max<qint64>(worstLate, since.restart() - 10);
            mostPrivate = std::max(mostPrivate, privateMiB());
        });
    }
    void start()
    {
        worstLate = 0;
        mostPrivate = privateMiB();
        since.start();
        timer.start();
    }
};

} // namespace benchrec
