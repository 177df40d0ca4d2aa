/* A host written in C: loads the shared library at run time, resolves the four exports by name and
 * drives virtualizer objects only through the four-slot table of the C view. */
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "earstage/virtualizer.h"
#include "host_checks.h"

static CreateVirtualizerFunction createVirtualizer;
static GetProcessReferenceCountFunction getProcessReferenceCount;
static GetThreadReferenceCountFunction getThreadReferenceCount;
static VirtualizerCheckFormatFunction checkFormat;

static bool SetFormat(IVirtualizer* v, int32_t rate, int32_t channels, int32_t mode) {
  return v->table->SetFormat(v, rate, channels, mode);
}
static int32_t Process(IVirtualizer* v, float* samples, int32_t frames) {
  return v->table->Process(v, samples, frames);
}

/* Deterministic test signal: frame index and channel give the value. */
static float Signal(long frame, int channel) {
  unsigned long x = (unsigned long)frame * 2654435761u + (unsigned long)channel * 40503u;
  return (float)((x >> 8) % 2001) / 1000.0f - 1.0f;
}

static void Fill(float* buffer, long firstFrame, int32_t frames) {
  for (int32_t j = 0; j < frames; ++j) {
    buffer[2 * j] = Signal(firstFrame + j, 0);
    buffer[2 * j + 1] = Signal(firstFrame + j, 1);
  }
}

/* Renders `calls` requests of `frames` each, recording each call's result. */
static void RunPattern(IVirtualizer* v, int32_t frames, int calls, int32_t* results,
                       float* delivered) {
  float* buffer = malloc(sizeof(float) * 2 * (size_t)(frames > 0 ? frames : 1));
  long fed = 0;
  long out = 0;
  for (int i = 0; i < calls; ++i) {
    Fill(buffer, fed, frames);
    fed += frames;
    results[i] = Process(v, buffer, frames);
    if (results[i] > 0 && delivered != NULL) {
      memcpy(delivered + 2 * out, buffer, sizeof(float) * 2 * (size_t)results[i]);
      out += results[i];
    }
  }
  free(buffer);
}

static pthread_barrier_t entered;
static pthread_barrier_t counted;

/* Enters the library, then waits until the main thread has read the count. */
static void* ThreadBody(void* unused) {
  (void)unused;
  int32_t* seen = malloc(sizeof(int32_t));
  *seen = getThreadReferenceCount();
  pthread_barrier_wait(&entered);
  pthread_barrier_wait(&counted);
  return seen;
}

static void TestCountersAndFormats(void) {
  CHECK(getProcessReferenceCount() == 1);
  CHECK(getThreadReferenceCount() == 0);
  /* Three threads attach on their first call and detach as they end; the loading thread is not
   * counted. */
  enum { kThreads = 3 };
  pthread_t threads[kThreads];
  pthread_barrier_init(&entered, NULL, kThreads + 1);
  pthread_barrier_init(&counted, NULL, kThreads + 1);
  for (int t = 0; t < kThreads; ++t) {
    CHECK(pthread_create(&threads[t], NULL, ThreadBody, NULL) == 0);
  }
  pthread_barrier_wait(&entered);
  CHECK(getThreadReferenceCount() == kThreads);
  pthread_barrier_wait(&counted);
  for (int t = 0; t < kThreads; ++t) {
    void* seen = NULL;
    CHECK(pthread_join(threads[t], &seen) == 0);
    CHECK(seen != NULL && *(int32_t*)seen >= 1 && *(int32_t*)seen <= kThreads);
    free(seen);
  }
  pthread_barrier_destroy(&entered);
  pthread_barrier_destroy(&counted);
  CHECK(getThreadReferenceCount() == 0);

  static const int32_t rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
  for (int r = 0; r < 6; ++r) {
    for (int32_t mode = 1; mode <= 2; ++mode) {
      CHECK(checkFormat(rates[r], 2, mode) == 1);
      CHECK(checkFormat(rates[r] + 1, 2, mode) == 0);
      CHECK(checkFormat(rates[r] - 1, 2, mode) == 0);
      CHECK(checkFormat(rates[r], 1, mode) == 0);
      CHECK(checkFormat(rates[r], 6, mode) == 0);
    }
    CHECK(checkFormat(rates[r], 2, 0) == 0);
    CHECK(checkFormat(rates[r], 2, 3) == 0);
    CHECK(checkFormat(rates[r], 2, -1) == 0);
  }
  CHECK(checkFormat(0, 2, 1) == 0);
  CHECK(checkFormat(22050, 2, 1) == 0);
  CHECK(checkFormat(132300, 2, 1) == 0);
}

static void TestPassThrough(void) {
  IVirtualizer* v = createVirtualizer();
  CHECK(v != NULL);
  float buffer[2 * 300];
  float copy[2 * 300];
  Fill(buffer, 0, 300);
  memcpy(copy, buffer, sizeof buffer);
  v->table->Reset(v);
  CHECK(Process(v, buffer, 300) == 300);
  CHECK(memcmp(buffer, copy, sizeof buffer) == 0);
  v->table->Release(v);
}

