// A 4096-frame block of the two-channel job (two loudspeakers, four ear responses, the mix) at
// 48, 96 and 192 kHz (1, 2 and 4 partitions), raced in one process against its peers:
//   earstage     Process of 4096 frames on a configured object, gain included
//   minimal      FFTW3f (FFTW_MEASURE): 2 forward + 2 inverse transforms per block, the
//                spectra of both loudspeakers summed per ear, one delay line per channel
//   zita         zita-convolver, one partition size of 4096, vector mode, FFTW_MEASURE, run
//                synchronously in the calling thread
// and a 7.1 block (eight loudspeakers to two ears) at 48 and 96 kHz:
//   earstage     Process of 4096 frames on the block form of the renderer contract
//   mono FFTW    sixteen minimal FFTW convolvers (one per loudspeaker and ear, each with its
//                own forward and inverse transform) and a mix: the structure of a filter graph
//   zita         zita-convolver as an 8-in, 2-out matrix (it shares input transforms too)
// Repetitions are interleaved (each runs every contender in turn over the same blocks), and the
// ratios are medians of per-repetition ratios, so that a machine whose speed drifts still
// compares like with like.
//   block_race [repetitions] [blocks per repetition]
#include <fftw3.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "fftw_convolver.h"
#include "impulse_response_bank.h"
#include "noise.h"
#include "race_support.h"
#include "renderer.h"
#include "virtualizer.h"

namespace earstage {
namespace {

using bench::FftwConvolver;
using bench::LoadLoudspeakers;
using bench::LoudspeakerResponses;
using bench::Median;
using reference::Noise;

// Frames per block and also the partition length. Transforms are 2 * kN long because a block
// convolved with one partition spans 2 * kN - 1 samples, which then fits without wrapping round.
constexpr std::int32_t kN = 4096;

// ears[2c + e]: loudspeaker c heard by ear e.
struct Responses {
  std::int32_t length = 0;
  float gain = 1.0f;
  std::vector<std::vector<float>> ears;
};

// Ends the process when the bank cannot load, so callers get a usable result without checking. The
// responses are copied into the vectors of r, because the bank is destroyed on return.
Responses Load(std::int32_t rate) {
  ImpulseResponseBank bank;
  Responses r;
  if (!bank.Load(1, rate)) {
    std::fprintf(stderr, "block_race: no responses at %d Hz\n", rate);
    std::exit(1);
  }
  r.length = bank.Length();
  r.gain = bank.Gain();
  r.ears.assign(4, std::vector<float>(static_cast<std::size_t>(r.length)));
  bank.CopyPair(0, EarBuffers{r.ears[0].data(), r.ears[1].data()});
  bank.CopyPair(1, EarBuffers{r.ears[2].data(), r.ears[3].data()});
  return r;
}

// Overlap-add convolver for two loudspeakers and two ears. The constructor stores the spectrum of
// each response partition; Process stores the spectra of the new block, multiplies them and their
// predecessors by those partitions, and goes back to time once per ear.
class Minimal {
 public:
  explicit Minimal(const Responses& r) : gain_(r.gain) {
    // Rounds up, so a response of 4097 samples takes two partitions.
    partitions_ = (r.length + kN - 1) / kN;
    time_ = fftwf_alloc_real(2 * kN);
    sum_ = fftwf_alloc_complex(kBins);
    // Planning with FFTW_MEASURE overwrites the arrays it is given, so both plans are made before
    // time_ holds any response data.
    forward_ = fftwf_plan_dft_r2c_1d(2 * kN, time_, sum_, FFTW_MEASURE);
    inverse_ = fftwf_plan_dft_c2r_1d(2 * kN, sum_, time_, FFTW_MEASURE);
    // A forward and an inverse transform together multiply by 2 * kN = 8192. Putting the
    // reciprocal into the response spectra saves a scaling pass in each block.
    const float scale = 1.0f / (2 * kN);
    for (std::int32_t e = 0; e < 4; ++e) {
      for (std::int32_t p = 0; p < partitions_; ++p) {
        fftwf_complex* spectrum = fftwf_alloc_complex(kBins);
        std::fill(time_, time_ + 2 * kN, 0.0f);
        // The second condition stops at the end of the response; what is left of a short last
        // partition stays zero from the fill above.
        for (std::int32_t k = 0; k < kN && p * kN + k < r.length; ++k) {
          time_[k] =
              scale * r.ears[static_cast<std::size_t>(e)][static_cast<std::size_t>(p * kN + k)];
        }
        // Runs the plan on another output array than it was made for. FFTW requires the same
        // alignment for this, which holds because both arrays come from fftwf_alloc_complex.
        fftwf_execute_dft_r2c(forward_, time_, spectrum);
        spectra_.push_back(spectrum);
      }
    }
    // One ring of partitions_ spectra per channel. They start at zero, so the blocks before the
    // first one count as silence.
    for (std::int32_t c = 0; c < 2 * partitions_; ++c) {
      history_.push_back(fftwf_alloc_complex(kBins));
      std::memset(history_.back(), 0, kBins * sizeof(fftwf_complex));
    }
    // Holds kN samples of overlap for each ear: the left ear's first, then the right ear's.
    tail_.assign(2 * kN, 0.0f);
  }
  Minimal(const Minimal&) = delete;
  Minimal& operator=(const Minimal&) = delete;
  ~Minimal() {
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    for (fftwf_complex* p : spectra_) fftwf_free(p);
    for (fftwf_complex* p : history_) fftwf_free(p);
    fftwf_free(sum_);
    fftwf_free(time_);
  }

