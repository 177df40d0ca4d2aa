/*
 * A host written in C: loads earstage.dll at run time, finds its exports by name and by ordinal,
 * watches the loader's attach counters, and drives virtualizer objects through the C view of the
 * four-slot table only. Prints "host_test: N checks passed" when everything held; under Wine a
 * program that never started can exit 0 too, so the test looks for that line.
 *
 * Usage: host_test [path of earstage.dll]   (default: earstage.dll beside the program)
 */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "earstage/virtualizer.h"
#include "host_checks.h"

/* --- Threads whose starts and ends the loader reports --------------------------------------- */

typedef struct Worker {
  HANDLE thread;
  HANDLE started; /* set by the worker once it runs */
  HANDLE finish;  /* set by the test to let it end */
} Worker;

static DWORD WINAPI WorkerMain(LPVOID argument) {
  Worker* worker = (Worker*)argument;
  SetEvent(worker->started);
  WaitForSingleObject(worker->finish, INFINITE);
  return 0;
}

static int StartWorker(Worker* worker) {
  worker->started = CreateEventA(NULL, TRUE, FALSE, NULL);
  worker->finish = CreateEventA(NULL, TRUE, FALSE, NULL);
  worker->thread = CreateThread(NULL, 0, WorkerMain, worker, 0, NULL);
  if (worker->started == NULL || worker->finish == NULL || worker->thread == NULL) {
    return 0;
  }
  /* The thread attach is delivered on the new thread before its start routine runs. */
  return WaitForSingleObject(worker->started, 10000) == WAIT_OBJECT_0;
}

static int EndWorker(Worker* worker) {
  /* The handle is signalled once the thread is gone, after its thread detach. */
  SetEvent(worker->finish);
  const int ended = WaitForSingleObject(worker->thread, 10000) == WAIT_OBJECT_0;
  CloseHandle(worker->thread);
  CloseHandle(worker->started);
  CloseHandle(worker->finish);
  return ended;
}

/* --- The exports ---------------------------------------------------------------------------- */

static CreateVirtualizerFunction createVirtualizer;
static GetProcessReferenceCountFunction getProcessReferenceCount;
static GetThreadReferenceCountFunction getThreadReferenceCount;
static VirtualizerCheckFormatFunction virtualizerCheckFormat;

/* Looks an export up by name and by ordinal; both must give the same address. */
static FARPROC FindExport(HMODULE module, const char* name, WORD ordinal) {
  const FARPROC byName = GetProcAddress(module, name);
  const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  HostCheck(byName != NULL, name, __FILE__, __LINE__);
  HostCheck(byOrdinal != NULL && byOrdinal == byName, name, __FILE__, __LINE__);
  return byName;
}

/* --- Virtualizer objects, through the table alone ------------------------------------------- */

enum { kBlockFrames = 4096, kMaxFrames = 4096 };

static float buffer[2 * kMaxFrames];
static float input[2 * kMaxFrames];

/* Fills the request with silence, or with a unit impulse on the left input at frame 0, and keeps
 * a copy to compare the buffer with. */
static void FillRequest(int frames, int impulse) {
  for (int i = 0; i < 2 * frames; ++i) {
    input[i] = 0.0f;
  }
  if (impulse) {
    input[0] = 1.0f;
  }
  memcpy(buffer, input, sizeof(float) * 2 * (size_t)frames);
}

/* Fills the request with a ramp on both channels, every sample distinct. */
static void FillRamp(int frames) {
  for (int i = 0; i < 2 * frames; ++i) {
    input[i] = (float)i / (float)(2 * frames) - 0.5f;
  }
  memcpy(buffer, input, sizeof(float) * 2 * (size_t)frames);
}

static int BufferHoldsInput(int frames) {
  return memcmp(buffer, input, sizeof(float) * 2 * (size_t)frames) == 0;
}

/* The first sample of the rendering of an impulse on the left input at 44100 Hz, mode 1: the
 * front-left pair's left ear begins with 13148 / 32767, and the base rates' gain is 1.51. */
static int IsImpulseOnset(float left) {
  const float expected = 1.51f * (13148.0f / 32767.0f);
  return fabsf(left - expected) <= 2e-5f;
}

static void CheckUnconfigured(void) {
  IVirtualizer* object = createVirtualizer();
  CHECK(object != NULL && object->table != NULL);
  if (object == NULL) {
    return;
  }
  /* An unconfigured object passes audio through untouched and returns the frame count. */
  FillRamp(1024);
  CHECK(object->table->Process(EARSTAGE_SELF(object), buffer, 1024) == 1024);
  CHECK(BufferHoldsInput(1024));
  object->table->Reset(EARSTAGE_SELF(object));
  /* A rejected format leaves it unconfigured. */
  CHECK(!object->table->SetFormat(EARSTAGE_SELF(object), 44100, 1, 1));
  CHECK(object->table->Process(EARSTAGE_SELF(object), buffer, 1024) == 1024);
  CHECK(BufferHoldsInput(1024));
  object->table->Release(EARSTAGE_SELF(object));
}

