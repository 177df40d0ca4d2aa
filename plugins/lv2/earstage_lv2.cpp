// The earstage LV2 plugins: PluginCore behind one LV2 descriptor per layout (stereo, 5.1, 7.1)
// and form (zero latency under the plain URI, one block under the URI ending in -block). Port
// indices are those of the bundle's TTL files; lv2_descriptor is the only symbol the binary
// exports.
//
// A listener's response file is the parameter urn:earstage:responses (an atom:Path), set with
// patch:Set on the control port and reported on the notify port. The file is loaded and a new
// core built on the host's worker thread; run() fades from the core on air to the new one and
// hands the old one back to the worker to be freed, so run() allocates and frees nothing. An
// empty path goes back to the built-in rooms. The path is kept in the plugin's state; restoring
// it loads the file at once, since a host never restores while run() is running.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "allocation.h"
#include "buffer.h"
#include "crossfade.h"
#include "plugin_core.h"
#include "plugin_responses.h"
#include "speaker_layout.h"

namespace earstage {
namespace {

constexpr const char* kResponsesUri = "urn:earstage:responses";
// Longest path the parameter takes, its terminating zero included: a request to the worker
// carries it whole.
constexpr std::uint32_t kMaxPath = 2048;
constexpr std::int32_t kFadeFrames = PluginCore::kBlockFrames;

struct Uris {
  LV2_URID atomPath = 0;
  LV2_URID atomUrid = 0;
  LV2_URID patchGet = 0;
  LV2_URID patchSet = 0;
  LV2_URID patchProperty = 0;
  LV2_URID patchValue = 0;
  LV2_URID responses = 0;
};

// What run() asks of the worker: a core for the path (generation tells a stale answer from the
// latest), or a core to free.
struct WorkRequest {
  enum Kind : std::uint32_t { kLoad, kFree };
  Kind kind;
  std::uint32_t generation;
  PluginCore* core;
  char path[kMaxPath];
};

// What the worker hands back: the new core (null when the file could not be used) and its path.
struct LoadedCore {
  std::uint32_t generation;
  PluginCore* core;
  char path[kMaxPath];
};

constexpr std::uint32_t RequestSize(std::size_t pathLength) {
  return static_cast<std::uint32_t>(offsetof(WorkRequest, path) + pathLength + 1);
}

struct Lv2Instance {
  Owned<PluginCore> core;
  // The core faded in, while a swap is in progress, and the one that waits for its turn.
  Owned<PluginCore> incoming;
  Owned<PluginCore> waiting;
  char waitingPath[kMaxPath] = {};
  // Cores taken off air that the worker could not take yet.
  static constexpr int kRetiredSlots = 4;
  Owned<PluginCore> retired[kRetiredSlots];
  // Frames of the swap delivered so far; negative while the new core's latency passes.
  std::int32_t fadeAt = 0;
  Buffer<float> fadeIn;
  Buffer<float> scratchLeft;
  Buffer<float> scratchRight;

  double sampleRate = 0.0;
  PluginLayout layout = PluginLayout::kStereo;
  PluginLatency latency = PluginLatency::kBlock;

  PluginPorts ports{0};
  const float* inputs[kMaxPluginInputs] = {};
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* mode = nullptr;
  float* latencyPort = nullptr;
  const LV2_Atom_Sequence* control = nullptr;
  LV2_Atom_Sequence* notify = nullptr;

  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Log* log = nullptr;
  LV2_URID logError = 0;
  LV2_URID logWarning = 0;
  Uris uris;
  LV2_Atom_Forge forge;
  // The notify port's sequence, open while run() writes into it.
  LV2_Atom_Forge_Frame notifyFrame;

