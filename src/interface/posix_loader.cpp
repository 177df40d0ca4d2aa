// The loader layer on POSIX systems. The dynamic loader runs the module's constructor and
// destructor where the Windows loader would send process attach and detach. It sends nothing for
// threads, so a thread other than the loading one is attached when it first enters the library and
// detached when it exits.
#include <pthread.h>

#include "module_entry.h"

namespace earstage {
namespace {

pthread_t loadingThread;

class ThreadAttachment {
 public:
  ThreadAttachment() noexcept : attached_(pthread_equal(pthread_self(), loadingThread) == 0) {
    if (attached_) {
      ModuleEntry(kThreadAttach);
    }
  }
  ~ThreadAttachment() {
    if (attached_) {
      ModuleEntry(kThreadDetach);
    }
  }
  ThreadAttachment(const ThreadAttachment&) = delete;
  ThreadAttachment& operator=(const ThreadAttachment&) = delete;

 private:
  bool attached_;
};

__attribute__((constructor)) void OnLoad() {
  loadingThread = pthread_self();
  ModuleEntry(kProcessAttach);
}

__attribute__((destructor)) void OnUnload() { ModuleEntry(kProcessDetach); }

}  // namespace

void NoteThreadEntry() noexcept {
  thread_local ThreadAttachment attachment;
  static_cast<void>(attachment);
}

}  // namespace earstage
