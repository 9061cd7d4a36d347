// cardscope: a live view of the user's shared simulated card, or (with --record) a recording
// of one board without a window.
#include "cardscope/CardLink.h"
#include "cardscope/CommandLine.h"
#include "cardscope/MainUnit.h"
#include "cardscope/Recorder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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
    QCoreApplication::setApplicationName(QStringLiteral("cardscope"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CARDSCOPE_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const cardscope::CommandLine line = cardscope::ParseCommandLine(arguments);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!line.error.isEmpty()) {
        err << "cardscope: " << line.error << "\nTry 'cardscope --help'." << Qt::endl;
        return UsageError;
    }
    if (line.help) {
        out << cardscope::HelpText();
        return 0;
    }
    if (line.version) {
        out << "cardscope " << CARDSCOPE_VERSION << Qt::endl;
        return 0;
    }
    const auto link = cardscope::MakeSimCardLink();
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
    options.board = line.board;
    cardscope::TMainForm form(*link, options);
    form.show();
    return application.exec();
}
