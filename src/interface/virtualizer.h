// Virtualizer: the object a host holds for one stream. A thin shell around one RenderEngine: it
// validates the format, applies the output gain, and passes audio through while unconfigured.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "earstage/virtualizer.h"
#include "render_engine.h"

namespace earstage {

class Virtualizer final : public IVirtualizer {
 public:
  Virtualizer() noexcept = default;
  Virtualizer(const Virtualizer&) = delete;
  Virtualizer& operator=(const Virtualizer&) = delete;
  ~Virtualizer() = default;

  bool SetFormat(std::int32_t sampleRate, std::int32_t channels,
                 std::int32_t mode) noexcept override;
  void Reset() noexcept override;
  std::int32_t Process(float* samples, std::int32_t frames) noexcept override;
  void Release() noexcept override;

  // The stream formats SetFormat accepts; the rule of VirtualizerCheckFormat.
  static bool IsSupportedFormat(std::int32_t sampleRate, std::int32_t channels,
                                std::int32_t mode) noexcept;

 private:
  Owned<RenderEngine> engine_;
  float gain_ = 1.0f;
  std::int32_t mode_ = 1;
  std::int32_t sampleRate_ = 44100;
  bool ready_ = false;
};

}  // namespace earstage
