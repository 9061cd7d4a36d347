// levelset: sets each of the card's eight DACs to a static level.
#include "levelset/MainUnit.h"

#include "board/CommandLine.h"

#include <QApplication>

#include <optional>

int main(int argc, char **argv)
{
    board::ProgramCommandLine commandLine(
        QStringLiteral("levelset"),
        QStringLiteral("Sets each of the card's eight DACs to a static level."));
    if (const std::optional<int> status = commandLine.Process(argc, argv))
        return *status; // --help, --version, or bad input: before any window opens
    QApplication app(argc, argv);
    // A top-level widget has its own task-bar button; closing it ends the program.
    levelset::TMainForm form;
    form.show();
    return app.exec();
}
