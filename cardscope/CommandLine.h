// cardscope's command line: the window by default, or a recording without one.
//   cardscope [--board N]
//   cardscope --record FILE --seconds S [--board N]
//   cardscope --help | --version
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace cardscope {

struct CommandLine {
    bool help = false;
    bool version = false;
    QString record; // the file to record into; empty: the window
    double seconds = 0;
    std::optional<uint64_t> board;
    QString error; // what is wrong with the arguments; empty when nothing
};

// The longest recording asked for at once: a day.
inline constexpr double MaxRecordSeconds = 86'400;

// Parses the arguments (the program's name first).
CommandLine ParseCommandLine(const QStringList &arguments);
// The recording asked for on a command line another parser has parsed (with
// RecordingOptions() among its options): --record and --seconds checked, --board read when
// set. The program's one parse: the shared command line's.
CommandLine RecordingOf(const QCommandLineParser &parser);
// cardscope's own options, --record FILE and --seconds S, for the command line every program
// shares.
QList<QCommandLineOption> RecordingOptions();
QString HelpText();

} // namespace cardscope