static void TestDeliveryPatterns(void) {
  IVirtualizer* v = createVirtualizer();
  CHECK(SetFormat(v, 44100, 2, 1));
  int32_t results[64];

  /* 1024-frame requests: three empty calls, then one block's rendering per four calls. */
  float* reference = malloc(sizeof(float) * 2 * 4096 * 4);
  float* delivered = malloc(sizeof(float) * 2 * 4096 * 4);
  RunPattern(v, 4096, 4, results, reference);
  for (int i = 0; i < 4; ++i) CHECK(results[i] == 4096);
  CHECK(SetFormat(v, 44100, 2, 1)); /* reused engine: the stream starts over */
  RunPattern(v, 1024, 16, results, delivered);
  for (int i = 0; i < 3; ++i) CHECK(results[i] == 0);
  for (int i = 3; i < 16; ++i) CHECK(results[i] == 1024);
  /* Call 4 delivers the rendering of call 1's input: the first 1024 rendered frames. */
  CHECK(memcmp(delivered, reference, sizeof(float) * 2 * 1024 * 13) == 0);

  /* 1000-frame requests: calls 1-4 empty, call 5 delivers, call 45 is empty again. */
  v->table->Reset(v);
  int32_t many[60];
  RunPattern(v, 1000, 60, many, NULL);
  for (int i = 0; i < 60; ++i) {
    const int call = i + 1;
    const int32_t expected = (call <= 4 || call == 45) ? 0 : 1000;
    CHECK(many[i] == expected);
  }

  /* 8192 + 100 frames: two blocks rendered, nothing delivered; then 8192 delivers. */
  v->table->Reset(v);
  float* big = malloc(sizeof(float) * 2 * 8292);
  Fill(big, 0, 8292);
  CHECK(Process(v, big, 8292) == 0);
  Fill(big, 8292, 8192);
  CHECK(Process(v, big, 8192) == 8192);
  CHECK(Process(v, big, 8192) == 8192);
  free(big);
  free(reference);
  free(delivered);
  v->table->Release(v);
}

static void TestSilenceImpulseAndFormatChanges(void) {
  IVirtualizer* v = createVirtualizer();
  CHECK(SetFormat(v, 48000, 2, 2));
  float* buffer = calloc(2 * 4096, sizeof(float));
  int allZero = 1;
  for (int call = 0; call < 3; ++call) {
    memset(buffer, 0, sizeof(float) * 2 * 4096);
    CHECK(Process(v, buffer, 4096) == 4096);
    for (int i = 0; i < 2 * 4096; ++i) allZero &= (buffer[i] == 0.0f);
  }
  CHECK(allZero);

  /* An impulse on channel 0 at 44100 Hz, mode 1: the left ear starts with gain x first sample. */
  CHECK(SetFormat(v, 44100, 2, 1));
  memset(buffer, 0, sizeof(float) * 2 * 4096);
  buffer[0] = 1.0f;
  CHECK(Process(v, buffer, 4096) == 4096);
  const double expected = 1.51 * 13148.0 / 32767.0;
  CHECK(fabs(buffer[0] - expected) < 1e-5);
  printf("impulse, left ear, first sample: %.7f (expected %.7f)\n", buffer[0], expected);

  /* An unsupported format unconfigures the object: audio passes through again. */
  CHECK(!SetFormat(v, 44100, 1, 1));
  Fill(buffer, 0, 4096);
  float* copy = malloc(sizeof(float) * 2 * 4096);
  memcpy(copy, buffer, sizeof(float) * 2 * 4096);
  CHECK(Process(v, buffer, 4096) == 4096);
  CHECK(memcmp(buffer, copy, sizeof(float) * 2 * 4096) == 0);
  CHECK(!SetFormat(v, 22050, 2, 1));
  CHECK(!SetFormat(v, 44100, 2, 3));
  CHECK(Process(v, buffer, 0) == 0);
  free(copy);
  free(buffer);
  v->table->Release(v);
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : EARSTAGE_LIBRARY_PATH;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "host_test: cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  *(void**)&createVirtualizer = dlsym(module, "CreateVirtualizer");
  *(void**)&getProcessReferenceCount = dlsym(module, "GetProcessReferenceCount");
  *(void**)&getThreadReferenceCount = dlsym(module, "GetThreadReferenceCount");
  *(void**)&checkFormat = dlsym(module, "VirtualizerCheckFormat");
  if (!createVirtualizer || !getProcessReferenceCount || !getThreadReferenceCount || !checkFormat) {
    fprintf(stderr, "host_test: an export is missing from %s\n", path);
    return 1;
  }
  TestCountersAndFormats();
  TestPassThrough();
  TestDeliveryPatterns();
  TestSilenceImpulseAndFormatChanges();
  dlclose(module);
  return HostChecksSummary("host_test");
}
