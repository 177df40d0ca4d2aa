// The earstage LADSPA plugins: PluginCore behind one LADSPA descriptor per layout (stereo, 5.1,
// 7.1) and form (zero latency under the plain label, one block under the label ending in _block).
// ladspa_descriptor is the only symbol the binary exports.
#include <ladspa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "allocation.h"
#include "plugin_core.h"
#include "plugin_responses.h"

namespace earstage {
namespace {

// The port table of one plugin: its audio inputs, then the outputs and controls all share.
struct LadspaPorts {
  unsigned long count = 0;
  LADSPA_PortDescriptor descriptors[kMaxPluginPorts] = {};
  // The names double as identifiers in hosts that address ports by name (a PipeWire filter
  // chain reads the output control called "latency").
  const char* names[kMaxPluginPorts] = {};
  LADSPA_PortRangeHint hints[kMaxPluginPorts] = {};
};

LadspaPorts MakePorts(PluginLayout layout) noexcept {
  LadspaPorts table;
  const PluginPorts ports{static_cast<std::uint32_t>(PluginInputCount(layout))};
  table.count = ports.Count();
  for (std::uint32_t c = 0; c < ports.inputs; ++c) {
    table.descriptors[c] = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
    table.names[c] = PluginInputName(layout, static_cast<std::int32_t>(c));
  }
  table.descriptors[ports.OutLeft()] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
  table.names[ports.OutLeft()] = "out_left";
  table.descriptors[ports.OutRight()] = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
  table.names[ports.OutRight()] = "out_right";
  table.descriptors[ports.Mode()] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
  table.names[ports.Mode()] = "mode";
  table.hints[ports.Mode()] = {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE |
                                   LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_MINIMUM,
                               static_cast<float>(PluginCore::kFirstMode),
                               static_cast<float>(PluginCore::kLastMode)};
  table.descriptors[ports.Latency()] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
  table.names[ports.Latency()] = "latency";
  // An output, but with a default all the same: sox wants a value for every control port, and
  // takes the default where the command line gives none.
  table.hints[ports.Latency()] = {LADSPA_HINT_DEFAULT_0, 0.0f, 0.0f};
  return table;
}

const LadspaPorts kStereoPorts = MakePorts(PluginLayout::kStereo);
const LadspaPorts kFivePointOnePorts = MakePorts(PluginLayout::kFivePointOne);
const LadspaPorts kSevenPointOnePorts = MakePorts(PluginLayout::kSevenPointOne);

struct LadspaInstance {
  Owned<PluginCore> core;
  PluginPorts ports{0};
  LADSPA_Data* data[kMaxPluginPorts] = {};
};

// LADSPA carries no paths: a listener's response file (a SOFA set or a HeSuVi 14-channel WAV) is
// named by this environment variable, read when a plugin is instantiated. It replaces both rooms,
// levelled to room 1's front pair. A file that cannot be used fails the instantiation, with the
// reason on standard error, rather than playing something else than was asked for.
constexpr const char* kResponsesVariable = "EARSTAGE_RESPONSES";

// The core for the layout, with the listener's responses when the variable names a file.
Owned<PluginCore> CreateCore(unsigned long sampleRate, PluginLayout layout,
                             PluginLatency latency) noexcept {
  const char* path = std::getenv(kResponsesVariable);
  if (path == nullptr || *path == '\0') {
    return PluginCore::Create(static_cast<double>(sampleRate), layout, latency);
  }
  std::string error;
  Owned<PluginCore> core =
      CreateCoreForResponseFile(path, static_cast<double>(sampleRate), layout, latency, &error);
  if (!core) {
    std::fprintf(stderr, "earstage: %s: %s\n", kResponsesVariable,
                 error.empty() ? "out of memory" : error.c_str());
  }
  return core;
}

template <PluginLayout kLayout, PluginLatency kLatency>
LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long sampleRate) noexcept {
  Owned<LadspaInstance> instance = MakeOwned<LadspaInstance>();
  if (!instance) {
    return nullptr;
  }
  instance->core = CreateCore(sampleRate, kLayout, kLatency);
  if (!instance->core) {
    return nullptr;
  }
  instance->ports = PluginPorts{static_cast<std::uint32_t>(instance->core->Inputs())};
  return instance.release();
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) noexcept {
  auto* instance = static_cast<LadspaInstance*>(handle);
  if (port < instance->ports.Count()) {
    instance->data[port] = data;
  }
}

void Activate(LADSPA_Handle handle) noexcept {
  static_cast<LadspaInstance*>(handle)->core->Reset();
}

void Run(LADSPA_Handle handle, unsigned long frames) noexcept {
  auto* instance = static_cast<LadspaInstance*>(handle);
  LADSPA_Data* const* data = instance->data;
  const PluginPorts& ports = instance->ports;
  // The audio inputs come first, so the port table is also the core's list of inputs.
  instance->core->Run(data, data[ports.OutLeft()], data[ports.OutRight()], frames,
                      *data[ports.Mode()]);
  *data[ports.Latency()] = static_cast<LADSPA_Data>(instance->core->LatencyFrames());
}

void Deactivate(LADSPA_Handle handle) noexcept {
  static_cast<LadspaInstance*>(handle)->core->Reset();
}

void Cleanup(LADSPA_Handle handle) noexcept {
  // Back in an owner, the instance and its core go when it does.
  Owned<LadspaInstance> instance(static_cast<LadspaInstance*>(handle));
}

// LADSPA identifies a plugin by file and label; the numeric IDs are for hosts that index by them.
template <PluginLayout kLayout, PluginLatency kLatency>
LADSPA_Descriptor Describe(unsigned long id, const char* label, const char* name,
                           const LadspaPorts& ports) noexcept {
  return {id,
          label,
          LADSPA_PROPERTY_HARD_RT_CAPABLE,
          name,
          "earstage",
          "Copyright the earstage developers",
          ports.count,
          ports.descriptors,
          ports.names,
          ports.hints,
          nullptr,
          Instantiate<kLayout, kLatency>,
          ConnectPort,
          Activate,
          Run,
          nullptr,
          nullptr,
          Deactivate,
          Cleanup};
}

// Index order is the order ladspa_descriptor hands them out in. The plain labels are the
// zero-latency forms: the default, the one a listener meets first.
const LADSPA_Descriptor kDescriptors[] = {
    Describe<PluginLayout::kStereo, PluginLatency::kZero>(
        0x4A5E01, "earstage", "earstage headphone virtualizer", kStereoPorts),
    Describe<PluginLayout::kFivePointOne, PluginLatency::kZero>(
        0x4A5E02, "earstage_51", "earstage 5.1 surround headphone virtualizer", kFivePointOnePorts),
    Describe<PluginLayout::kSevenPointOne, PluginLatency::kZero>(
        0x4A5E03, "earstage_71", "earstage 7.1 surround headphone virtualizer",
        kSevenPointOnePorts),
    Describe<PluginLayout::kStereo, PluginLatency::kBlock>(
        0x4A5E04, "earstage_block", "earstage headphone virtualizer (one block)", kStereoPorts),
    Describe<PluginLayout::kFivePointOne, PluginLatency::kBlock>(
        0x4A5E05, "earstage_51_block", "earstage 5.1 surround headphone virtualizer (one block)",
        kFivePointOnePorts),
    Describe<PluginLayout::kSevenPointOne, PluginLatency::kBlock>(
        0x4A5E06, "earstage_71_block", "earstage 7.1 surround headphone virtualizer (one block)",
        kSevenPointOnePorts),
};

}  // namespace
}  // namespace earstage

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(
    unsigned long index) {
  return index < sizeof earstage::kDescriptors / sizeof earstage::kDescriptors[0]
             ? &earstage::kDescriptors[index]
             : nullptr;
}
