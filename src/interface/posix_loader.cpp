// The loader layer on POSIX systems. The dynamic loader runs the module's constructor and
// destructor where the Windows loader would send process attach and detach. It sends nothing for
// threads, so a thread other than the loading one is attached when it first enters the library and
// detached when it exits.
//
// A thread-specific key marks the attached threads and delivers the detach from its destructor.
// Unlike a thread_local object with a destructor, it allocates nothing on the thread's first call,
// which may be a host's real-time audio thread.
#include <pthread.h>

#include "module_entry.h"

namespace earstage {
namespace {

pthread_t loadingThread;
pthread_key_t attachedKey;
bool keyCreated = false;

void OnThreadExit(void*) { ModuleEntry(kThreadDetach); }

__attribute__((constructor)) void OnLoad() {
  loadingThread = pthread_self();
  keyCreated = pthread_key_create(&attachedKey, OnThreadExit) == 0;
  ModuleEntry(kProcessAttach);
}

__attribute__((destructor)) void OnUnload() {
  // Threads still attached after this exit without running code of an unmapped module.
  if (keyCreated) {
    pthread_key_delete(attachedKey);
    keyCreated = false;
  }
  ModuleEntry(kProcessDetach);
}

}  // namespace

void NoteThreadEntry() noexcept {
  if (!keyCreated || pthread_getspecific(attachedKey) != nullptr ||
      pthread_equal(pthread_self(), loadingThread) != 0) {
    return;
  }
  // Any non-null value marks the thread; only a marked thread counts, so attach and detach pair.
  if (pthread_setspecific(attachedKey, &attachedKey) == 0) {
    ModuleEntry(kThreadAttach);
  }
}

}  // namespace earstage