static void CheckConfigured(void) {
  IVirtualizer* object = createVirtualizer();
  CHECK(object != NULL);
  if (object == NULL) {
    return;
  }
  const int configured = object->table->SetFormat(EARSTAGE_SELF(object), 44100, 2, 1);
  CHECK(configured);
  if (configured) {
    /* Requests of 1024 frames: calls 1 to 3 return 0 and leave the input in the buffer; call 4
     * delivers the rendering of call 1's input, which held the impulse. */
    int emptyCallsHeldInput = 1;
    for (int call = 1; call <= 3; ++call) {
      FillRequest(1024, call == 1);
      CHECK(object->table->Process(EARSTAGE_SELF(object), buffer, 1024) == 0);
      emptyCallsHeldInput = emptyCallsHeldInput && BufferHoldsInput(1024);
    }
    CHECK(emptyCallsHeldInput);
    FillRequest(1024, 0);
    CHECK(object->table->Process(EARSTAGE_SELF(object), buffer, 1024) == 1024);
    CHECK(IsImpulseOnset(buffer[0]));
    printf("host_test: impulse onset %.7f (expected %.7f)\n", buffer[0],
           1.51f * (13148.0f / 32767.0f));

    /* The same format again resets the stream; requests of a whole block then come back
     * rendered in the same call, each from its own input. */
    CHECK(object->table->SetFormat(EARSTAGE_SELF(object), 44100, 2, 1));
    for (int call = 1; call <= 3; ++call) {
      FillRequest(kBlockFrames, 1);
      CHECK(object->table->Process(EARSTAGE_SELF(object), buffer, kBlockFrames) == kBlockFrames);
      CHECK(IsImpulseOnset(buffer[0]));
    }
    /* After Reset the stream starts over: a quarter block is not delivered yet. */
    object->table->Reset(EARSTAGE_SELF(object));
    FillRequest(1024, 1);
    CHECK(object->table->Process(EARSTAGE_SELF(object), buffer, 1024) == 0);
    CHECK(BufferHoldsInput(1024));
  }
  object->table->Release(EARSTAGE_SELF(object));
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "earstage.dll";

  /* A thread running before the load: its end later is reported without a start. */
  Worker early;
  CHECK(StartWorker(&early));

  HMODULE module = LoadLibraryA(path);
  CHECK(module != NULL);
  if (module == NULL) {
    printf("host_test: cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return HostChecksSummary("host_test");
  }

  createVirtualizer =
      (CreateVirtualizerFunction)(void (*)(void))FindExport(module, "CreateVirtualizer", 1);
  getProcessReferenceCount = (GetProcessReferenceCountFunction)(void (*)(void))FindExport(
      module, "GetProcessReferenceCount", 2);
  getThreadReferenceCount = (GetThreadReferenceCountFunction)(void (*)(void))FindExport(
      module, "GetThreadReferenceCount", 3);
  virtualizerCheckFormat = (VirtualizerCheckFormatFunction)(void (*)(void))FindExport(
      module, "VirtualizerCheckFormat", 4);
  if (!createVirtualizer || !getProcessReferenceCount || !getThreadReferenceCount ||
      !virtualizerCheckFormat) {
    return HostChecksSummary("host_test");
  }

  /* The counters: one process attach; threads counted from the load on. */
  CHECK(getProcessReferenceCount() == 1);
  CHECK(getThreadReferenceCount() == 0);
  enum { kWorkers = 3 };
  Worker workers[kWorkers];
  for (int i = 0; i < kWorkers; ++i) {
    CHECK(StartWorker(&workers[i]));
    CHECK(getThreadReferenceCount() == i + 1);
  }
  for (int i = kWorkers - 1; i >= 0; --i) {
    CHECK(EndWorker(&workers[i]));
    CHECK(getThreadReferenceCount() == i);
  }
  CHECK(EndWorker(&early));
  CHECK(getThreadReferenceCount() == -1);
  CHECK(getProcessReferenceCount() == 1);

  /* The format check needs no object. */
  CHECK(virtualizerCheckFormat(44100, 2, 1) == 1);
  CHECK(virtualizerCheckFormat(192000, 2, 2) == 1);
  CHECK(virtualizerCheckFormat(44101, 2, 1) == 0);
  CHECK(virtualizerCheckFormat(44100, 1, 1) == 0);
  CHECK(virtualizerCheckFormat(44100, 2, 3) == 0);

  CheckUnconfigured();
  CheckConfigured();

  CHECK(FreeLibrary(module));

  return HostChecksSummary("host_test");
}
