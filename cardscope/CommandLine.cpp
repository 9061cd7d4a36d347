/*
 * Turns arguments into a CommandLine, with the first problem found as text in its error field
 * instead of a message and an exit. ParseCommandLine builds a Parser, checks the board number,
 * then hands the parsed options to RecordingOf for the rules on --record and --seconds.
 * RecordingOf looks options up by name, so it also works on another parser that was given
 * RecordingOptions and has already parsed.
 */
#include "cardscope/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "board/CommandLine.h"

#include <cmath>

namespace cardscope {
namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and exits.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and exits.")};
    QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("Record the board without a window into FILE: VCD, or CSV when FILE "
                       "ends in .csv. Needs --seconds."),
        QStringLiteral("FILE")};
    QCommandLineOption seconds{QStringLiteral("seconds"),
                               QStringLiteral("How long to record, in seconds."),
                               QStringLiteral("S")};
    QCommandLineOption board{QStringLiteral("board"),
                             QStringLiteral("The board to show or record (default 0)."),
                             QStringLiteral("N")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("A live view of the simulated card: its DAC outputs as a scope shows "
                           "them, its FIFO, Port A, and its faults."));
        // A single dash then works like two: -board 1 is read as --board 1, not as a run of
        // one-letter options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, record, seconds, board});
        board::AddQtOptions(parser); // as every program: left for Qt's application object
    }
};

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments)
{
    Parser p;
    CommandLine line;
    // parse() only reports failure, for an unknown option or a missing value, where process()
    // would print and end the program.
    if (!p.parser.parse(arguments)) {
        line.error = p.parser.errorText();
        return line;
    }
    line.help = p.parser.isSet(p.help);
    line.version = p.parser.isSet(p.version);
    if (!p.parser.positionalArguments().isEmpty()) {
        line.error =
            QStringLiteral("Unexpected argument '%1'.").arg(p.parser.positionalArguments().front());
        return line;
    }
    if (p.parser.isSet(p.board)) {
        bool ok = false;
        // The whole value must be a decimal number: "2" gives board 2, while "2x" clears ok and is
        // refused.
        const qulonglong board = p.parser.value(p.board).toULongLong(&ok);
        if (!ok) {
            line.error = QStringLiteral("--board needs a board number 0 or above, not '%1'.")
                             .arg(p.parser.value(p.board));
            return line;
        }
        line.board = board;
    }
    const CommandLine recording = RecordingOf(p.parser);
    // Copied field by field, so that help, version and the board checked above stay as they are.
    line.record = recording.record;
    line.seconds = recording.seconds;
    line.error = recording.error;
    return line;
}

CommandLine RecordingOf(const QCommandLineParser &parser)
{
    const QString record = QStringLiteral("record");
    const QString seconds = QStringLiteral("seconds");
    CommandLine line;
    if (parser.isSet(QStringLiteral("board")))
        line.board = parser.value(QStringLiteral("board")).toULongLong();
    if (parser.isSet(seconds) && !parser.isSet(record)) {
        line.error = QStringLiteral("--seconds goes with --record.");
        return line;
    }
    if (parser.isSet(record)) {
        line.record = parser.value(record);
        // An empty name, as from "--record=", has to be refused here, since an empty record field
        // means the window.
        if (line.record.isEmpty()) {
            line.error = QStringLiteral("--record needs a file name.");
            return line;
        }
        if (!parser.isSet(seconds)) {
            line.error = QStringLiteral("--record needs --seconds S.");
            return line;
        }
        bool ok = false;
        // The C locale's number format, whatever the user's: "1.5", never "1,5".
        line.seconds = parser.value(seconds).toDouble(&ok);
        if (!ok || !std::isfinite(line.seconds) || line.seconds <= 0 ||
            line.seconds > MaxRecordSeconds) {
            // The user's text is filled in last, so a "%1" typed in it is not taken for a place to
            // fill.
            line.error = QStringLiteral("--seconds needs a number of seconds above 0 and at "
                                        "most %1, not '%2'.")
                             .arg(MaxRecordSeconds)
                             .arg(parser.value(seconds));
            return line;
        }
    }
    return line;
}

QList<QCommandLineOption> RecordingOptions()
{
    // Built only to copy two options out of it, so both command lines share one definition of
    // them.
    const Parser p;
    return {p.record, p.seconds};
}

QString HelpText()
{
    Parser p;
    return p.parser.helpText();
}

} // namespace cardscope
