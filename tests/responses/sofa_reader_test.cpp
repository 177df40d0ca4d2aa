// The SOFA reader program and the caller's side of it. Damaged SOFA files: truncated and
// bit-flipped copies of the measured KEMAR set. Each must give either a usable set or a
// ResponseError naming the file; the reader is a program of its own, so whatever libmysofa does
// with the damage never reaches this process (and under AddressSanitizer an invalid access there
// would end the reader, not the test). Readers that misbehave: a stand-in (fake_sofa_reader.cpp)
// started in the real one's place stalls, crashes, fails or reports too little.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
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
  int readerStopped = 0;  // of the refused: the reader program died on the damage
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

// A file that tells the stand-in reader how to misbehave.
std::string Behaviour(const testing::TempFolder& folder, const std::string& behaviour) {
  const std::string path = folder / (behaviour + ".sofa");
  std::ofstream(path) << behaviour << '\n';
  return path;
}

const SofaReaderProgram kFakeReader{EARSTAGE_FAKE_SOFA_READER, std::chrono::seconds(1)};

std::string ReadError(const SofaReaderProgram& reader, const std::string& path,
                      const std::vector<double>& azimuths = {30.0, -30.0}) {
  try {
    ReadSofa(reader, path, azimuths, kLongestResponseSeconds);
  } catch (const ResponseError& e) {
    return e.what();
  }
  return "(read)";
}

// The program's own image, not a copy of this process: the reader is found where the build put
// it, it is the program started, it is given the request in full and none of this process's
// descriptors.
TEST(SofaReaderProgram, RunsAsItsOwnProgram) {
  EXPECT_EQ(DefaultSofaReader().path, EARSTAGE_SOFA_READER);
  EXPECT_EQ(DefaultSofaReader().limit, std::chrono::seconds(60));
  testing::TempFolder folder;
  const std::string path = Behaviour(folder, "self");
  // Open without close-on-exec, as a host's own descriptors may be.
  std::ofstream held(folder / "held");
  const std::string fake = std::filesystem::canonical(EARSTAGE_FAKE_SOFA_READER).string();
  EXPECT_EQ(ReadError(kFakeReader, path, {0.1, -110.0, 1e-300}),
            fake + "|" + path + "|10|0.1|-110|1e-300|fds 0");
  EXPECT_NE(fake, std::filesystem::canonical("/proc/self/exe").string());
}

TEST(SofaReaderProgram, MissingReaderIsReportedAsSuch) {
  testing::TempFolder folder;
  const std::string path = Behaviour(folder, "self");
  const std::string missing = folder / "no-such-reader";
  EXPECT_EQ(ReadError({missing, std::chrono::seconds(1)}, path),
            path + ": cannot start the SOFA reader " + missing + ": " + std::strerror(ENOENT));
}

// Whatever the reader does, the caller gets an error naming the file, within the limit, and no
// reader is left running.
TEST(SofaReaderProgram, MisbehavingReadersAreReportedAndEnded) {
  const struct {
    const char* behaviour;
    std::string error;  // after the file's name
  } cases[] = {
      {"stall", "damaged SOFA file: the reader did not finish within 1 s"},
      {"closes", "damaged SOFA file: the reader did not finish within 1 s"},
      {"crash", "damaged SOFA file: the reader stopped on signal " + std::to_string(SIGSEGV) +
                    " (" + strsignal(SIGSEGV) + ")"},
      {"fail", "damaged SOFA file: the reader failed"},
      {"silent", "damaged SOFA file: the reader failed"},
      {"short", "the SOFA reader's report is cut short"},
  };
  testing::TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = Behaviour(folder, c.behaviour);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadError(kFakeReader, path), path + ": " + c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.behaviour;
    std::ifstream pidFile(path + ".pid");
    pid_t pid = 0;
    if (pidFile >> pid) {
      // Killed and reaped: the process id names no process of ours any more.
      EXPECT_NE(kill(pid, 0), 0) << c.behaviour;
    }
  }
}

// Some hosts ignore SIGCHLD, so that their children are reaped without them: the report still
// tells a read from a failure, and a stalled reader is still ended.
TEST(SofaReaderProgram, HostsThatIgnoreTheirChildrenStillRead) {
  if (!testing::HaveKemar()) GTEST_SKIP() << testing::kKemar << " is missing (Debian's libmysofa1)";
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  const SofaSelection selection = ReadSofa(testing::kKemar, {30.0, -30.0}, kLongestResponseSeconds);
  testing::TempFolder folder;
  const std::string stall = Behaviour(folder, "stall");
  const std::string crash = Behaviour(folder, "crash");
  const std::string stalled = ReadError(kFakeReader, stall);
  const std::string crashed = ReadError(kFakeReader, crash);
  sigaction(SIGCHLD, &before, nullptr);
  ASSERT_EQ(selection.measurements.size(), 2u);
  EXPECT_EQ(selection.rate, 44100);
  EXPECT_NEAR(selection.measurements[0].azimuth, 30.0, 1e-9);
  EXPECT_EQ(stalled, stall + ": damaged SOFA file: the reader did not finish within 1 s");
  EXPECT_EQ(crashed, crash + ": damaged SOFA file: the reader failed");
}

}  // namespace
}  // namespace earstage
