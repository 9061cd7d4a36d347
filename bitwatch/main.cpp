// bitwatch: shows Port A's eight lines as lamps and toggles them. No settings.
#include "bitwatch/MainUnit.h"

#include "board/CommandLine.h"

#include <QApplication>

#include <optional>

int main(int argc, char **argv)
{
    board::ProgramCommandLine commandLine(
        QStringLiteral("bitwatch"),
        QStringLiteral("Shows Port A's eight lines as lamps and toggles them."));
    if (const std::optional<int> status = commandLine.Process(argc, argv))
        return *status; // --help, --version, or bad input: before any window opens
    QApplication application(argc, argv);
    bitwatch::TMainForm MainForm;
    MainForm.show();
    return application.exec();
}
