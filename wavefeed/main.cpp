// wavefeed: streams cosine waves to one to eight of the card's DACs through its FIFO.
#include "wavefeed/MainUnit.h"

#include "board/CommandLine.h"

#include <QApplication>

#include <optional>

int main(int argc, char **argv)
{
    board::ProgramCommandLine commandLine(
        QStringLiteral("wavefeed"),
        QStringLiteral(
            "Streams cosine waves to one to eight of the card's DACs through its FIFO."));
    if (const std::optional<int> status = commandLine.Process(argc, argv))
        return *status; // --help, --version, or bad input: before any window opens
    QApplication app(argc, argv);
    // The window runs FormCreate as it is built, before it is first shown; closing it stops a
    // running stream and ends the message loop.
    wavefeed::TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
