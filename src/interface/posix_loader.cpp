// The loader layer on POSIX systems. The dynamic loader runs the module's constructor and
// destructor where the Windows loader would send process attach and detach. It sends nothing for
// threads, so a thread other than the loading one is attached when it first enters the library and
// detached when it exits.
//
// A thread-specific key marks each thread and delivers the detach from its destructor. Unlike a
// thread_local object with a destructor, it needs no allocation on a thread's first call (which
// may be a host's real-time audio thread), unless the process already uses more than 32 keys:
// then glibc obtains one small block for the thread's key values. If that fails, the thread just
// goes uncounted.
#include <pthread.h>

#include <atomic>

#include "module_entry.h"

namespace earstage {
namespace {

pthread_key_t markKey;
// Set, after the key exists, by the constructor and cleared by the destructor; read by every
// thread that enters. The release and acquire make the key visible with the flag: a thread may
// enter while another thread's dlopen runs the constructor.
std::atomic<bool> keyCreated{false};
// The two marks a thread can carry. The loading thread is marked rather than remembered by its
// id, because the id of a thread that has ended is given to later threads.
char loadingMark;
char attachedMark;

void OnThreadExit(void* mark) {
  if (mark == &attachedMark) {
    ModuleEntry(kThreadDetach);
  }
}

__attribute__((constructor)) void OnLoad() {
  if (pthread_key_create(&markKey, OnThreadExit) == 0) {
    if (pthread_setspecific(markKey, &loadingMark) == 0) {
      keyCreated.store(true, std::memory_order_release);
    } else {
      pthread_key_delete(markKey);
    }
  }
  ModuleEntry(kProcessAttach);
}

__attribute__((destructor)) void OnUnload() {
  // Threads still attached after this exit without running code of an unmapped module.
  if (keyCreated.exchange(false, std::memory_order_acq_rel)) {
    pthread_key_delete(markKey);
  }
  ModuleEntry(kProcessDetach);
}

}  // namespace

void NoteThreadEntry() noexcept {
  if (!keyCreated.load(std::memory_order_acquire) || pthread_getspecific(markKey) != nullptr) {
    return;
  }
  // Only a marked thread counts, so attach and detach pair.
  if (pthread_setspecific(markKey, &attachedMark) == 0) {
    ModuleEntry(kThreadAttach);
  }
}

}  // namespace earstage
