#pragma once

#include <memory>

// What the live run and the replay of glintwatch-cli share besides the
// session: stderr's lines, opening --output and handing the output over.

#include <chrono>
#include <optional>
#include <string>

struct CliOptions;
class OutputWriter;
class TokenTable;

// At the end, how long the output may take to write what waits for it.
inline constexpr auto kFinalWrite = std::chrono::milliseconds(700);

// A line on stderr: "glintwatch-cli: " and the line, its controls as pictures.
void writeStderr(const std::string &line);

// "token table NAME VERSION (...)", as the status lines name a table.
std::string tableNote(const TokenTable &table);

// Opens --output, if given; the exit status when the run cannot go on.
std::optional<int> openOutputFile(const CliOptions &o, OutputWriter &out);

// What handing the output over found for the first time: an output that
// could not be written (said on stderr), a stdout whose reader has gone.
struct HandOver {
    bool failed = false;
    bool closed = false;
};

// Hands the output over and says on stderr what the outputs have to say.
// With waitUntil set (a replay: nothing waits for the run), it waits for
// room in the outputs' queues until then, or a stop signal, so that nothing
// is dropped; else it never waits.
HandOver handOver(OutputWriter &out, bool stdoutHasReader,
                  std::optional<std::chrono::steady_clock::time_point> waitUntil = std::nullopt);

class RecordingWriter;
// The writer of --record FILE, or of --record - (the recording stream on
// stdout, which then carries no line: out is told so); nullptr after saying
// why it cannot be opened.
std::unique_ptr<RecordingWriter> openRecordingWriter(const CliOptions &o, OutputWriter &out);
