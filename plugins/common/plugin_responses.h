// A plugin core that renders a listener's response file (a SOFA set or a HeSuVi 14-channel WAV)
// in place of both rooms, levelled to room 1's front pair: what the LADSPA plugins make from
// their environment variable and the LV2 plugins from their path parameter.
#pragma once

#include <cstdint>
#include <string>

#include "allocation.h"
#include "plugin_core.h"
#include "response_loader.h"

namespace earstage {

// Empty when the file cannot be used, with the reason in *error, or when memory is short, with
// *error left empty. Allocates and reads the file: never on the audio thread.
inline Owned<PluginCore> CreateCoreForResponseFile(const char* path, double sampleRate,
                                                   PluginLayout layout, PluginLatency latency,
                                                   std::string* error) noexcept {
  SpeakerLayout speakers;
  if (!ConventionalLayout(PluginInputCount(layout), &speakers)) {
    return Owned<PluginCore>();
  }
  ResponseOptions options;
  options.rate = static_cast<std::int32_t>(sampleRate);
  ResponseSet set;
  if (!TryLoadResponseFile(path, speakers, options, &set, error)) {
    return Owned<PluginCore>();
  }
  const float* left[kMaxPluginInputs] = {};
  const float* right[kMaxPluginInputs] = {};
  for (std::int32_t c = 0; c < speakers.count; ++c) {
    left[c] = set.left[c].data();
    right[c] = set.right[c].data();
  }
  const PluginResponses responses{left, right, set.length, set.gains};
  return PluginCore::Create(sampleRate, layout, latency, &responses);
}

}  // namespace earstage
