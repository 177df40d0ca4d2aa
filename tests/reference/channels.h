// One channel of an interleaved stream, for tests that check each channel on its own.
#pragma once

#include <cstddef>
#include <vector>

namespace earstage::reference {

// Samples channel, channel + channels, channel + 2 channels, ... of stream.
inline std::vector<float> Channel(const std::vector<float>& stream, std::size_t channel,
                                  std::size_t channels = 2) {
  std::vector<float> out;
  for (std::size_t i = channel; i < stream.size(); i += channels) {
    out.push_back(stream[i]);
  }
  return out;
}

}  // namespace earstage::reference