  // The path on air. run() and restore (which never runs beside run()) write it; save() may
  // read it from another thread while run() goes on, so it reads the copy in savedPath, guarded
  // by a sequence count that is odd while a write is in progress.
  char path[kMaxPath] = {};
  std::atomic<char> savedPath[kMaxPath] = {};
  mutable std::atomic<std::uint32_t> pathSequence{0};
  std::uint32_t generation = 0;
  bool notifyPath = false;
  // A request that could not be scheduled is tried again in the next run().
  bool loadPending = false;
  char requestedPath[kMaxPath] = {};
};

void Log(const Lv2Instance& instance, bool error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (instance.log != nullptr) {
    instance.log->vprintf(instance.log->handle, error ? instance.logError : instance.logWarning,
                          format, args);
  } else {
    std::vfprintf(stderr, format, args);
  }
  va_end(args);
}

// From run(): through the host's log only, since standard error is a system call.
void LogFromRun(const Lv2Instance& instance, const char* message) {
  if (instance.log != nullptr) {
    instance.log->printf(instance.log->handle, instance.logWarning, "earstage: %s: %s\n",
                         kResponsesUri, message);
  }
}

void SetPath(Lv2Instance& instance, const char* path) {
  const std::size_t length = strnlen(path, kMaxPath - 1);
  std::memcpy(instance.path, path, length);
  instance.path[length] = '\0';
  instance.pathSequence.fetch_add(1, std::memory_order_acq_rel);
  for (std::size_t i = 0; i <= length; ++i) {
    instance.savedPath[i].store(instance.path[i], std::memory_order_relaxed);
  }
  instance.pathSequence.fetch_add(1, std::memory_order_release);
}

// A consistent copy of the path on air, from any thread. The second reading of the count is a
// read-modify-write so that the copy cannot be ordered after it.
void CopyPath(const Lv2Instance& instance, char* out) {
  for (;;) {
    const std::uint32_t before = instance.pathSequence.load(std::memory_order_acquire);
    if (before % 2 != 0) {
      continue;
    }
    std::size_t i = 0;
    for (; i < kMaxPath - 1; ++i) {
      out[i] = instance.savedPath[i].load(std::memory_order_relaxed);
      if (out[i] == '\0') {
        break;
      }
    }
    out[i] = '\0';
    if (instance.pathSequence.fetch_add(0, std::memory_order_acq_rel) == before) {
      return;
    }
  }
}

// A core for the path (the built-in rooms when it is empty); empty with the reason logged when
// the file cannot be used. Allocates: for the worker thread or restore.
Owned<PluginCore> BuildCore(const Lv2Instance& instance, const char* path) {
  if (*path == '\0') {
    return PluginCore::Create(instance.sampleRate, instance.layout, instance.latency);
  }
  std::string error;
  Owned<PluginCore> core = CreateCoreForResponseFile(path, instance.sampleRate, instance.layout,
                                                     instance.latency, &error);
  if (!core && error.empty()) {
    Log(instance, true, "earstage: %s: out of memory for %s; the sound stays as it was\n",
        kResponsesUri, path);
  } else if (!core) {
    Log(instance, true, "earstage: %s: %s; the sound stays as it was\n", kResponsesUri,
        error.c_str());
  }
  return core;
}

const void* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (std::size_t i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, uri) == 0) {
      return features[i]->data;
    }
  }
  return nullptr;
}

template <PluginLayout kLayout, PluginLatency kLatency>
LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const* features) noexcept {
  Owned<Lv2Instance> instance = MakeOwned<Lv2Instance>();
  if (!instance) {
    return nullptr;
  }
  instance->sampleRate = sampleRate;
  instance->layout = kLayout;
  instance->latency = kLatency;
  instance->core = PluginCore::Create(sampleRate, kLayout, kLatency);
  if (!instance->core || !instance->fadeIn.Allocate(kFadeFrames) ||
      !instance->scratchLeft.Allocate(kFadeFrames) ||
      !instance->scratchRight.Allocate(kFadeFrames)) {
    return nullptr;
  }
  FillFadeIn(instance->fadeIn.Data(), kFadeFrames);
  instance->ports = PluginPorts{static_cast<std::uint32_t>(instance->core->Inputs())};
  // Without a URID map the plugin has no parameter, only the built-in rooms; without a worker
  // the parameter is only taken from saved state.
  instance->map =
      static_cast<LV2_URID_Map*>(const_cast<void*>(FindFeature(features, LV2_URID__map)));
  instance->schedule = static_cast<LV2_Worker_Schedule*>(
      const_cast<void*>(FindFeature(features, LV2_WORKER__schedule)));
  instance->log = static_cast<LV2_Log_Log*>(const_cast<void*>(FindFeature(features, LV2_LOG__log)));
  if (instance->map != nullptr) {
    LV2_URID_Map* map = instance->map;
    Uris& u = instance->uris;
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.responses = map->map(map->handle, kResponsesUri);
    instance->logError = map->map(map->handle, LV2_LOG__Error);
    instance->logWarning = map->map(map->handle, LV2_LOG__Warning);
    lv2_atom_forge_init(&instance->forge, map);
  } else {
    instance->log = nullptr;  // its message types are URIDs
  }
  return instance.release();
}

