// The zero-latency renderer against the block form and zita-convolver's low-latency
// configuration, at 48 kHz with the built-in mode-1 responses, stereo (FL FR) and 7.1, with calls
// of 64, 128, 256 and 1024 frames:
//   live       Process of one period on the zero-latency form of the renderer contract
//   block      Process of one period on its block form (4096 frames of latency)
//   zita       zita-convolver, quantum = the period, partitions from max(64, period) up to 8192,
//              its later levels on its own threads (process(false)), FFTW_MEASURE. Its calls
//              come once a period in real time, as a host's would: called faster, its threads
//              are late, and it reports overload and stops its later levels.
// zita's CPU is counted net of a paced loop that does no work (the host's own wake-ups).
// For the live renderer, every call of a separate run is timed: mean, 99.9th percentile and worst
// call, as fractions of the period. Total CPU is the process's CPU time (zita's threads included)
// over the same audio; the repetitions are interleaved (each runs every contender in turn) and the
// ratios are medians of per-repetition ratios.
//   live_race [repetitions] [seconds of audio per repetition]
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "built_in_room.h"
#include "fftw_convolver.h"
#include "noise.h"
#include "race_support.h"
#include "renderer.h"
#include "surround_renderer.h"
#include "zero_latency_renderer.h"

namespace earstage {
namespace {

constexpr std::int32_t kRate = 48000;

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The calling thread's CPU time: a call's own work, without the time the scheduler gave others
// (the machine is shared, and a preempted call's wall time says nothing about its work).
double ThreadMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

struct Distribution {
  double mean, p999, worst;
};

Distribution Summarize(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0.0;
  for (const double x : v) {
    sum += x;
  }
  return {sum / static_cast<double>(v.size()),
          v[static_cast<std::size_t>(0.999 * static_cast<double>(v.size() - 1))], v.back()};
}

using bench::LoadLoudspeakers;
using bench::LoudspeakerResponses;
using bench::Median;

class Zita {
 public:
  Zita(const LoudspeakerResponses& r, std::int32_t channels, std::int32_t period)
      : channels_(channels) {
    convolver_.set_options(Convproc::OPT_FFTW_MEASURE);
    const auto minpart = static_cast<std::uint32_t>(std::max(64, period));
    if (convolver_.configure(static_cast<std::uint32_t>(channels), 2,
                             static_cast<std::uint32_t>(r.length),
                             static_cast<std::uint32_t>(period), minpart, 8192, 0.0f) != 0) {
      std::fprintf(stderr, "live_race: zita-convolver refused its configuration\n");
      std::exit(1);
    }
    for (std::int32_t c = 0; c < channels; ++c) {
      convolver_.impdata_create(static_cast<std::uint32_t>(c), 0, 1,
                                const_cast<float*>(r.left[static_cast<std::size_t>(c)].data()), 0,
                                r.length);
      convolver_.impdata_create(static_cast<std::uint32_t>(c), 1, 1,
                                const_cast<float*>(r.right[static_cast<std::size_t>(c)].data()), 0,
                                r.length);
    }
    if (convolver_.start_process(0, SCHED_OTHER) != 0) {
      std::fprintf(stderr, "live_race: zita-convolver did not start its threads\n");
      std::exit(1);
    }
  }
  Zita(const Zita&) = delete;
  Zita& operator=(const Zita&) = delete;
  ~Zita() {
    convolver_.stop_process();
    while (!convolver_.check_stop()) {
      sched_yield();
    }
    convolver_.cleanup();
  }

  void Process(const float* input, std::int32_t frames, float* output) {
    for (std::int32_t c = 0; c < channels_; ++c) {
      float* in = convolver_.inpdata(static_cast<std::uint32_t>(c));
      for (std::int32_t j = 0; j < frames; ++j) {
        in[j] = input[j * channels_ + c];
      }
    }
    flags_ |= convolver_.process(false);
    for (std::uint32_t e = 0; e < 2; ++e) {
      const float* out = convolver_.outdata(e);
      for (std::int32_t j = 0; j < frames; ++j) {
        output[2 * j + static_cast<std::int32_t>(e)] = out[j];
      }
    }
  }

  // True while every level has kept up.
  bool KeptUp() const { return flags_ == 0 && convolver_.state() == Convproc::ST_PROC; }

 private:
  std::int32_t channels_;
  int flags_ = 0;
  Convproc convolver_;
};

}  // namespace
}  // namespace earstage