  // Works in place on exactly kN interleaved stereo frames. Both channels are transformed before
  // the ear loop starts, because that loop overwrites the input in frames.
  void Process(float* frames) {
    for (std::int32_t c = 0; c < 2; ++c) {
      for (std::int32_t j = 0; j < kN; ++j) {
        time_[j] = frames[2 * j + c];
      }
      // The padding must be renewed for each transform, since time_ also receives the inverse
      // transforms and their second half is not zero.
      std::fill(time_ + kN, time_ + 2 * kN, 0.0f);
      fftwf_execute_dft_r2c(forward_, time_, History(c, 0));
    }
    for (std::int32_t e = 0; e < 2; ++e) {
      // Convolution is linear, so the products of both loudspeakers and all their partitions can
      // be added as spectra, and one inverse transform per ear is enough.
      std::memset(sum_, 0, kBins * sizeof(fftwf_complex));
      for (std::int32_t c = 0; c < 2; ++c) {
        for (std::int32_t p = 0; p < partitions_; ++p) {
          const fftwf_complex* x = History(c, p);
          // Spectra lie in the order of Responses::ears, partitions_ entries for each response.
          // With two partitions, c = 1, e = 0 and p = 1 give (2 + 0) * 2 + 1 = 5.
          const fftwf_complex* h =
              spectra_[static_cast<std::size_t>((2 * c + e) * partitions_ + p)];
          for (std::size_t k = 0; k < kBins; ++k) {
            sum_[k][0] += x[k][0] * h[k][0] - x[k][1] * h[k][1];
            sum_[k][1] += x[k][0] * h[k][1] + x[k][1] * h[k][0];
          }
        }
      }
      // The complex-to-real transform may destroy its input, so sum_ holds nothing useful after
      // this call.
      fftwf_execute_dft_c2r(inverse_, sum_, time_);
      float* tail = tail_.data() + e * kN;
      for (std::int32_t j = 0; j < kN; ++j) {
        // The first half of the result is completed by the overlap of the previous block; the
        // second half is kept for the next one. The old tail must be read before it is replaced.
        frames[2 * j + e] = gain_ * (time_[j] + tail[j]);
        tail[j] = time_[kN + j];
      }
    }
    // Advances only after both ears have read the history. The slot reached is the oldest one,
    // which the next call overwrites.
    head_ = (head_ + 1) % partitions_;
  }

