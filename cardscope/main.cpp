// cardscope: a live view of the user's shared simulated card, or (with --record) a recording
// of one board without a window.
#include "cardscope/CardLink.h"
#include "cardscope/CommandLine.h"
#include "cardscope/MainUnit.h"
#include "cardscope/Recorder.h"

#include "board/CommandLine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

constexpr int UsageError = 2;
// The recorder reads the card this often: far within the second of history the card keeps at
// its full rate.
constexpr auto RecordPoll = std::chrono::milliseconds(20);

std::atomic<bool> stopRecording{false};

extern "C" void StopRecording(int)
{
    stopRecording.store(true, std::memory_order_relaxed);
}

} // namespace

int main(int argc, char **argv)
{
    // The window only offers to create the shared cards: looking up --board must not make
    // them, so the library is on the existing ones (or none) before the command line is read.
    const auto link = cardscope::MakeSimCardLink();
    link->Attach(false);
    // --help, --version, --board N and bad input as in every program, before any window; the
    // recording's options read from that same parse.
    board::ProgramCommandLine commandLine(
        QStringLiteral("cardscope"),
        QStringLiteral("A live view of the simulated card: its DAC outputs as a scope shows "
                       "them, its FIFO, Port A, and its faults; or, with --record, a recording "
                       "of one board without a window."));
    commandLine.Parser().addOptions(cardscope::RecordingOptions());
    if (const std::optional<int> status = commandLine.Process(argc, argv))
        return *status;
    const cardscope::CommandLine line = cardscope::RecordingOf(commandLine.Parser());
    if (!line.error.isEmpty())
        return commandLine.BadInput(line.error);
    QCoreApplication::setApplicationName(QStringLiteral("cardscope"));
    QCoreApplication::setApplicationVersion(board::ProjectVersion());
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!line.record.isEmpty()) {
        // No display needed: a core application only.
        QCoreApplication application(argc, argv);
        std::signal(SIGINT, StopRecording);
        std::signal(SIGTERM, StopRecording);
        auto next = std::chrono::steady_clock::now();
        const auto wait = [&next] {
            next += RecordPoll;
            std::this_thread::sleep_until(next);
        };
        return cardscope::RunRecording(*link, {line.record, line.seconds, line.board.value_or(0)},
                                       wait, stopRecording, out, err);
    }
    QApplication application(argc, argv);
    cardscope::TMainForm::Options options;
    options.attach = false; // attached above
    options.board = line.board;
    // ~/.config/vorlix/cardscope.ini on Linux.
    options.settingsPath = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("vorlix"), QStringLiteral("cardscope"))
                               .fileName();
    cardscope::TMainForm form(*link, options);
    form.show();
    return application.exec();
}
