// bitwatch: shows Port A's eight lines as lamps and toggles them. No command line, no settings.
#include "bitwatch/MainUnit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    bitwatch::TMainForm MainForm;
    MainForm.show();
    return application.exec();
}
