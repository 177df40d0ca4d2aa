/*
 * Runs the two inner loops of the convolver, the complex multiply-accumulate and the overlap-add,
 * in their scalar, four-wide and dispatching forms, and requires identical bits from all three.
 * Each form starts from its own copy of the same noise, since the loops read and update their
 * accumulators or tail. Agreement alone could hide a shared mistake, so the arithmetic is also
 * checked directly on selected elements. The last test covers shared buffers, where the order of
 * loads and stores changes the result.
 */
#include "multiply_accumulate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "direct_convolution.h"

namespace earstage {
namespace {

// Comparing bytes is stricter than comparing floats: 0 and -0 differ here. The size test comes
// first so that memcmp stays within both arrays.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Lengths that leave every remainder of four, and the kernel's 4097 bins. Offsets of one float
// make every load unaligned.
const std::int32_t kLengths[] = {1, 2, 3, 5, 6, 7, 9, 13, 30, 4097};

TEST(MultiplyAccumulate, FourWideAndScalarFormsGiveTheSameBits) {
  for (const std::int32_t n : kLengths) {
    // One extra element sits in front of the data. For n = 5 the vectors hold six floats: index 0
    // is the guard and indices 1 to 5 are processed.
    const auto size = static_cast<std::size_t>(n) + 1;
    const std::vector<float> inRe = reference::Noise(size, 1), inIm = reference::Noise(size, 2);
    const std::vector<float> hRe = reference::Noise(size, 3), hIm = reference::Noise(size, 4);
    const std::vector<float> startRe = reference::Noise(size, 5);
    const std::vector<float> startIm = reference::Noise(size, 6);
    std::vector<float> scalarRe = startRe, scalarIm = startIm;
    std::vector<float> sseRe = startRe, sseIm = startIm;
    std::vector<float> chosenRe = startRe, chosenIm = startIm;
    detail::MultiplyAccumulateScalar(inRe.data() + 1, inIm.data() + 1, hRe.data() + 1,
                                     hIm.data() + 1, scalarRe.data() + 1, scalarIm.data() + 1, n);
    detail::MultiplyAccumulateSse(inRe.data() + 1, inIm.data() + 1, hRe.data() + 1,
                                  hIm.data() + 1, sseRe.data() + 1, sseIm.data() + 1, n);
    detail::MultiplyAccumulate(inRe.data() + 1, inIm.data() + 1, hRe.data() + 1, hIm.data() + 1,
                               chosenRe.data() + 1, chosenIm.data() + 1, n);
    EXPECT_TRUE(SameBits(scalarRe, sseRe) && SameBits(scalarIm, sseIm)) << "length " << n;
    EXPECT_TRUE(SameBits(scalarRe, chosenRe) && SameBits(scalarIm, chosenIm)) << "length " << n;
    // The element in front stays untouched.
    EXPECT_EQ(sseRe[0], startRe[0]);
    EXPECT_EQ(sseIm[0], startIm[0]);

    // The product is the plain complex one, without conjugation.
    const std::size_t k = size - 1;
    // No length in the list is a multiple of four, so the last bin belongs to the remainder; for n
    // = 5 it is the one after a single group of four. The product of two floats is exact in
    // double.
    const double wantRe = double{inRe[k]} * hRe[k] - double{inIm[k]} * hIm[k] + startRe[k];
    const double wantIm = double{inRe[k]} * hIm[k] + double{inIm[k]} * hRe[k] + startIm[k];
    EXPECT_NEAR(scalarRe[k], wantRe, 1e-6);
    EXPECT_NEAR(scalarIm[k], wantIm, 1e-6);
  }
}

TEST(OverlapAdd, FourWideAndScalarFormsGiveTheSameBits) {
  for (const std::int32_t n : kLengths) {
    const auto size = static_cast<std::size_t>(n);
    // After its guard, result holds 2n samples. The first n are added to the old tail to form the
    // output, and the second n become the new tail.
    const std::vector<float> result = reference::Noise(2 * size + 1, 7);
    const std::vector<float> startTail = reference::Noise(size + 1, 8);
    std::vector<float> scalarTail = startTail, sseTail = startTail, chosenTail = startTail;
    std::vector<float> scalarOut(size + 1, 5.0f), sseOut(size + 1, 5.0f), chosenOut(size + 1, 5.0f);
    detail::OverlapAddScalar(result.data() + 1, scalarTail.data() + 1, scalarOut.data() + 1, n);
    detail::OverlapAddSse(result.data() + 1, sseTail.data() + 1, sseOut.data() + 1, n);
    detail::OverlapAdd(result.data() + 1, chosenTail.data() + 1, chosenOut.data() + 1, n);
    EXPECT_TRUE(SameBits(scalarOut, sseOut) && SameBits(scalarTail, sseTail)) << "length " << n;
    EXPECT_TRUE(SameBits(scalarOut, chosenOut) && SameBits(scalarTail, chosenTail))
        << "length " << n;
    EXPECT_EQ(sseOut[0], 5.0f);
    EXPECT_EQ(sseOut[1], result[1] + startTail[1]);
    // For n = 5 this is result[6], the first sample of the second half, which occupies indices 6
    // to 10.
    EXPECT_EQ(sseTail[1], result[size + 1]);
  }
}

TEST(MultiplyAccumulate, OverlappingAccumulatorsTakeTheScalarForm) {
  // The accumulator starts one bin after the input it reads: the four-wide form would read bins
  // before the scalar order has rewritten them.
  const std::int32_t n = 13;
  // One vector serves as input at bins 0 to 12 and as accumulator at bins 1 to 13, hence n + 1
  // elements. Step k writes the element that step k + 1 reads as its input, so each result depends
  // on the one before.
  const std::vector<float> start = reference::Noise(n + 1, 9);
  const std::vector<float> hRe = reference::Noise(n, 10), hIm = reference::Noise(n, 11);
  std::vector<float> scalarShared = start, chosenShared = start;
  std::vector<float> scalarIm(n, 0.0f), chosenIm(n, 0.0f);
  const std::vector<float> inIm = reference::Noise(n, 12);
  detail::MultiplyAccumulateScalar(scalarShared.data(), inIm.data(), hRe.data(), hIm.data(),
                                   scalarShared.data() + 1, scalarIm.data(), n);
  detail::MultiplyAccumulate(chosenShared.data(), inIm.data(), hRe.data(), hIm.data(),
                             chosenShared.data() + 1, chosenIm.data(), n);
  EXPECT_TRUE(SameBits(scalarShared, chosenShared));
  EXPECT_TRUE(SameBits(scalarIm, chosenIm));
}

}  // namespace
}  // namespace earstage