 private:
  // A real transform of 2 * kN samples has kN + 1 distinct bins; the rest are their conjugates.
  static constexpr std::size_t kBins = kN + 1;
  // Channel c's spectrum of p blocks ago.
  fftwf_complex* History(std::int32_t c, std::int32_t p) {
    // Adding partitions_ keeps the left operand of % from going negative: with four partitions,
    // head_ = 0 and p = 1 give slot 3.
    return history_[static_cast<std::size_t>(c * partitions_ +
                                             (head_ - p + partitions_) % partitions_)];
  }
  float gain_;
  std::int32_t partitions_ = 0;
  std::int32_t head_ = 0;
  float* time_ = nullptr;
  fftwf_complex* sum_ = nullptr;
  std::vector<fftwf_complex*> spectra_;
  std::vector<fftwf_complex*> history_;
  std::vector<float> tail_;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

// Gives zita-convolver the same in-place stereo interface as Minimal, so that both can be timed
// through TimePerBlock.
class Zita {
 public:
  explicit Zita(const Responses& r) : gain_(r.gain) {
    convolver_.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    // The three kN arguments are the quantum and the smallest and largest partition. This call
    // must come before the responses are added, and those before start_process.
    if (convolver_.configure(2, 2, static_cast<std::uint32_t>(r.length), kN, kN, kN, 0.0f) != 0) {
      std::fprintf(stderr, "block_race: zita-convolver refused its configuration\n");
      std::exit(1);
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
      for (std::uint32_t e = 0; e < 2; ++e) {
        // The cast is needed because the parameter is a plain float pointer. Step 1 and the range
        // from 0 to r.length hand over the whole response as one contiguous run.
        convolver_.impdata_create(c, e, 1, const_cast<float*>(r.ears[2 * c + e].data()), 0,
                                  r.length);
      }
    }
    // One partition size equal to the quantum: every level runs inside process().
    convolver_.start_process(0, 0);
  }
  Zita(const Zita&) = delete;
  Zita& operator=(const Zita&) = delete;
  ~Zita() {
    convolver_.stop_process();
    convolver_.cleanup();
  }

  // The buffer pointers are fetched anew in each call, because the convolver moves its position
  // within its buffers from block to block.
  void Process(float* frames) {
    for (std::uint32_t c = 0; c < 2; ++c) {
      float* in = convolver_.inpdata(c);
      for (std::int32_t j = 0; j < kN; ++j) {
        in[j] = frames[2 * j + c];
      }
    }
    convolver_.process(true);
    for (std::uint32_t e = 0; e < 2; ++e) {
      const float* out = convolver_.outdata(e);
      for (std::int32_t j = 0; j < kN; ++j) {
        // The convolver knows nothing of the gain, so it is applied here, inside the timed work as
        // it is for the other contenders.
        frames[2 * j + e] = gain_ * out[j];
      }
    }
  }

 private:
  float gain_;
  Convproc convolver_;
};

// Microseconds per block over `blocks` blocks of input.
double TimePerBlock(const std::function<void(float*)>& process, const std::vector<float>& input,
                    std::vector<float>& scratch, std::int32_t blocks) {
  // The contenders overwrite their block, so each is first copied from input, and every run sees
  // the same audio. That copy falls within the timed span for all contenders alike. Both vectors
  // must hold at least blocks * 2 * kN samples.
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t b = 0; b < blocks; ++b) {
    float* block = scratch.data() + static_cast<std::size_t>(b) * 2 * kN;
    std::memcpy(block, input.data() + static_cast<std::size_t>(b) * 2 * kN, 2 * kN * sizeof(float));
    process(block);
  }
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(stop - start).count() / blocks;
}

}  // namespace
}  // namespace earstage

