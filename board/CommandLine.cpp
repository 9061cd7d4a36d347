/*
 * Checks a program's arguments before its application object exists and turns them into either an
 * exit status or a start card. Process tries the outcomes in a fixed order: parse error, help,
 * version, stray argument, then the card number, which CheckBoard compares with what the board
 * library reports. Failures go through BadInput, which prints one line and yields 2. Once every
 * step has passed, Process stores the card in the process-wide startBoard, where StartBoard reads
 * it later.
 */
#include "board/CommandLine.h"

#include "board/vorlix.h"

#include <QByteArray>

#include <atomic>
#include <cstdio>

#ifndef VORLIX_VERSION
#define VORLIX_VERSION "0"
#endif

namespace board {

namespace {

// Relaxed order is enough for this number: no other data is published through it.
std::atomic<int> startBoard{0};

// Qt's own options, which the application object takes out of argv: accepted here and left
// for it. Those that take a value, then those that do not.
constexpr const char *QtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger"};
constexpr const char *QtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

} // namespace

int StartBoard()
{
    return startBoard.load(std::memory_order_relaxed);
}

void SetStartBoard(int index)
{
    startBoard.store(index, std::memory_order_relaxed);
}

QString ProjectVersion()
{
    return QStringLiteral(VORLIX_VERSION);
}

ProgramCommandLine::ProgramCommandLine(const QString &program, const QString &description)
    : program_(program), help_({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help and exit.")),
      version_({QStringLiteral("v"), QStringLiteral("version")},
               QStringLiteral("Show the version and exit.")),
      board_option_(QStringLiteral("board"),
                    QStringLiteral("Start on card N (0 is the first) instead of the first."),
                    QStringLiteral("N"))
{
    parser_.setApplicationDescription(description);
    // Qt's options are single-dash words (-platform offscreen); ours take one dash or two.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Plain options: parse() merely records them, so Process decides what to print and return.
    parser_.addOption(help_);
    parser_.addOption(version_);
    parser_.addOption(board_option_);
    AddQtOptions(parser_);
}

void AddQtOptions(QCommandLineParser &parser)
{
    for (const char *name : QtValueOptions) {
        // The value name makes the option consume the next word. Without it, the "offscreen" in
        // "-platform offscreen" would be left as a positional argument, which Process refuses.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : QtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

std::optional<int> ProgramCommandLine::Process(int argc, char **argv)
{
    QStringList arguments;
    // argv is only read, so Qt's options are still there when the application object is built from
    // it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return Process(arguments);
}

int ProgramCommandLine::BadInput(const QString &line)
{
    output_ = (program_ + QStringLiteral(": ") + line).toStdString();
    std::fprintf(stderr, "%s\n", output_.c_str());
    return 2;
}

std::optional<int> ProgramCommandLine::Process(const QStringList &arguments)
{
    output_.clear();
    if (!parser_.parse(arguments)) {
        const QStringList unknown = parser_.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString dashes =
                unknown.constFirst().size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
            // All three values go in with one arg() call, so a "%1" typed by the user is not
            // itself replaced.
            return BadInput(QStringLiteral("unknown option %1%2 (see %3 --help)")
                                .arg(dashes, unknown.constFirst(), program_));
        }
        // The other parse error: an option's value is missing.
        if (parser_.errorText().contains(QStringLiteral("board")))
            return BadInput(QStringLiteral("--board needs a card number, as in --board 1"));
        return BadInput(QStringLiteral("%1 (see %2 --help)").arg(parser_.errorText(), program_));
    }
    // A parse error has already returned, so "--help --nosuch" ends with 2, while "--help extra"
    // prints the help and ends with 0.
    if (parser_.isSet(help_)) {
        // helpText() names the program by its path: use the plain name.
        QString text = parser_.helpText();
        const qsizetype eol = text.indexOf(QLatin1Char('\n'));
        text.replace(0, eol, QStringLiteral("Usage: %1 [options]").arg(program_));
        output_ = text.toStdString();
        std::fputs(output_.c_str(), stdout);
        return 0;
    }
    if (parser_.isSet(version_)) {
        output_ = (program_ + QLatin1Char(' ') + ProjectVersion()).toStdString();
        std::printf("%s\n", output_.c_str());
        return 0;
    }
    if (const QStringList extra = parser_.positionalArguments(); !extra.isEmpty())
        return BadInput(QStringLiteral("unexpected argument \"%1\" (see %2 --help)")
                            .arg(extra.constFirst(), program_));
    // Reset first, so that a second call without --board does not keep the earlier card.
    board_ = 0;
    if (parser_.isSet(board_option_)) {
        if (auto status = CheckBoard(parser_.value(board_option_)))
            return status;
    }
    SetStartBoard(board_);
    return std::nullopt;
}

std::optional<int> ProgramCommandLine::CheckBoard(const QString &value)
{
    // Digits only: no sign, no space, no hexadecimal.
    bool digits = !value.isEmpty();
    // toULongLong alone would take "+1" or " 1". Leading zeros pass: "007" is card 7.
    for (const QChar c : value)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits)
        return BadInput(
            QStringLiteral("--board takes a card number (0, 1, ...), not \"%1\"").arg(value));
    bool fits = false;
    // A number too long for 64 bits is still all digits, so it clears fits and is reported as a
    // card that does not exist.
    const qulonglong number = value.toULongLong(&fits);
    // Negative means no cards. That is tested before the cast below, which would turn -1 into a
    // huge unsigned number and let the card through.
    const int64_t highest = BRD_GetHighestBoardIndex();
    if (!fits || highest < 0 || number > static_cast<qulonglong>(highest)) {
        const QString cards = highest < 0    ? QStringLiteral("there are no cards")
                              : highest == 0 ? QStringLiteral("the only card is 0")
                                             : QStringLiteral("the cards are 0 to %1").arg(highest);
        return BadInput(QStringLiteral("no card %1 (%2)").arg(value, cards));
    }
    board_ = static_cast<int>(number);
    return std::nullopt;
}

} // namespace board