void ConnectPort(LV2_Handle handle, std::uint32_t port, void* data) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  const PluginPorts& ports = instance->ports;
  if (port < ports.inputs) {
    instance->inputs[port] = static_cast<const float*>(data);
  } else if (port == ports.OutLeft()) {
    instance->outLeft = static_cast<float*>(data);
  } else if (port == ports.OutRight()) {
    instance->outRight = static_cast<float*>(data);
  } else if (port == ports.Mode()) {
    instance->mode = static_cast<const float*>(data);
  } else if (port == ports.Latency()) {
    instance->latencyPort = static_cast<float*>(data);
  } else if (port == ports.Count()) {
    instance->control = static_cast<const LV2_Atom_Sequence*>(data);
  } else if (port == ports.Count() + 1) {
    instance->notify = static_cast<LV2_Atom_Sequence*>(data);
  }
}

// Outside run(): any swap in progress ends at once, and what it leaves behind is freed here.
void SettleSwap(Lv2Instance& instance) {
  if (instance.incoming) {
    instance.core = std::move(instance.incoming);
  }
  for (Owned<PluginCore>& slot : instance.retired) {
    slot.reset();
  }
}

void Activate(LV2_Handle handle) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  SettleSwap(*instance);
  instance->core->Reset();
}

void Deactivate(LV2_Handle handle) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  SettleSwap(*instance);
  instance->core->Reset();
}

// Hands a core to the worker to be freed; kept for the next run() when the worker is busy.
void Retire(Lv2Instance& instance, Owned<PluginCore> core) {
  if (!core) {
    return;
  }
  WorkRequest request;
  request.kind = WorkRequest::kFree;
  request.generation = 0;
  request.core = core.get();
  request.path[0] = '\0';
  if (instance.schedule->schedule_work(instance.schedule->handle, RequestSize(0), &request) ==
      LV2_WORKER_SUCCESS) {
    static_cast<void>(core.release());
    return;
  }
  for (Owned<PluginCore>& slot : instance.retired) {
    if (!slot) {
      slot = std::move(core);
      return;
    }
  }
  // Every slot taken by a worker that accepts nothing: leaked rather than freed in run().
  static_cast<void>(core.release());
}

void ScheduleLoad(Lv2Instance& instance) {
  WorkRequest request;
  request.kind = WorkRequest::kLoad;
  request.generation = instance.generation;
  request.core = nullptr;
  const std::size_t length = std::strlen(instance.requestedPath);
  std::memcpy(request.path, instance.requestedPath, length + 1);
  instance.loadPending =
      instance.schedule->schedule_work(instance.schedule->handle, RequestSize(length), &request) !=
      LV2_WORKER_SUCCESS;
}

void ReadControl(Lv2Instance& instance, bool* answerGet) {
  const Uris& u = instance.uris;
  LV2_ATOM_SEQUENCE_FOREACH(instance.control, event) {
    if (!lv2_atom_forge_is_object_type(&instance.forge, event->body.type)) {
      continue;
    }
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
    const LV2_Atom* property = nullptr;
    if (object->body.otype == u.patchGet) {
      lv2_atom_object_get(object, u.patchProperty, &property, 0);
      if (property == nullptr ||
          (property->type == u.atomUrid &&
           reinterpret_cast<const LV2_Atom_URID*>(property)->body == u.responses)) {
        *answerGet = true;
      }
    } else if (object->body.otype == u.patchSet) {
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(object, u.patchProperty, &property, u.patchValue, &value, 0);
      if (property == nullptr || property->type != u.atomUrid ||
          reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.responses ||
          value == nullptr || value->type != u.atomPath) {
        continue;
      }
      const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
      const std::uint32_t length = static_cast<std::uint32_t>(strnlen(path, value->size));
      if (length >= kMaxPath) {
        LogFromRun(instance, "a path longer than 2047 bytes is not taken");
        instance.notifyPath = true;
        continue;
      }
      if (instance.schedule == nullptr) {
        LogFromRun(instance,
                   "the host offers no worker thread; the file is taken from saved state only");
        instance.notifyPath = true;
        continue;
      }
      std::memcpy(instance.requestedPath, path, length);
      instance.requestedPath[length] = '\0';
      ++instance.generation;
      instance.loadPending = true;
    }
  }
}

