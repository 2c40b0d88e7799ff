#include "update/ProgramStorage.h"

namespace updater {

ProgramStorage& programStorage() {
    static ProgramStorage storage;
    return storage;
}

}  // namespace updater
