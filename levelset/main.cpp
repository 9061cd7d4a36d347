// levelset: sets each of the card's eight DACs to a static level.
#include "levelset/MainUnit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A top-level widget has its own task-bar button; closing it ends the program.
    levelset::TMainForm form;
    form.show();
    return app.exec();
}