void WritePath(Lv2Instance& instance, std::int64_t frame) {
  LV2_Atom_Forge& forge = instance.forge;
  LV2_Atom_Forge_Frame object;
  const std::size_t length = std::strlen(instance.path);
  if (lv2_atom_forge_frame_time(&forge, frame) == 0 ||
      lv2_atom_forge_object(&forge, &object, 0, instance.uris.patchSet) == 0) {
    return;
  }
  lv2_atom_forge_key(&forge, instance.uris.patchProperty);
  lv2_atom_forge_urid(&forge, instance.uris.responses);
  lv2_atom_forge_key(&forge, instance.uris.patchValue);
  lv2_atom_forge_path(&forge, instance.path, static_cast<std::uint32_t>(length));
  lv2_atom_forge_pop(&forge, &object);
}

// Renders frames (at most kFadeFrames) while a swap is in progress: the incoming core into the
// scratch buffers first (the outputs may be the inputs), the core on air into the outputs, then
// the weighted sum; once the fade is over the incoming core goes on air.
void RunSwap(Lv2Instance& instance, const float* const* inputs, float* outLeft, float* outRight,
             std::size_t frames, float mode) {
  instance.incoming->Run(inputs, instance.scratchLeft.Data(), instance.scratchRight.Data(), frames,
                         mode);
  instance.core->Run(inputs, outLeft, outRight, frames, mode);
  for (std::size_t i = 0; i < frames; ++i, ++instance.fadeAt) {
    if (instance.fadeAt < 0) {
      continue;
    }
    if (instance.fadeAt >= kFadeFrames) {
      outLeft[i] = instance.scratchLeft[static_cast<std::int32_t>(i)];
      outRight[i] = instance.scratchRight[static_cast<std::int32_t>(i)];
      continue;
    }
    const float in = instance.fadeIn[instance.fadeAt];
    const float out = instance.fadeIn[kFadeFrames - 1 - instance.fadeAt];
    outLeft[i] = out * outLeft[i] + in * instance.scratchLeft[static_cast<std::int32_t>(i)];
    outRight[i] = out * outRight[i] + in * instance.scratchRight[static_cast<std::int32_t>(i)];
  }
  if (instance.fadeAt >= kFadeFrames) {
    Owned<PluginCore> old = std::move(instance.core);
    instance.core = std::move(instance.incoming);
    Retire(instance, std::move(old));
  }
}

void Run(LV2_Handle handle, std::uint32_t frames) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  bool answerGet = false;
  const bool atoms = instance->map != nullptr;
  if (atoms && instance->notify != nullptr) {
    const std::uint32_t capacity = instance->notify->atom.size;
    lv2_atom_forge_set_buffer(&instance->forge, reinterpret_cast<std::uint8_t*>(instance->notify),
                              capacity);
    lv2_atom_forge_sequence_head(&instance->forge, &instance->notifyFrame, 0);
  }
  if (atoms && instance->control != nullptr) {
    ReadControl(*instance, &answerGet);
  }
  if (instance->schedule != nullptr) {
    for (Owned<PluginCore>& slot : instance->retired) {
      if (slot) {
        Retire(*instance, std::move(slot));
      }
    }
    if (instance->loadPending) {
      ScheduleLoad(*instance);
    }
    if (!instance->incoming && instance->waiting) {
      instance->incoming = std::move(instance->waiting);
      instance->fadeAt = -instance->incoming->LatencyFrames();
      SetPath(*instance, instance->waitingPath);
      instance->notifyPath = true;
    }
  }

  const float mode = *instance->mode;
  if (!instance->incoming) {
    instance->core->Run(instance->inputs, instance->outLeft, instance->outRight, frames, mode);
  } else {
    const float* inputs[kMaxPluginInputs] = {};
    const std::int32_t count = instance->core->Inputs();
    for (std::size_t done = 0; done < frames;) {
      const std::size_t chunk = std::min<std::size_t>(frames - done, kFadeFrames);
      for (std::int32_t c = 0; c < count; ++c) {
        inputs[c] = instance->inputs[c] + done;
      }
      if (instance->incoming) {
        RunSwap(*instance, inputs, instance->outLeft + done, instance->outRight + done, chunk,
                mode);
      } else {
        instance->core->Run(inputs, instance->outLeft + done, instance->outRight + done, chunk,
                            mode);
      }
      done += chunk;
    }
  }
  if (instance->latencyPort != nullptr) {
    *instance->latencyPort = static_cast<float>(instance->core->LatencyFrames());
  }
  if (atoms && instance->notify != nullptr && (answerGet || instance->notifyPath)) {
    WritePath(*instance, frames > 0 ? frames - 1 : 0);
    instance->notifyPath = false;
  }
  if (atoms && instance->notify != nullptr) {
    lv2_atom_forge_pop(&instance->forge, &instance->notifyFrame);
  }
}

