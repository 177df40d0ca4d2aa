/* The thread that loads the library is not counted, and threads that come after it are, even when
 * the loading thread has ended and the system hands its id to a later thread. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#include "earstage/virtualizer.h"

static void* module;
static GetThreadReferenceCountFunction getThreadReferenceCount;

static void* Load(void* path) {
  module = dlopen((const char*)path, RTLD_NOW | RTLD_LOCAL);
  if (module != NULL) {
    *(void**)&getThreadReferenceCount = dlsym(module, "GetThreadReferenceCount");
  }
  return NULL;
}

static void* Count(void* seen) {
  *(int32_t*)seen = getThreadReferenceCount();
  return NULL;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : EARSTAGE_LIBRARY_PATH;
  pthread_t loader;
  pthread_create(&loader, NULL, Load, (void*)path);
  pthread_join(loader, NULL);
  if (module == NULL || getThreadReferenceCount == NULL) {
    fprintf(stderr, "loading_thread_test: cannot load %s\n", path);
    return 1;
  }
  int failures = 0;
  /* The main thread did not load the library: its first call attaches it. */
  const int32_t mainCount = getThreadReferenceCount();
  if (mainCount != 1) {
    fprintf(stderr, "main thread: count %d, expected 1\n", (int)mainCount);
    ++failures;
  }
  /* Later threads may reuse the loading thread's id; each is counted while it runs. */
  for (int i = 0; i < 3; ++i) {
    int32_t seen = -100;
    pthread_t worker;
    pthread_create(&worker, NULL, Count, &seen);
    pthread_join(worker, NULL);
    if (seen != 2) {
      fprintf(stderr, "worker %d: count %d, expected 2\n", i, (int)seen);
      ++failures;
    }
  }
  if (getThreadReferenceCount() != 1) {
    fprintf(stderr, "after the workers: count %d, expected 1\n", (int)getThreadReferenceCount());
    ++failures;
  }
  if (failures != 0) {
    return 1;
  }
  printf("loading_thread_test: 5 checks passed\n");
  return 0;
}
