#ifndef KRL_LIBRARY_THREAD_H_
#define KRL_LIBRARY_THREAD_H_

#include <functional>

// Runs work on a detached thread of the library, where handlers' operations are called. The work holds
// references to everything it uses. False when no thread could be started (the work then never runs).
bool runOnLibraryThread(std::function<void()> work);

// True on a thread that runOnLibraryThread started: code there must not wait for the library's requests,
// since one of them may be its own.
bool onLibraryThread();

#endif  // KRL_LIBRARY_THREAD_H_