void Cleanup(LV2_Handle handle) noexcept {
  // Back in an owner, the instance and its cores go when it does.
  Owned<Lv2Instance> instance(static_cast<Lv2Instance*>(handle));
}

LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, std::uint32_t size,
                       const void* data) noexcept {
  const auto* instance = static_cast<const Lv2Instance*>(handle);
  if (size < RequestSize(0) || size > sizeof(WorkRequest)) {
    return LV2_WORKER_ERR_UNKNOWN;
  }
  WorkRequest request;
  std::memcpy(&request, data, size);
  if (request.kind == WorkRequest::kFree) {
    Owned<PluginCore> core(request.core);
    return LV2_WORKER_SUCCESS;
  }
  request.path[size - offsetof(WorkRequest, path) - 1] = '\0';
  LoadedCore response;
  response.generation = request.generation;
  response.core = BuildCore(*instance, request.path).release();
  const std::size_t length = std::strlen(request.path);
  std::memcpy(response.path, request.path, length + 1);
  const auto responseSize = static_cast<std::uint32_t>(offsetof(LoadedCore, path) + length + 1);
  if (respond(respondHandle, responseSize, &response) != LV2_WORKER_SUCCESS) {
    Owned<PluginCore> lost(response.core);
    return LV2_WORKER_ERR_NO_SPACE;
  }
  return LV2_WORKER_SUCCESS;
}

