// The program's command line. The program itself takes none; the one switch
// it knows puts an emulated device on an in-process MIDI bus in place of the
// system's MIDI devices, for demonstrations and for the tests that drive the
// window:
//   --emulate [--link-rate BYTES_PER_S] [--time-divisor N]
//             [device options of the emulator]
// --time-divisor divides every time limit and pause of the dialog and the
// update by N, so that tests reach the time-outs in moments.
#pragma once

#include <string>
#include <vector>

#include "shell/demo/DemoDevice.h"
#include "shell/dialog/DialogTiming.h"

namespace updater::shell::win32 {

struct ProgramArguments {
    bool emulate = false;
    DemoSettings emulation;
    DialogTiming timing;
    std::string flashOutPath;  // empty: the flash is not written out
    std::string error;         // not empty: the arguments were not usable
};

ProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments);

}  // namespace updater::shell::win32
