/*
 * Transforms real signals to and from spectra held as separate real and imaginary arrays. Create
 * picks a kernel form by SIMD level and size, and BuildTables then lays out the index and twiddle
 * tables for that form's width. Forward and Inverse pass those tables to the kernel, or, for sizes
 * too small for one, repack the data through a RealFft. Both directions write to buffers the
 * object owns, so calls on one object must not overlap, and an Inverse result lasts only until the
 * next Inverse.
 */
#include "split_fft.h"

#include <cstring>

namespace earstage {
namespace {

using detail::SplitFftForm;

// The widest form the size allows: the first two passes work on runs of 16 values per lane.
const SplitFftForm* FormFor(SimdLevel level, std::int32_t complexCount) noexcept {
  if (complexCount < 32) {
    return nullptr;
  }
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  // A width W needs at least 16 W complex values, or blocks / W would give no run at all. With 64
  // values an eight-wide request falls through to the four-wide form, which gets 4 blocks and one
  // run.
  if (level == SimdLevel::kEightWide && SimdLevelAvailable(level) && complexCount >= 16 * 8) {
    return &detail::Avx2SplitFftForm();
  }
#endif
  if (level != SimdLevel::kScalar && complexCount >= 16 * 4 &&
      detail::FourWideSplitFftForm() != nullptr) {
    return detail::FourWideSplitFftForm();
  }
  return &detail::ScalarSplitFftForm();
}

// Reverses the low bits of value: 3 over 4 bits (0011) gives 12 (1100). Zero bits give 0, which
// the single-run case relies on.
std::int32_t ReverseBits(std::int32_t value, std::int32_t bits) noexcept {
  std::int32_t reversed = 0;
  for (std::int32_t b = 0; b < bits; ++b) {
    reversed = (reversed << 1) | ((value >> b) & 1);
  }
  return reversed;
}

}  // namespace

Owned<SplitFft> SplitFft::Create(std::int32_t size, SimdLevel level, Rounding rounding) noexcept {
  constexpr std::int32_t kLargestSize = std::int32_t{1} << 28;
  if (size < 2 || size > kLargestSize || (size & (size - 1)) != 0) {
    return Owned<SplitFft>();
  }
  Owned<SplitFft> fft = MakeOwned<SplitFft>();
  if (!fft) {
    return fft;
  }
  const std::int32_t m = size / 2;
  fft->size_ = size;
  fft->form_ = FormFor(level, m);
  if (!fft->resultRe_.Allocate(m + 1) || !fft->resultIm_.Allocate(m + 1)) {
    return Owned<SplitFft>();
  }
  if (fft->form_ == nullptr) {
    fft->small_ = RealFft::Create(size);
    if (!fft->small_ || !fft->packed_.Allocate(size)) {
      return Owned<SplitFft>();
    }
    return fft;
  }
  // BuildTables reads size_ and form_->width, so both must be set before this call.
  if (!fft->scratchRe_.Allocate(m) || !fft->scratchIm_.Allocate(m) || !fft->BuildTables()) {
    return Owned<SplitFft>();
  }
  fft->tables_.realDftFirstBlocks = rounding == Rounding::kRealDft;
  return fft;
}

bool SplitFft::BuildTables() noexcept {
  const std::int32_t n = size_;
  const std::int32_t m = n / 2;
  const std::int32_t blocks = m / 16;
  // Needed only during the build. Its zeroed size entries make detail::BuildTables fill both
  // tables, n/4 twiddle floats and then n/4 cosines.
  Buffer<std::int32_t> work;
  if (!work.AllocateZeroed(detail::WorkLength(n)) || !twiddles_.Allocate(n / 2) ||
      !reverse_.Allocate(16 + blocks) || !passTwiddles_.Allocate(4 * (4 * blocks + blocks)) ||
      !split_.Allocate(m)) {
    return false;
  }
  // The very tables RealDft builds for this size.
  detail::BuildTables(n, work.Data(), twiddles_.Data());
  const float* w = twiddles_.Data();
  const float* cosines = w + work[0];
  const std::int32_t nc = work[1];

  // rev(16 B + r) over log2(M) bits, with B = lane runs + run:
  // rev4(r) M/16 + rev(run) W + rev(lane).
  const std::int32_t width = form_->width;
  const std::int32_t runs = blocks / width;
  std::int32_t runBits = 0;
  while ((std::int32_t{1} << runBits) < runs) {
    ++runBits;
  }
  // For M = 512 and width 8 there are 32 blocks and 4 runs. Index 17 (row 1, run 1, lane 0) maps
  // to 8 * 32 + 2 * 8 = 272, which is 17 reversed over 9 bits.
  for (std::int32_t r = 0; r < 16; ++r) {
    reverse_[r] = ReverseBits(r, 4) * blocks;
  }
  for (std::int32_t run = 0; run < runs; ++run) {
    reverse_[16 + run] = ReverseBits(run, runBits) * width;
  }

  // W1 = T(G); W2 = T(G/2) for even G, i T(G/2) for odd G. Entry W run + lane belongs to block
  // lane runs + run.
  float* pass = passTwiddles_.Data();
  // Group 5 takes W1 from w[10], w[11] and W2 = i T(2) as (-w[5], w[4]). The four components lie
  // count entries apart.
  const auto fill = [w](float* table, std::int32_t count, std::int32_t at, std::int32_t group) {
    const std::int32_t g = group >> 1;
    const bool first = (group & 1) == 0;
    table[at] = w[2 * group];
    table[count + at] = w[2 * group + 1];
    table[2 * count + at] = first ? w[2 * g] : -w[2 * g + 1];
    table[3 * count + at] = first ? w[2 * g + 1] : w[2 * g];
  };
  const std::int32_t count1 = 4 * blocks;
  float* pass4 = pass + 4 * count1;
  for (std::int32_t run = 0; run < runs; ++run) {
    for (std::int32_t lane = 0; lane < width; ++lane) {
      // Lanes of one run sit side by side though their blocks are runs apart: with width 8 and 4
      // runs, entries 8 to 15 serve blocks 1, 5, ..., 29.
      const std::int32_t at = width * run + lane;
      const std::int32_t block = lane * runs + run;
      for (std::int32_t a = 0; a < 4; ++a) {
        fill(pass, count1, a * blocks + at, 4 * block + a);
      }
      fill(pass4, blocks, at, block);
    }
  }

  // Split step j (1 <= j < M/2) weighs with 0.5 - c[nc - j] and c[j]; entry 0 is unused.
  float* splitRe = split_.Data();
  float* splitIm = splitRe + m / 2;
  splitRe[0] = 0.0f;
  splitIm[0] = 0.0f;
  // Here nc = M/2, so the cosine stride of RealDft is 1 and j indexes the table directly.
  for (std::int32_t j = 1; j < m / 2; ++j) {
    splitRe[j] = 0.5f - cosines[nc - j];
    splitIm[j] = cosines[j];
  }

  tables_.complexCount = m;
  tables_.blocks = blocks;
  tables_.reverseRow = reverse_.Data();
  tables_.runs = runs;
  tables_.reverseRun = reverse_.Data() + 16;
  tables_.twiddles = w;
  tables_.pass1 = {pass, pass + count1, pass + 2 * count1, pass + 3 * count1};
  tables_.pass4 = {pass4, pass4 + blocks, pass4 + 2 * blocks, pass4 + 3 * blocks};
  tables_.splitRe = splitRe;
  tables_.splitIm = splitIm;
  return true;
}

void SplitFft::Forward(const float* x, std::int32_t stride, std::int32_t length, float* re,
                       float* im) noexcept {
  const std::int32_t m = size_ / 2;
  if (form_ != nullptr) {
    form_->forward(tables_, x, stride, length, re, im, scratchRe_.Data(), scratchIm_.Data());
    return;
  }
  float* a = packed_.Data();
  // Input shorter than the size is zero-padded; samples beyond the size are ignored.
  for (std::int32_t i = 0; i < size_; ++i) {
    a[i] = i < length ? x[static_cast<std::ptrdiff_t>(i) * stride] : 0.0f;
  }
  small_->Forward(a);
  // The packed form keeps the Nyquist value in a[1]. Both end bins are real, so re and im need
  // room for m + 1 values.
  re[0] = a[0];
  im[0] = 0.0f;
  re[m] = a[1];
  im[m] = 0.0f;
  for (std::int32_t k = 1; k < m; ++k) {
    re[k] = a[2 * k];
    im[k] = a[2 * k + 1];
  }
}

void SplitFft::Inverse(const float* re, const float* im) noexcept {
  const std::int32_t m = size_ / 2;
  float* outRe = resultRe_.Data();
  float* outIm = resultIm_.Data();
  if (form_ != nullptr) {
    form_->inverse(tables_, re, im, outRe, outIm, scratchRe_.Data(), scratchIm_.Data());
    return;
  }
  // This path ignores im[0] and im[m].
  float* a = packed_.Data();
  a[0] = re[0];
  a[1] = re[m];
  for (std::int32_t k = 1; k < m; ++k) {
    a[2 * k] = re[k];
    a[2 * k + 1] = im[k];
  }
  small_->Inverse(a);
  // Even samples go to outRe and odd ones to outIm, unscaled: a forward and inverse round trip
  // multiplies the signal by m.
  for (std::int32_t c = 0; c < m; ++c) {
    outRe[c] = a[2 * c];
    outIm[c] = a[2 * c + 1];
  }
}

}  // namespace earstage