// In the audio thread's context, after run(): the new core waits for the next run() to fade it
// in. A stale answer (a later path was asked for meanwhile) and a core replaced before its turn
// go back to the worker.
LV2_Worker_Status TakeLoadedCore(LV2_Handle handle, std::uint32_t size, const void* data) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (size < offsetof(LoadedCore, path) + 1 || size > sizeof(LoadedCore)) {
    return LV2_WORKER_ERR_UNKNOWN;
  }
  LoadedCore response;
  std::memcpy(&response, data, size);
  response.path[size - offsetof(LoadedCore, path) - 1] = '\0';
  Owned<PluginCore> core(response.core);
  if (response.generation != instance->generation) {
    Retire(*instance, std::move(core));
    return LV2_WORKER_SUCCESS;
  }
  if (!core) {
    // The file could not be used (the worker said why): the host hears the path still on air.
    instance->notifyPath = true;
    return LV2_WORKER_SUCCESS;
  }
  Retire(*instance, std::move(instance->waiting));
  instance->waiting = std::move(core);
  std::memcpy(instance->waitingPath, response.path, sizeof response.path);
  return LV2_WORKER_SUCCESS;
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      std::uint32_t, const LV2_Feature* const* features) noexcept {
  const auto* instance = static_cast<const Lv2Instance*>(handle);
  if (instance->map == nullptr) {
    return LV2_STATE_ERR_NO_FEATURE;
  }
  char path[kMaxPath];
  CopyPath(*instance, path);
  if (path[0] == '\0') {
    // The built-in rooms: nothing to keep, and a restore without the key goes back to them.
    return LV2_STATE_SUCCESS;
  }
  const auto* mapPath =
      static_cast<const LV2_State_Map_Path*>(FindFeature(features, LV2_STATE__mapPath));
  const auto* freePath =
      static_cast<const LV2_State_Free_Path*>(FindFeature(features, LV2_STATE__freePath));
  char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
  const char* kept = abstract != nullptr ? abstract : path;
  const LV2_State_Status status =
      store(state, instance->uris.responses, kept, std::strlen(kept) + 1, instance->uris.atomPath,
            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  if (abstract != nullptr) {
    if (freePath != nullptr) {
      freePath->free_path(freePath->handle, abstract);
    } else {
      std::free(abstract);
    }
  }
  return status;
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, std::uint32_t,
                         const LV2_Feature* const* features) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  if (instance->map == nullptr) {
    return LV2_STATE_ERR_NO_FEATURE;
  }
  std::size_t size = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  const void* value = retrieve(state, instance->uris.responses, &size, &type, &flags);
  char path[kMaxPath] = {};
  char* absolute = nullptr;
  if (value != nullptr && type == instance->uris.atomPath && size > 0) {
    const auto* mapPath =
        static_cast<const LV2_State_Map_Path*>(FindFeature(features, LV2_STATE__mapPath));
    const auto* stored = static_cast<const char*>(value);
    const std::string kept(stored, strnlen(stored, size));
    absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, kept.c_str()) : nullptr;
    const char* chosen = absolute != nullptr ? absolute : kept.c_str();
    if (std::strlen(chosen) >= kMaxPath) {
      Log(*instance, true, "earstage: %s: a path longer than %u bytes is not taken\n",
          kResponsesUri, kMaxPath - 1);
    } else {
      std::strcpy(path, chosen);
    }
    if (absolute != nullptr) {
      const auto* freePath =
          static_cast<const LV2_State_Free_Path*>(FindFeature(features, LV2_STATE__freePath));
      if (freePath != nullptr) {
        freePath->free_path(freePath->handle, absolute);
      } else {
        std::free(absolute);
      }
    }
    if (path[0] == '\0') {
      return LV2_STATE_ERR_UNKNOWN;
    }
  }
  // Whatever an earlier request still brings is stale now.
  ++instance->generation;
  instance->loadPending = false;
  char current[kMaxPath];
  CopyPath(*instance, current);
  if (std::strcmp(current, path) == 0 && !instance->waiting && !instance->incoming) {
    return LV2_STATE_SUCCESS;
  }
  // run() does not run beside restore: the new core goes on air at once.
  Owned<PluginCore> core = BuildCore(*instance, path);
  if (!core) {
    return LV2_STATE_ERR_UNKNOWN;
  }
  instance->incoming.reset();
  instance->waiting.reset();
  for (Owned<PluginCore>& slot : instance->retired) {
    slot.reset();
  }
  instance->core = std::move(core);
  SetPath(*instance, path);
  instance->notifyPath = true;
  return LV2_STATE_SUCCESS;
}

constexpr LV2_Worker_Interface kWorker = {Work, TakeLoadedCore, nullptr};
constexpr LV2_State_Interface kState = {Save, Restore};

const void* ExtensionData(const char* uri) noexcept {
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) {
    return &kWorker;
  }
  if (std::strcmp(uri, LV2_STATE__interface) == 0) {
    return &kState;
  }
  return nullptr;
}

template <PluginLayout kLayout, PluginLatency kLatency>
constexpr LV2_Descriptor Describe(const char* uri) noexcept {
  return {
      uri,          Instantiate<kLayout, kLatency>, ConnectPort, Activate, Run, Deactivate, Cleanup,
      ExtensionData};
}

// Index order is the order lv2_descriptor hands them out in.
constexpr LV2_Descriptor kDescriptors[] = {
    Describe<PluginLayout::kStereo, PluginLatency::kZero>("urn:earstage:virtualizer"),
    Describe<PluginLayout::kFivePointOne, PluginLatency::kZero>("urn:earstage:surround-5.1"),
    Describe<PluginLayout::kSevenPointOne, PluginLatency::kZero>("urn:earstage:surround-7.1"),
    Describe<PluginLayout::kStereo, PluginLatency::kBlock>("urn:earstage:virtualizer-block"),
    Describe<PluginLayout::kFivePointOne, PluginLatency::kBlock>("urn:earstage:surround-5.1-block"),
    Describe<PluginLayout::kSevenPointOne, PluginLatency::kBlock>(
        "urn:earstage:surround-7.1-block"),
};

}  // namespace
}  // namespace earstage

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index < sizeof earstage::kDescriptors / sizeof earstage::kDescriptors[0]
             ? &earstage::kDescriptors[index]
             : nullptr;
}
