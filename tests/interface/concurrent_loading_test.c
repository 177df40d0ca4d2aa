/* The library as a host's threads meet it: loads and unloads racing each other, threads that
 * come and go while others render, every thread with objects of its own. Run under
 * ThreadSanitizer by the test command, this is where a race in the loader layer or the counters
 * shows. Every thread renders the same input and must get the same bits. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "earstage/virtualizer.h"

enum { kThreads = 6, kRounds = 4, kChurn = 40, kFrames = 4096 };

static const char* path;
static int failures;
static int checks;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static float reference[2 * kFrames];
static int haveReference;
static pthread_barrier_t start;
static int useBarrier;

static void Check(int ok, const char* what) {
  pthread_mutex_lock(&lock);
  ++checks;
  if (!ok) {
    ++failures;
    fprintf(stderr, "concurrent_loading_test: failed: %s\n", what);
  }
  pthread_mutex_unlock(&lock);
}

static void Input(float* samples) {
  unsigned state = 12345u;
  for (int i = 0; i < 2 * kFrames; ++i) {
    state = state * 1664525u + 1013904223u;
    samples[i] = (float)(state >> 8) / 16777216.0f - 0.5f;
  }
}

/* Loads the library, renders two blocks with an object of its own, unloads. */
static void* Render(void* unused) {
  (void)unused;
  if (useBarrier) {
    pthread_barrier_wait(&start);
  }
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  Check(module != NULL, "dlopen");
  if (module == NULL) {
    return NULL;
  }
  CreateVirtualizerFunction create;
  GetThreadReferenceCountFunction threads;
  *(void**)&create = dlsym(module, "CreateVirtualizer");
  *(void**)&threads = dlsym(module, "GetThreadReferenceCount");
  Check(create != NULL && threads != NULL, "dlsym");
  if (create != NULL && threads != NULL) {
    IVirtualizer* v = create();
    Check(v != NULL, "CreateVirtualizer");
    if (v != NULL) {
      float samples[2 * kFrames];
      Check(v->table->SetFormat(v, 48000, 2, 1), "SetFormat");
      for (int block = 0; block < 2; ++block) {
        Input(samples);
        Check(v->table->Process(v, samples, kFrames) == kFrames, "Process");
      }
      pthread_mutex_lock(&lock);
      if (!haveReference) {
        memcpy(reference, samples, sizeof samples);
        haveReference = 1;
      }
      const int same = memcmp(reference, samples, sizeof samples) == 0;
      pthread_mutex_unlock(&lock);
      Check(same, "every thread renders the same bits");
      v->table->Release(v);
    }
    Check(threads() >= 0, "GetThreadReferenceCount");
  }
  dlclose(module);
  return NULL;
}

static VirtualizerCheckFormatFunction checkFormat;

/* A short-lived thread that enters the library once. */
static void* Enter(void* unused) {
  (void)unused;
  Check(checkFormat(48000, 2, 1) == 1, "VirtualizerCheckFormat");
  return NULL;
}

int main(int argc, char** argv) {
  path = argc > 1 ? argv[1] : EARSTAGE_LIBRARY_PATH;
  /* One handle held throughout, so that churning threads always find the library mapped. */
  void* held = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (held == NULL) {
    fprintf(stderr, "concurrent_loading_test: cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  *(void**)&checkFormat = dlsym(held, "VirtualizerCheckFormat");
  for (int round = 0; round < kRounds; ++round) {
    pthread_t renderers[kThreads];
    pthread_t churn[kChurn];
    for (int t = 0; t < kThreads; ++t) {
      pthread_create(&renderers[t], NULL, Render, NULL);
    }
    for (int t = 0; t < kChurn; ++t) {
      pthread_create(&churn[t], NULL, Enter, NULL);
    }
    for (int t = 0; t < kChurn; ++t) {
      pthread_join(churn[t], NULL);
    }
    for (int t = 0; t < kThreads; ++t) {
      pthread_join(renderers[t], NULL);
    }
  }
  dlclose(held);
  /* And loads racing each other with nothing held, so that each round maps the library afresh
   * and one thread runs its constructor while the others enter it. */
  useBarrier = 1;
  pthread_barrier_init(&start, NULL, kThreads);
  for (int round = 0; round < 5 * kRounds; ++round) {
    pthread_t renderers[kThreads];
    for (int t = 0; t < kThreads; ++t) {
      pthread_create(&renderers[t], NULL, Render, NULL);
    }
    for (int t = 0; t < kThreads; ++t) {
      pthread_join(renderers[t], NULL);
    }
  }
  pthread_barrier_destroy(&start);
  if (failures != 0) {
    fprintf(stderr, "concurrent_loading_test: %d of %d checks failed\n", failures, checks);
    return 1;
  }
  printf("concurrent_loading_test: %d checks passed\n", checks);
  return 0;
}
