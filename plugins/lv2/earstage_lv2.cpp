// The earstage LV2 plugin: PluginCore behind the LV2 descriptor. Port indices are those of
// earstage.ttl; lv2_descriptor is the only symbol the binary exports.
#include <lv2/core/lv2.h>

#include <cstdint>

#include "allocation.h"
#include "plugin_core.h"

namespace earstage {
namespace {

constexpr const char* kPluginUri = "urn:earstage:virtualizer";

struct Lv2Instance {
  Owned<PluginCore> core;
  const float* inLeft = nullptr;
  const float* inRight = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* mode = nullptr;
  float* latency = nullptr;
};

LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) noexcept {
  Owned<Lv2Instance> instance = MakeOwned<Lv2Instance>();
  if (!instance) {
    return nullptr;
  }
  instance->core = PluginCore::Create(sampleRate);
  if (!instance->core) {
    return nullptr;
  }
  return instance.release();
}

void ConnectPort(LV2_Handle handle, std::uint32_t port, void* data) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  switch (port) {
    case kInLeft: instance->inLeft = static_cast<const float*>(data); break;
    case kInRight: instance->inRight = static_cast<const float*>(data); break;
    case kOutLeft: instance->outLeft = static_cast<float*>(data); break;
    case kOutRight: instance->outRight = static_cast<float*>(data); break;
    case kMode: instance->mode = static_cast<const float*>(data); break;
    case kLatency: instance->latency = static_cast<float*>(data); break;
    default: break;
  }
}

void Activate(LV2_Handle handle) noexcept { static_cast<Lv2Instance*>(handle)->core->Reset(); }

void Run(LV2_Handle handle, std::uint32_t frames) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  instance->core->Run(instance->inLeft, instance->inRight, instance->outLeft, instance->outRight,
                      frames, *instance->mode);
  *instance->latency = static_cast<float>(PluginCore::kLatencyFrames);
}

void Deactivate(LV2_Handle handle) noexcept { static_cast<Lv2Instance*>(handle)->core->Reset(); }

void Cleanup(LV2_Handle handle) noexcept {
  // Back in an owner, the instance and its core go when it does.
  Owned<Lv2Instance> instance(static_cast<Lv2Instance*>(handle));
}

const void* ExtensionData(const char*) noexcept { return nullptr; }

const LV2_Descriptor kDescriptor = {
    kPluginUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData,
};

}  // namespace
}  // namespace earstage

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &earstage::kDescriptor : nullptr;
}