int main(int argc, char** argv) {
  using namespace earstage;
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 31;
  const std::int32_t blocks = argc > 2 ? std::atoi(argv[2]) : 16;
  std::printf("%-8s %3s %12s %12s %12s %14s %14s %14s\n", "rate", "P", "earstage us", "minimal us",
              "zita us", "earstage/zita", "earstage/min", "zita/min");
  for (const std::int32_t rate : {48000, 96000, 192000}) {
    const Responses r = Load(rate);
    IVirtualizer* v = CreateVirtualizer();
    if (v == nullptr || !v->SetFormat(rate, 2, 1)) {
      std::fprintf(stderr, "block_race: no virtualizer at %d Hz\n", rate);
      return 1;
    }
    Minimal minimal(r);
    Zita zita(r);
    const std::vector<float> input = Noise(static_cast<std::size_t>(blocks) * 2 * kN, 3);
    std::vector<float> scratch(input.size());
    const std::function<void(float*)> contenders[3] = {
        [v](float* block) { v->Process(block, kN); },
        [&minimal](float* block) { minimal.Process(block); },
        [&zita](float* block) { zita.Process(block); }};
    for (const auto& contender : contenders) {
      TimePerBlock(contender, input, scratch, blocks);  // warm caches and first-call work
    }
    std::vector<double> times[3];
    std::vector<double> ratios[3];
    for (int rep = 0; rep < repetitions; ++rep) {
      double t[3];
      for (int c = 0; c < 3; ++c) {
        t[c] = TimePerBlock(contenders[c], input, scratch, blocks);
        times[c].push_back(t[c]);
      }
      // Index 0 is earstage, 1 minimal and 2 zita. A ratio below 1 favours the first named: 50 us
      // against 100 us gives 0.50.
      ratios[0].push_back(t[0] / t[2]);
      ratios[1].push_back(t[0] / t[1]);
      ratios[2].push_back(t[2] / t[1]);
    }
    std::printf("%-8d %3d %12.1f %12.1f %12.1f %14.2f %14.2f %14.2f\n", rate, r.length / kN,
                Median(times[0]), Median(times[1]), Median(times[2]), Median(ratios[0]),
                Median(ratios[1]), Median(ratios[2]));
    // The first contender captured v as a raw pointer, so the release has to follow the last timed
    // run.
    v->Release();
  }

  // 7.1: eight channels in, two ears out.
  std::printf("\n7.1 %-4s %3s %12s %12s %12s %14s %14s\n", "rate", "P", "earstage us", "16 FFTW us",
              "zita us", "earstage/zita", "earstage/16");
  for (const std::int32_t rate : {48000, 96000}) {
    const LoudspeakerResponses r = LoadLoudspeakers(rate, 8);
    // These vectors only point into r, which therefore has to stay alive and unchanged while they
    // are in use.
    std::vector<const float*> left, right;
    for (std::size_t c = 0; c < 8; ++c) {
      left.push_back(r.left[c].data());
      right.push_back(r.right[c].data());
    }
    const float gains[8] = {1, 1, 0.7071f, 1, 0.7071f, 0.7071f, 0.7071f, 0.7071f};
    Owned<Renderer> surround = Renderer::ForResponses(
        8, RenderResponses{left.data(), right.data(), r.length, gains}, RenderLatency::kBlock);
    // Holds channel c's left ear at 2c and its right ear at 2c + 1. The pointers own their
    // objects, which are deleted at the end of the iteration.
    std::vector<FftwConvolver*> graph;
    for (std::size_t c = 0; c < 8; ++c) {
      graph.push_back(new FftwConvolver(r.left[c].data(), r.length, kN));
      graph.push_back(new FftwConvolver(r.right[c].data(), r.length, kN));
    }
    Convproc matrix;
    matrix.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    if (!surround ||
        matrix.configure(8, 2, static_cast<std::uint32_t>(r.length), kN, kN, kN, 0.0f) != 0) {
      std::fprintf(stderr, "block_race: no 7.1 contenders at %d Hz\n", rate);
      return 1;
    }
    for (std::uint32_t c = 0; c < 8; ++c) {
      matrix.impdata_create(c, 0, 1, const_cast<float*>(r.left[c].data()), 0, r.length);
      matrix.impdata_create(c, 1, 1, const_cast<float*>(r.right[c].data()), 0, r.length);
    }
    matrix.start_process(0, 0);
    const std::vector<float> input = Noise(static_cast<std::size_t>(blocks) * 8 * kN, 5);
    // Allocated once and shared by the contenders, which keeps these allocations out of the
    // timings. ears is planar, the left ear in the first kN samples; out is interleaved.
    std::vector<float> out(2 * kN), channel(kN), ears(2 * kN), ear(kN);
    // Unlike TimePerBlock this needs no copy of the input: the contenders take const blocks and
    // write their result to out.
    const auto time = [&](const std::function<void(const float*)>& process) {
      const auto start = std::chrono::steady_clock::now();
      for (std::int32_t b = 0; b < blocks; ++b) {
        process(input.data() + static_cast<std::size_t>(b) * 8 * kN);
      }
      const auto stop = std::chrono::steady_clock::now();
      return std::chrono::duration<double, std::micro>(stop - start).count() / blocks;
    };
    const std::function<void(const float*)> contenders[3] = {
        [&](const float* block) { surround->Process(block, kN, out.data()); },
        [&](const float* block) {
          // Each of the eight channels adds to these sums, so they must start from zero in every
          // block.
          std::fill(ears.begin(), ears.end(), 0.0f);
          for (std::size_t c = 0; c < 8; ++c) {
            for (std::int32_t j = 0; j < kN; ++j) {
              channel[static_cast<std::size_t>(j)] = block[8 * j + static_cast<std::int32_t>(c)];
            }
            for (std::size_t e = 0; e < 2; ++e) {
              graph[2 * c + e]->Process(channel.data(), ear.data());
              for (std::int32_t j = 0; j < kN; ++j) {
                ears[e * kN + static_cast<std::size_t>(j)] += ear[static_cast<std::size_t>(j)];
              }
            }
          }
          for (std::int32_t j = 0; j < kN; ++j) {
            out[2 * static_cast<std::size_t>(j)] = ears[static_cast<std::size_t>(j)];
            out[2 * static_cast<std::size_t>(j) + 1] = ears[static_cast<std::size_t>(kN + j)];
          }
        },
        [&](const float* block) {
          for (std::uint32_t c = 0; c < 8; ++c) {
            float* in = matrix.inpdata(c);
            for (std::int32_t j = 0; j < kN; ++j) {
              in[j] = block[8 * j + static_cast<std::int32_t>(c)];
            }
          }
          matrix.process(true);
          for (std::uint32_t e = 0; e < 2; ++e) {
            const float* o = matrix.outdata(e);
            for (std::int32_t j = 0; j < kN; ++j) {
              out[2 * static_cast<std::size_t>(j) + e] = o[j];
            }
          }
        }};
    for (const auto& contender : contenders) {
      time(contender);
    }
    std::vector<double> times[3], ratios[2];
    for (int rep = 0; rep < repetitions; ++rep) {
      double t[3];
      for (int c = 0; c < 3; ++c) {
        t[c] = time(contenders[c]);
        times[c].push_back(t[c]);
      }
      ratios[0].push_back(t[0] / t[2]);
      ratios[1].push_back(t[0] / t[1]);
    }
    // The rate is printed in kHz here, whereas the first table shows it in Hz.
    std::printf("    %-4d %3d %12.1f %12.1f %12.1f %14.2f %14.2f\n", rate / 1000, r.length / kN,
                Median(times[0]), Median(times[1]), Median(times[2]), Median(ratios[0]),
                Median(ratios[1]));
    matrix.stop_process();
    matrix.cleanup();
    for (FftwConvolver* m : graph) {
      delete m;
    }
  }
  return 0;
}
