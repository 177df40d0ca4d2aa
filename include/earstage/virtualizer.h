/*
 * earstage: headphone virtualizer. The host's header, for C and for C++.
 *
 * A host creates one virtualizer object per audio stream with CreateVirtualizer, configures it
 * with SetFormat, renders interleaved 32-bit float stereo in place with Process, drops buffered
 * audio with Reset and destroys the object with Release. Everything runs on the caller's thread,
 * inside the call; the library starts no threads and takes no locks.
 *
 * Units: counts are frames (one float per channel), never samples. A stereo frame is two floats,
 * left then right.
 *
 * Threads: one object must not be used by two threads at once; distinct objects share nothing and
 * may be used on different threads. The four exported functions may be called from any thread.
 *
 * Supported formats: 2 channels; 44100, 48000, 88200, 96000, 176400 or 192000 Hz; mode 1 (dry
 * room, long faint tail) or mode 2 (live room). Nothing else, not even a rate 1 Hz off.
 *
 * Module attach counters. The library counts the loader's attach notifications:
 *   process count: +1 when the library is loaded into the process, -1 when it is unloaded (on
 *                  Linux, its load-time constructor and unload-time destructor);
 *   thread count:  on Windows, +1 for every thread that starts while the library is loaded and -1
 *                  for every thread that ends (the loader's thread attach and detach); on Linux,
 *                  whose loader sends no thread notifications, +1 when a thread other than the one
 *                  that loaded the library first calls an exported function or interface method,
 *                  and -1 when such a thread exits.
 * The thread count is not clamped: on Windows, threads running before the load that end later
 * make it negative.
 */
#ifndef EARSTAGE_VIRTUALIZER_H
#define EARSTAGE_VIRTUALIZER_H

#include <stdint.h>

/*
 * Calling conventions. EARSTAGE_CALL is the exports' (__stdcall on 32-bit Windows, with the names
 * undecorated by the DLL's export table). The interface methods are __thiscall on 32-bit Windows:
 * the object in ECX, the arguments on the stack, popped by the callee. C cannot declare __thiscall
 * pointers portably, so the C view declares the slots __fastcall with a second, unused parameter,
 * which travels in EDX: the same call. A C host passes the object to a slot as
 * EARSTAGE_SELF(object), which supplies that parameter where it exists. Elsewhere the platform's
 * one convention applies and EARSTAGE_SELF(object) is the object alone.
 */
#if defined(_WIN32)
#if defined(_M_IX86) || defined(__i386__)
#define EARSTAGE_CALL __stdcall
#define EARSTAGE_METHOD_CALL __fastcall
/* clang-format off: a parameter list, not a declaration */
#define EARSTAGE_SELF_PARAMETER(name) IVirtualizer *name, void *name##Edx
/* clang-format on */
#define EARSTAGE_SELF(object) (object), (void*)0
#else
#define EARSTAGE_CALL
#define EARSTAGE_METHOD_CALL
#define EARSTAGE_SELF_PARAMETER(name) IVirtualizer* name
#define EARSTAGE_SELF(object) (object)
#endif
/* The DLL's exports and their ordinals come from its module-definition file alone; the library
 * marks nothing for export itself, which on 32-bit Windows would add the decorated names. */
#if defined(EARSTAGE_BUILDING_LIBRARY)
#define EARSTAGE_EXPORT
#else
#define EARSTAGE_EXPORT __declspec(dllimport)
#endif
#else
#define EARSTAGE_CALL
#define EARSTAGE_METHOD_CALL
#define EARSTAGE_SELF_PARAMETER(name) IVirtualizer* name
#define EARSTAGE_SELF(object) (object)
#define EARSTAGE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define EARSTAGE_NOEXCEPT noexcept
#else
#include <stdbool.h>
#define EARSTAGE_NOEXCEPT
#endif

#ifdef __cplusplus

/*
 * The object interface. Its table holds exactly these four slots, in this order, and no
 * destructor: hosts are compiled against it. Destroy an object with Release, never with delete.
 */
class IVirtualizer {
 public:
  /* Slot 0. Configures the object for a format. True when the object is configured; false for an
   * unsupported format or when set-up could not complete (memory), and the object then passes
   * audio through. Either way all queued audio and filter history are dropped. Allocates: yes (it
   * builds the rendering engine unless the same rate and mode are already built). At 88 200 Hz
   * and above it resamples the built-in responses on threads it starts and joins within the
   * call (no more than the processors the process may use); so on Windows it must not be called
   * from DllMain or anywhere else the loader lock is held. Not for a real-time thread. */
  virtual bool SetFormat(int32_t sampleRate, int32_t channels, int32_t mode) noexcept = 0;

