// The command line that every program shares: --help, --version and --board N, parsed with
// Qt's parser before the application object exists, so that these work without a display and
// bad input ends the program before any window opens. A program adds options of its own to
// Parser() before Process().
//
//   int main(int argc, char **argv)
//   {
//       board::ProgramCommandLine commandLine("wavefeed", "Streams cosine waves ...");
//       if (const std::optional<int> status = commandLine.Process(argc, argv))
//           return *status;
//       QApplication app(argc, argv);
//       ...                // FillDeviceList now selects the card that --board named
//
// A program's own option: Parser().addOption(...) before Process(), Parser().value(...) after,
// and `return commandLine.BadInput("--seconds takes ...")` for a bad value.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace board {

// The card FillDeviceList selects at start-up: 0 unless --board named another.
int StartBoard();
void SetStartBoard(int index);

// The project's version (one place: the CMake project).
QString ProjectVersion();

// Qt's own options (-platform NAME, -style NAME, -reverse, ...), accepted by a parser and left
// for the application object, hidden from --help.
void AddQtOptions(QCommandLineParser &parser);

class ProgramCommandLine {
public:
    ProgramCommandLine(const QString &program, const QString &description);

    QCommandLineParser &Parser() { return parser_; }

    // Parses the arguments (the first is the program's path). Returns the exit status when the
    // program must end now: 0 after printing --help or --version on standard output, 2 after
    // one line on standard error for bad input or a card that is not there. Otherwise returns
    // nothing and has set StartBoard() to the card asked for.
    std::optional<int> Process(int argc, char **argv);
    std::optional<int> Process(const QStringList &arguments);

    // The card asked for (0 without --board); valid after Process returned nothing.
    int Board() const { return board_; }

    // Bad input in a program's own option: prints "PROGRAM: line" on standard error and
    // returns the exit status for it, 2.
    int BadInput(const QString &line);

    // What Process or BadInput printed last, for tests.
    const std::string &Output() const { return output_; }

private:
    std::optional<int> CheckBoard(const QString &value);

    QString program_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
    QCommandLineOption board_option_;
    int board_ = 0;
    std::string output_;
};

} // namespace board
