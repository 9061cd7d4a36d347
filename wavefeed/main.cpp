// wavefeed: streams cosine waves to one to eight of the card's DACs through its FIFO.
#include "wavefeed/MainUnit.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The window runs FormCreate as it is built, before it is first shown; closing it stops a
    // running stream and ends the message loop.
    wavefeed::TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
