#include "krl/library_thread.h"

#include <system_error>
#include <thread>

namespace {

thread_local bool tlsLibraryThread = false;

}  // namespace

bool runOnLibraryThread(std::function<void()> work) {
    try {
        std::thread([work = std::move(work)] {
            tlsLibraryThread = true;
            work();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool onLibraryThread() { return tlsLibraryThread; }
