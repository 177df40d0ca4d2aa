// What the library delivers, through its public interface, for an interleaved stereo stream: the
// rendering the command's and the plugins' tests compare their outputs with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "earstage/virtualizer.h"

namespace earstage::reference {

// CreateVirtualizer, SetFormat(rate, 2, mode), then requests of whole 4096-frame blocks, which
// come back rendered in the same call: the input zero-padded to whole blocks, the result cut to
// frames frames (longer than the input for its tail). Empty when anything fails.
inline std::vector<float> LibraryRender(const std::vector<float>& input, int rate, int mode,
                                        std::int64_t frames) {
  constexpr std::int64_t kBlock = 4096;
  IVirtualizer* virtualizer = CreateVirtualizer();
  if (virtualizer == nullptr) {
    return {};
  }
  std::vector<float> out;
  bool complete = virtualizer->SetFormat(rate, 2, mode);
  std::vector<float> block(2 * kBlock);
  for (std::int64_t start = 0; complete && start < frames; start += kBlock) {
    for (std::int64_t i = 0; i < 2 * kBlock; ++i) {
      const auto at = static_cast<std::size_t>(2 * start + i);
      block[static_cast<std::size_t>(i)] = at < input.size() ? input[at] : 0.0f;
    }
    complete = virtualizer->Process(block.data(), kBlock) == kBlock;
    out.insert(out.end(), block.begin(), block.end());
  }
  virtualizer->Release();
  if (!complete) {
    return {};
  }
  out.resize(static_cast<std::size_t>(2 * frames));
  return out;
}

}  // namespace earstage::reference
