#ifndef KRL_LIBRARY_THREAD_H_
#define KRL_LIBRARY_THREAD_H_

#include <chrono>
#include <functional>

// Runs work on a thread of the library, where handlers' operations are called. The work holds references to
// everything it uses. False when no thread could be started (the work then never runs).
bool runOnLibraryThread(std::function<void()> work);

// True on a thread that runOnLibraryThread started: code there must not wait for the library's requests,
// since one of them may be its own.
bool onLibraryThread();

// Waits up to `timeout` for the library's threads to end and joins them, so that nothing of theirs (OpenSSL's
// state of each thread among it) is still in use while the process exits. The tools call it last, after
// their access points are finalized; not on a library thread. False when one did not end in time: it is
// left running.
bool endLibraryThreads(std::chrono::milliseconds timeout);

// Ends the library's threads, waiting a few seconds at most, when it goes: a tool's main makes one before its
// application, so that it goes after the application's teardown.
class LibraryThreadsEnd {
public:
    LibraryThreadsEnd() = default;
    ~LibraryThreadsEnd() { endLibraryThreads(std::chrono::seconds(3)); }
    LibraryThreadsEnd(const LibraryThreadsEnd&) = delete;
    LibraryThreadsEnd& operator=(const LibraryThreadsEnd&) = delete;
};

#endif  // KRL_LIBRARY_THREAD_H_
