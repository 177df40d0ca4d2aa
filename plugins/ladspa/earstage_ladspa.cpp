// The earstage LADSPA plugin: PluginCore behind the LADSPA descriptor. ladspa_descriptor is the
// only symbol the binary exports.
#include <ladspa.h>

#include <cstdint>

#include "allocation.h"
#include "plugin_core.h"

namespace earstage {
namespace {

// LADSPA identifies a plugin by file and label; the numeric ID is for hosts that index by it.
constexpr unsigned long kUniqueId = 0x4A5E01;
constexpr const char* kLabel = "earstage";

const LADSPA_PortDescriptor kPortDescriptors[kPortCount] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,   LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
    LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,  LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
};

// The names double as identifiers in hosts that address ports by name (a PipeWire filter
// chain reads the output control called "latency").
const char* const kPortNames[kPortCount] = {
    "in_left", "in_right", "out_left", "out_right", "mode", "latency",
};

const LADSPA_PortRangeHint kPortRangeHints[kPortCount] = {
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {0, 0.0f, 0.0f},
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER |
         LADSPA_HINT_DEFAULT_MINIMUM,
     static_cast<float>(PluginCore::kFirstMode), static_cast<float>(PluginCore::kLastMode)},
    // An output, but with a default all the same: sox wants a value for every control port, and
    // takes the default where the command line gives none.
    {LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f},
};

struct LadspaInstance {
  Owned<PluginCore> core;
  LADSPA_Data* ports[kPortCount] = {};
};

LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long sampleRate) noexcept {
  Owned<LadspaInstance> instance = MakeOwned<LadspaInstance>();
  if (!instance) {
    return nullptr;
  }
  instance->core = PluginCore::Create(static_cast<double>(sampleRate));
  if (!instance->core) {
    return nullptr;
  }
  return instance.release();
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) noexcept {
  if (port < kPortCount) {
    static_cast<LadspaInstance*>(handle)->ports[port] = data;
  }
}

void Activate(LADSPA_Handle handle) noexcept {
  static_cast<LadspaInstance*>(handle)->core->Reset();
}

void Run(LADSPA_Handle handle, unsigned long frames) noexcept {
  auto* instance = static_cast<LadspaInstance*>(handle);
  LADSPA_Data* const* ports = instance->ports;
  instance->core->Run(ports[kInLeft], ports[kInRight], ports[kOutLeft], ports[kOutRight], frames,
                      *ports[kMode]);
  *ports[kLatency] = static_cast<LADSPA_Data>(PluginCore::kLatencyFrames);
}

void Deactivate(LADSPA_Handle handle) noexcept {
  static_cast<LadspaInstance*>(handle)->core->Reset();
}

void Cleanup(LADSPA_Handle handle) noexcept {
  // Back in an owner, the instance and its core go when it does.
  Owned<LadspaInstance> instance(static_cast<LadspaInstance*>(handle));
}

const LADSPA_Descriptor kDescriptor = {
    kUniqueId,
    kLabel,
    LADSPA_PROPERTY_HARD_RT_CAPABLE,
    "earstage headphone virtualizer",
    "earstage",
    "Copyright the earstage developers",
    kPortCount,
    kPortDescriptors,
    kPortNames,
    kPortRangeHints,
    nullptr,
    Instantiate,
    ConnectPort,
    Activate,
    Run,
    nullptr,
    nullptr,
    Deactivate,
    Cleanup,
};

}  // namespace
}  // namespace earstage

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
  return index == 0 ? &earstage::kDescriptor : nullptr;
}