  /* Slot 1. Drops queued audio and filter history; keeps the format. Allocates nothing. */
  virtual void Reset() noexcept = 0;

  /* Slot 2. Renders frames (interleaved stereo, 2 * frames floats) in place. Returns frames when
   * the buffer now holds that many rendered frames, or 0 when not enough rendered audio is queued
   * yet: the buffer is then untouched and still holds the input, which has been queued. Rendering
   * works in blocks of 4096 frames: with requests of N frames, N dividing 4096, the first
   * 4096 / N - 1 calls after SetFormat or Reset return 0 and the output lags by 4096 - N frames;
   * requests of 4096 frames come back rendered in the same call. An unconfigured object returns
   * frames and leaves the buffer as it is. A configured object given frames < 0 returns 0 and
   * changes nothing. Samples that are infinite, NaN or subnormal are rendered as 0. Time linear
   * in frames. Allocates nothing for requests of up to 8192 frames (SetFormat sizes the queues
   * for them); only a larger request may allocate, once, and if memory is short it returns 0
   * having taken nothing in: the stream goes on as if the call had not been made. Real-time safe
   * for requests of up to 8192 frames. */
  virtual int32_t Process(float* samples, int32_t frames) noexcept = 0;

  /* Slot 3. Destroys the object; the pointer must not be used again. */
  virtual void Release() noexcept = 0;

 protected:
  IVirtualizer() noexcept = default;
  ~IVirtualizer() = default;
};

extern "C" {

#else /* C view of the same object: a pointer to the table of the four slots. */

typedef struct IVirtualizer IVirtualizer;

/* Call a slot as object->table->Process(EARSTAGE_SELF(object), samples, frames). */
typedef struct IVirtualizerTable {
  bool(EARSTAGE_METHOD_CALL* SetFormat)(EARSTAGE_SELF_PARAMETER(self), int32_t sampleRate,
                                        int32_t channels, int32_t mode);
  void(EARSTAGE_METHOD_CALL* Reset)(EARSTAGE_SELF_PARAMETER(self));
  int32_t(EARSTAGE_METHOD_CALL* Process)(EARSTAGE_SELF_PARAMETER(self), float* samples,
                                         int32_t frames);
  void(EARSTAGE_METHOD_CALL* Release)(EARSTAGE_SELF_PARAMETER(self));
} IVirtualizerTable;

struct IVirtualizer {
  const IVirtualizerTable* table;
};

#endif

/* Ordinal 1. A new, unconfigured object (it passes audio through), or null when no memory can be
 * obtained. Allocates. */
EARSTAGE_EXPORT IVirtualizer* EARSTAGE_CALL CreateVirtualizer(void) EARSTAGE_NOEXCEPT;

/* Ordinal 2. The process attach count: 1 while the library is loaded. Lock-free read. */
EARSTAGE_EXPORT int32_t EARSTAGE_CALL GetProcessReferenceCount(void) EARSTAGE_NOEXCEPT;

/* Ordinal 3. The thread attach count (see the top of this header); may be negative. */
EARSTAGE_EXPORT int32_t EARSTAGE_CALL GetThreadReferenceCount(void) EARSTAGE_NOEXCEPT;

/* Ordinal 4. 1 when SetFormat would accept the format, else 0. No object needed, no side effects,
 * allocates nothing. */
EARSTAGE_EXPORT int32_t EARSTAGE_CALL VirtualizerCheckFormat(int32_t sampleRate, int32_t channels,
                                                             int32_t mode) EARSTAGE_NOEXCEPT;

/* Pointer types of the four exports, for hosts that look them up at run time. */
typedef IVirtualizer*(EARSTAGE_CALL* CreateVirtualizerFunction)(void);
typedef int32_t(EARSTAGE_CALL* GetProcessReferenceCountFunction)(void);
typedef int32_t(EARSTAGE_CALL* GetThreadReferenceCountFunction)(void);
typedef int32_t(EARSTAGE_CALL* VirtualizerCheckFormatFunction)(int32_t sampleRate, int32_t channels,
                                                               int32_t mode);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* EARSTAGE_VIRTUALIZER_H */
