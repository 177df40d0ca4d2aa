// Damaged SOFA files: truncated and bit-flipped copies of the measured KEMAR set. Each must give
// either a usable set or a ResponseError naming the file; the reader runs in a child process, so
// whatever libmysofa does with the damage never reaches this process (and under AddressSanitizer
// an invalid access there would end the child, not the test).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "response_error.h"
#include "response_loader.h"
#include "response_test_files.h"
#include "sofa_reader.h"

namespace earstage {
namespace {

TEST(DamagedSofa, TruncatedAndBitFlippedCopiesNeverCrash) {
  if (!testing::HaveKemar()) GTEST_SKIP() << testing::kKemar << " is missing (Debian's libmysofa1)";
  std::ifstream in(testing::kKemar, std::ios::binary);
  const std::vector<char> original((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(original.size(), 100000u);
  testing::TempFolder folder;
  std::mt19937 random(20261225);
  std::vector<std::vector<char>> copies;
  // Cut at the signature, inside the superblock, inside the metadata and inside the data.
  for (std::size_t size :
       {std::size_t{4}, std::size_t{8}, std::size_t{48}, std::size_t{512}, std::size_t{4096},
        original.size() / 4, original.size() / 2, original.size() - 1}) {
    copies.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(size));
  }
  for (int k = 0; k < 24; ++k) {
    const auto size = static_cast<std::ptrdiff_t>(random() % original.size());
    copies.emplace_back(original.begin(), original.begin() + size);
  }
  // One to eight flipped bits, half of them in the first 4 KiB where the structure lives.
  for (int k = 0; k < 72; ++k) {
    std::vector<char> copy = original;
    const std::size_t span = k % 2 == 0 ? 4096 : copy.size();
    for (int flips = 1 + k % 8; flips > 0; --flips) {
      copy[random() % span] ^= static_cast<char>(1u << (random() % 8));
    }
    copies.push_back(std::move(copy));
  }
  SpeakerLayout layout;
  ASSERT_TRUE(ConventionalLayout(8, &layout));
  ResponseOptions options;
  int loaded = 0;
  int refused = 0;
  int readerStopped = 0;  // of the refused: the reader died on the damage in its child process
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const std::string path = folder / ("copy" + std::to_string(k) + ".sofa");
    std::ofstream(path, std::ios::binary)
        .write(copies[k].data(), static_cast<std::streamsize>(copies[k].size()));
    try {
      const ResponseSet set = LoadResponseFile(path, layout, options);
      // A copy that still reads must still be a set: finite, within the limit, not silent.
      ASSERT_GT(set.length, 0);
      ASSERT_LE(set.length, static_cast<std::int32_t>(options.longestSeconds * options.rate));
      for (std::int32_t c = 0; c < layout.count; ++c) {
        for (float v : set.left[c]) ASSERT_TRUE(std::isfinite(v)) << path;
        ASSERT_TRUE(std::isfinite(set.gains[c])) << path;
      }
      ++loaded;
    } catch (const ResponseError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
      ++refused;
      if (std::string(e.what()).find("the reader stopped on signal") != std::string::npos) {
        ++readerStopped;
      }
    }
  }
  std::printf(
      "%zu damaged copies: %d still read as a set, %d refused (%d of them when the reader "
      "stopped on a signal)\n",
      copies.size(), loaded, refused, readerStopped);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace earstage
