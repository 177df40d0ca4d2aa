// What the command's test suites share: sound files made and read with libsndfile, and the
// command run as a program with its standard streams captured in the test's folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace earstage::cli_test {

namespace fs = std::filesystem;

struct Sound {
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::int64_t frames = 0;
  std::vector<float> samples;  // interleaved
};

struct Result {
  int status = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// map: SF_CHANNEL_MAP_* per channel, stored where the format keeps one (a WAVE_FORMAT_EXTENSIBLE
// mask, in the mask's own order); none when empty.
inline void WriteSound(const fs::path& path, const std::vector<float>& samples, int channels,
                       int rate, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                       std::vector<int> map = {}) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!map.empty()) {
    ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(map.size() * sizeof(int))),
              SF_TRUE)
        << path;
  }
  ASSERT_EQ(
      sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels),
      static_cast<sf_count_t>(samples.size()) / channels);
  sf_close(file);
}

inline Sound ReadSound(const fs::path& path) {
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return sound;
  }
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  sound.format = info.format;
  sound.frames = info.frames;
  sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_float(file, sound.samples.data(), info.frames), info.frames);
  sf_close(file);
  return sound;
}

// A fresh folder per test (removed after it) and the command run in it.
class CommandTest : public ::testing::Test {
 protected:
  explicit CommandTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Starts the program with args, standard input from stdinPath (or /dev/null), standard error
  // into stderrFd when one is given.
  pid_t Start(const std::vector<std::string>& args, const std::string& stdinPath = "",
              int stderrFd = -1) {
    std::vector<std::string> all = {EARSTAGE_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Path(".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, Path(".stderr").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Result Wait(pid_t pid) {
    Result result;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(Path(".stdout"));
    result.err = ReadText(Path(".stderr"));
    return result;
  }

  Result Run(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    return Wait(Start(args, stdinPath));
  }

  fs::path dir_;

 private:
  std::string prefix_;
};

}  // namespace earstage::cli_test