int main(int argc, char** argv) {
  using namespace earstage;
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 11;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
  // Wall time per call (and as a fraction of the period T), then the calling thread's CPU time
  // per call; total CPU ratios; the block form's and zita's CPU per frame.
  std::printf("%-6s %6s %9s %9s %9s %8s %8s %8s %10s %10s %10s %8s %8s %8s %8s\n", "layout",
              "period", "mean us", "p99.9 us", "worst us", "mean/T", "p99.9/T", "worst/T",
              "cpu mean", "cpu p99.9", "cpu worst", "/block", "/zita", "block", "zita");
  for (const std::int32_t count : {2, 8}) {
    SpeakerLayout layout;
    ConventionalLayout(count, &layout);
    Owned<Renderer> live = Renderer::ForRoom(1, kRate, layout, RenderLatency::kZero);
    Owned<Renderer> block = Renderer::ForRoom(1, kRate, layout, RenderLatency::kBlock);
    // The plan the zero-latency form renders by.
    Owned<ZeroLatencyRenderer> planned = CreateBuiltInZeroLatency(1, kRate, layout);
    if (!live || !block || !planned) {
      std::fprintf(stderr, "live_race: no renderers\n");
      return 1;
    }
    std::printf("# %s plan:", count == 2 ? "stereo" : "7.1");
    for (std::int32_t k = 0; k < planned->Plan().LevelCount(); ++k) {
      const PartitionLevel& level = planned->Plan().Level(k);
      std::printf(" %dx%d@%d", level.partitions, level.size, level.offset);
    }
    std::printf("\n");
    const LoudspeakerResponses responses = LoadLoudspeakers(kRate, count);
    for (const std::int32_t period : {64, 128, 256, 1024}) {
      const auto calls = static_cast<std::int32_t>(seconds * kRate / period);
      const std::vector<float> input = reference::Noise(
          static_cast<std::size_t>(calls) * static_cast<std::size_t>(period * count), 7);
      std::vector<float> output(2 * static_cast<std::size_t>(period));
      Zita zita(responses, count, period);
      std::vector<double> callTimes, callCpu;
      std::vector<double> cpu[4];
      std::vector<double> liveToBlock, liveToZita;
      const auto run = [&](int contender, bool timeCalls) {
        const double start = ProcessSeconds();
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        const long periodNs = 1000000000L * period / kRate;
        for (std::int32_t i = 0; i < calls; ++i) {
          if (contender >= 2) {
            // Once a period: the deadline moves on by the period whatever the call took.
            due.tv_nsec += periodNs;
            if (due.tv_nsec >= 1000000000L) {
              due.tv_nsec -= 1000000000L;
              ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
          }
          const float* in =
              input.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(period * count);
          if (contender == 0) {
            if (timeCalls) {
              const auto t0 = std::chrono::steady_clock::now();
              const double c0 = ThreadMicroseconds();
              live->Process(in, period, output.data());
              const double c1 = ThreadMicroseconds();
              const auto t1 = std::chrono::steady_clock::now();
              callTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
              callCpu.push_back(c1 - c0);
            } else {
              live->Process(in, period, output.data());
            }
          } else if (contender == 1) {
            block->Process(in, period, output.data());
          } else if (contender == 2) {
            zita.Process(in, period, output.data());
          }
        }
        return ProcessSeconds() - start;
      };
      for (int c = 0; c < 3; ++c) {
        run(c, false);  // warm caches, and zita's threads
      }
      callTimes.reserve(static_cast<std::size_t>(calls) * static_cast<std::size_t>(repetitions));
      for (int rep = 0; rep < repetitions; ++rep) {
        double t[4];
        for (int c = 0; c < 4; ++c) {
          t[c] = run(c, false);
          cpu[c].push_back(t[c]);
        }
        // The per-call distribution from a run of its own: the clocks read around each call
        // would otherwise count in the live renderer's total.
        run(0, true);
        t[2] = std::max(t[2] - t[3], 1e-9);
        cpu[2].back() = t[2];
        liveToBlock.push_back(t[0] / t[1]);
        liveToZita.push_back(t[0] / t[2]);
      }
      const Distribution wall = Summarize(callTimes);
      const Distribution work = Summarize(callCpu);
      const double periodUs = 1e6 * period / kRate;
      const double frames = static_cast<double>(calls) * period;
      if (!zita.KeptUp()) {
        std::printf("# zita reported late levels or overload at %d frames\n", period);
      }
      std::printf(
          "%-6s %6d %9.2f %9.2f %9.2f %8.4f %8.4f %8.4f %10.2f %10.2f %10.2f %8.3f %8.3f %8.1f "
          "%8.1f\n",
          count == 2 ? "stereo" : "7.1", period, wall.mean, wall.p999, wall.worst,
          wall.mean / periodUs, wall.p999 / periodUs, wall.worst / periodUs, work.mean, work.p999,
          work.worst, Median(liveToBlock), Median(liveToZita), 1e9 * Median(cpu[1]) / frames,
          1e9 * Median(cpu[2]) / frames);
      std::fflush(stdout);
    }
  }
  return 0;
}
