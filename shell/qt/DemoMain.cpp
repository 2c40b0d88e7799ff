// The demonstration: the Updater window with one emulated device attached on
// an in-process MIDI bus. It claims an instance slot like the program does.
#include <QApplication>

#include "shell/UpdaterApplication.h"
#include "shell/ExecutableName.h"
#include "shell/demo/DemoDevice.h"
#include "shell/qt/QtFrontEnd.h"
#include "shell/slots/LockFileSlotClaimer.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    updater::shell::DemoDevice demo;
    updater::shell::LockFileSlotClaimer slotClaimer(updater::shell::OpenUserSlotDirectory());
    updater::shell::qt::QtFrontEnd frontEnd(demo.Bus(), demo.Bus(),
                                            [&demo](int instance) { demo.Attach(instance); });
    updater::shell::UpdaterApplication theApp(slotClaimer, frontEnd,
                                          updater::shell::ExecutableBaseName(argv[0]));
    theApp.InitInstance();
    return 0;
}
