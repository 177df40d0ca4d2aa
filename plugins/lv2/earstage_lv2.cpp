// The earstage LV2 plugins: PluginCore behind one LV2 descriptor per layout (stereo, 5.1, 7.1)
// and form (zero latency under the plain URI, one block under the URI ending in -block). Port
// indices are those of the bundle's TTL files; lv2_descriptor is the only symbol the binary
// exports.
#include <lv2/core/lv2.h>

#include <cstdint>

#include "allocation.h"
#include "plugin_core.h"

namespace earstage {
namespace {

struct Lv2Instance {
  Owned<PluginCore> core;
  PluginPorts ports{0};
  const float* inputs[kMaxPluginInputs] = {};
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* mode = nullptr;
  float* latency = nullptr;
};

template <PluginLayout kLayout, PluginLatency kLatency>
LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) noexcept {
  Owned<Lv2Instance> instance = MakeOwned<Lv2Instance>();
  if (!instance) {
    return nullptr;
  }
  instance->core = PluginCore::Create(sampleRate, kLayout, kLatency);
  if (!instance->core) {
    return nullptr;
  }
  instance->ports = PluginPorts{static_cast<std::uint32_t>(instance->core->Inputs())};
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
    instance->latency = static_cast<float*>(data);
  }
}

void Activate(LV2_Handle handle) noexcept { static_cast<Lv2Instance*>(handle)->core->Reset(); }

void Run(LV2_Handle handle, std::uint32_t frames) noexcept {
  auto* instance = static_cast<Lv2Instance*>(handle);
  instance->core->Run(instance->inputs, instance->outLeft, instance->outRight, frames,
                      *instance->mode);
  *instance->latency = static_cast<float>(instance->core->LatencyFrames());
}

void Deactivate(LV2_Handle handle) noexcept { static_cast<Lv2Instance*>(handle)->core->Reset(); }

void Cleanup(LV2_Handle handle) noexcept {
  // Back in an owner, the instance and its core go when it does.
  Owned<Lv2Instance> instance(static_cast<Lv2Instance*>(handle));
}

const void* ExtensionData(const char*) noexcept { return nullptr; }

template <PluginLayout kLayout, PluginLatency kLatency>
constexpr LV2_Descriptor Describe(const char* uri) noexcept {
  return {uri, Instantiate<kLayout, kLatency>, ConnectPort, Activate, Run, Deactivate, Cleanup,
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
