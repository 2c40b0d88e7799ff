#include "update/ProgramStorage.h"

#include <cstdlib>
#include <new>

namespace updater {

void* ProgramStorage::operator new(std::size_t size) {
    // calloc hands out fresh pages of a block this large without writing them.
    void* storage = std::calloc(1, size);
    if (storage == nullptr) {
        throw std::bad_alloc();
    }
    return storage;
}

void ProgramStorage::operator delete(void* storage) noexcept {
    std::free(storage);
}

std::unique_ptr<ProgramStorage> MakeProgramStorage() {
    // Default-initialised: the buffers keep calloc's zeros.
    return std::unique_ptr<ProgramStorage>(new ProgramStorage);
}

}  // namespace updater
