// A copy of the program reduced to its start: waits for "go" on standard
// input, claims the lowest free slot, prints "slot N" or "refused", and holds
// the slot until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "shell/slots/LockFileSlotClaimer.h"

int main() {
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") {
        return 2;
    }
    updater::shell::LockFileSlotClaimer claimer(updater::shell::OpenUserSlotDirectory());
    const int slot = updater::shell::ClaimLowestSlot(claimer);
    if (slot == 0) {
        std::cout << "refused" << std::endl;
    } else {
        std::cout << "slot " << slot << std::endl;
    }
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
