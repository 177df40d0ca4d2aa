// Convolution subsystem: the core per 4096-sample block of one input for both ears, for 1, 2 and
// 4 partitions, beside a minimal FFTW3f convolver doing one ear's job,
// StereoConvolver::ProcessMono, the memory of a configured core against its formula, and the block
// copies (FIFO write/read) with the relative placement of source and destination modulo 4096, which
// the store-to-load forwarding of these processors is sensitive to.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation.h"
#include "buffer.h"
#include "channel_convolver.h"
#include "fftw_convolver.h"
#include "impulse_response_bank.h"
#include "noise.h"
#include "partitioned_convolver.h"
#include "render_engine.h"
#include "sample_fifo.h"
#include "stereo_convolver.h"

namespace earstage {
namespace {

using bench::FftwConvolver;
using reference::Noise;

constexpr std::int32_t kN = 4096;
constexpr std::int64_t kBlockBytes = 2 * kN * static_cast<std::int64_t>(sizeof(float));

double AddressModPage(const void* p) {
  return static_cast<double>(reinterpret_cast<std::uintptr_t>(p) % 4096);
}

// One loudspeaker's uniform core with its two ears, as StereoConvolver holds them.
struct Loudspeaker {
  PartitionedConvolver core;
  ChannelConvolver ears[2];

  bool Set(const float* left, const float* right, std::int32_t length) {
    const PartitionedConvolver::Responses responses{1, &left, &right, nullptr, length};
    return core.SetResponses(responses, PartitionedConvolver::Uniform(length, kN)) &&
           ears[0].Allocate(0, kN) && ears[1].Allocate(1, kN);
  }
  void Block(const float* input, float* left, float* right) {
    core.TransformInput(0, input, 1);
    core.AccumulateProducts();
    ears[0].ProduceOutput(core, left);
    ears[1].ProduceOutput(core, right);
  }
};

void BM_PartitionedConvolverBlock(benchmark::State& state) {
  const auto partitions = static_cast<std::int32_t>(state.range(0));
  const std::int32_t length = partitions * kN;
  const std::vector<float> left = Noise(static_cast<std::size_t>(length), 1);
  const std::vector<float> right = Noise(static_cast<std::size_t>(length), 7);
  const std::vector<float> input = Noise(kN, 2);
  std::vector<float> output(2 * kN);
  Loudspeaker speaker;
  if (!speaker.Set(left.data(), right.data(), length)) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    speaker.Block(input.data(), output.data(), output.data() + kN);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_PartitionedConvolverBlock)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_FftwConvolverBlock(benchmark::State& state) {
  const auto partitions = static_cast<std::int32_t>(state.range(0));
  const std::int32_t length = partitions * kN;
  const std::vector<float> response = Noise(static_cast<std::size_t>(length), 1);
  FftwConvolver fftw(response.data(), length, kN);

  // The left ear and the FFTW convolver do the same job: their outputs agree to single-precision
  // rounding.
  Loudspeaker speaker;
  speaker.Set(response.data(), response.data(), length);
  double difference = 0;
  std::vector<float> ours(kN), other(kN), theirs(kN);
  for (std::uint32_t block = 0; block < 6; ++block) {
    const std::vector<float> input = Noise(kN, 10 + block);
    speaker.Block(input.data(), ours.data(), other.data());
    fftw.Process(input.data(), theirs.data());
    for (std::int32_t k = 0; k < kN; ++k) {
      difference = std::max(difference, static_cast<double>(std::abs(ours[k] - theirs[k])));
    }
  }

  const std::vector<float> input = Noise(kN, 2);
  std::vector<float> output(kN);
  for (auto _ : state) {
    fftw.Process(input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
  state.counters["max_diff_vs_earstage"] = difference;
}
BENCHMARK(BM_FftwConvolverBlock)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_StereoConvolverProcessMono(benchmark::State& state) {
  const auto partitions = static_cast<std::int32_t>(state.range(0));
  const std::int32_t length = partitions * kN;
  const std::vector<float> left = Noise(static_cast<std::size_t>(length), 3);
  const std::vector<float> right = Noise(static_cast<std::size_t>(length), 4);
  Owned<StereoConvolver> convolver = StereoConvolver::Create();
  if (!convolver || !convolver->SetImpulseResponses(left.data(), right.data(), length)) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<float> mono = Noise(kN, 5);
  std::vector<float> ears(2 * kN);
  for (auto _ : state) {
    convolver->ProcessMono(mono.data(), ears.data(), ears.data() + kN);
    benchmark::DoNotOptimize(ears.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_StereoConvolverProcessMono)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// Bytes obtained through the allocation helper by one set-up, against the core's own account:
// per partition both ears' spectra and one input spectrum, and the last transform's spectrum and
// both ears' sums, each of whole chunks of bins. The rest is the transform's tables and scratch.
void BM_PartitionedConvolverSetUpMemory(benchmark::State& state) {
  const auto partitions = static_cast<std::int32_t>(state.range(0));
  const std::int32_t length = partitions * kN;
  const std::vector<float> response = Noise(static_cast<std::size_t>(length), 6);
  const float* ear = response.data();
  const PartitionedConvolver::Responses responses{1, &ear, &ear, nullptr, length};
  std::int64_t bytes = 0;
  std::int64_t padded = 0;
  for (auto _ : state) {
    Owned<PartitionedConvolver> core = MakeOwned<PartitionedConvolver>();
    const std::int64_t before = allocation_seam::BytesInUse();
    core->SetResponses(responses, PartitionedConvolver::Uniform(length, kN));
    bytes = allocation_seam::BytesInUse() - before;
    padded = std::int64_t{core->Chunks()} * detail::kProductChunk;
  }
  const std::int64_t formula = 4 * padded * (6LL * partitions + 6);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["formula_bytes"] = static_cast<double>(formula);
  state.counters["extra_bytes"] = static_cast<double>(bytes - formula);
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_PartitionedConvolverSetUpMemory)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// A stereo block into the queue's room at its end, committed: the copy a renderer's output makes
// when it renders into the room itself.
void QueueBlock(SampleFifo& fifo, const float* block) {
  std::memcpy(fifo.WriteSpace(kN), block, static_cast<std::size_t>(kBlockBytes));
  fifo.Commit(kN);
}

// The engine's pattern: a block into a FIFO and straight out again, between caller buffers
// obtained like the library's.
void BM_FifoWriteRead(benchmark::State& state) {
  Owned<SampleFifo> fifo = SampleFifo::Create();
  Buffer<float> source, destination;
  if (!fifo || !source.Allocate(2 * kN) || !destination.Allocate(2 * kN)) {
    state.SkipWithError("allocation failed");
    return;
  }
  std::fill(source.Data(), source.Data() + 2 * kN, 0.5f);
  QueueBlock(*fifo, source.Data());
  fifo->Read(destination.Data(), kN);
  for (auto _ : state) {
    QueueBlock(*fifo, source.Data());
    fifo->Read(destination.Data(), kN);
    benchmark::DoNotOptimize(destination.Data());
    benchmark::ClobberMemory();
  }
  // Two copies of a stereo block per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * kBlockBytes);
  state.counters["source_mod4096"] = AddressModPage(source.Data());
  state.counters["fifo_mod4096"] = AddressModPage(fifo->WriteSpace(0));
  state.counters["destination_mod4096"] = AddressModPage(destination.Data());
}
BENCHMARK(BM_FifoWriteRead)->Unit(benchmark::kMicrosecond);

// A host buffer placed so that (FIFO storage - host buffer) mod 4096 is the argument.
void BM_FifoWriteReadHostOffset(benchmark::State& state) {
  const auto offset = static_cast<std::int32_t>(state.range(0));
  Owned<SampleFifo> fifo = SampleFifo::Create();
  Buffer<float> host;
  if (!fifo || !host.Allocate(2 * kN + 2048)) {
    state.SkipWithError("allocation failed");
    return;
  }
  std::fill(host.Data(), host.Data() + host.Size(), 0.5f);
  QueueBlock(*fifo, host.Data());
  fifo->Read(host.Data(), kN);
  const auto fifoAddress = reinterpret_cast<std::uintptr_t>(fifo->WriteSpace(0));
  const auto hostAddress = reinterpret_cast<std::uintptr_t>(host.Data());
  const std::uintptr_t shift =
      (fifoAddress - hostAddress - static_cast<std::uintptr_t>(offset)) % 4096;
  float* buffer = host.Data() + shift / sizeof(float);
  for (auto _ : state) {
    QueueBlock(*fifo, buffer);
    fifo->Read(buffer, kN);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  // Two copies of a stereo block per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * kBlockBytes);
  state.counters["fifo_minus_host_mod4096"] =
      static_cast<double>((fifoAddress - reinterpret_cast<std::uintptr_t>(buffer)) % 4096);
}
BENCHMARK(BM_FifoWriteReadHostOffset)
    ->Arg(0)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Arg(1296)
    ->Arg(2048)
    ->Arg(4032)
    ->Arg(4080)
    ->Unit(benchmark::kMicrosecond);

// A plain copy of one stereo block (32 KiB) with (destination - source) mod 4096 as the
// argument: the sensitivity these copies have to the placement of their buffers.
void BM_BlockCopyOffset(benchmark::State& state) {
  const auto offset = static_cast<std::size_t>(state.range(0));
  Buffer<float> area;
  if (!area.Allocate(6 * kN)) {
    state.SkipWithError("allocation failed");
    return;
  }
  std::fill(area.Data(), area.Data() + area.Size(), 1.0f);
  const float* source = area.Data();
  float* destination = area.Data() + (2 * kN + 1024) + offset / sizeof(float);
  for (auto _ : state) {
    std::memcpy(destination, source, 2 * kN * sizeof(float));
    benchmark::DoNotOptimize(destination);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlockBytes);
}
BENCHMARK(BM_BlockCopyOffset)
    ->Arg(0)
    ->Arg(16)
    ->Arg(32)
    ->Arg(48)
    ->Arg(64)
    ->Arg(128)
    ->Arg(192)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(3904)
    ->Arg(4032)
    ->Arg(4080)
    ->Unit(benchmark::kMicrosecond);

// One 4096-frame block at 48 kHz through the engine (four ear convolutions and the mix) beside the
// same work done by four minimal FFTW convolvers.
void BM_EngineBlock48k(benchmark::State& state) {
  const std::int32_t speakers[2] = {SpeakerFrontLeft, SpeakerFrontRight};
  RenderEngine engine(1, 48000, speakers);
  const std::vector<float> input = Noise(2 * kN, 5);
  std::vector<float> block = input;
  engine.Process(block.data(), kN);  // the FIFOs grow here, once
  for (auto _ : state) {
    block = input;
    benchmark::DoNotOptimize(engine.Process(block.data(), kN));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EngineBlock48k)->Unit(benchmark::kMicrosecond);

void BM_FftwFourEarsAndMix48k(benchmark::State& state) {
  ImpulseResponseBank bank;
  bank.Load(1, 48000);
  std::vector<std::vector<float>> ears(4,
                                       std::vector<float>(static_cast<std::size_t>(bank.Length())));
  bank.CopyPair(0, EarBuffers{ears[0].data(), ears[1].data()});
  bank.CopyPair(1, EarBuffers{ears[2].data(), ears[3].data()});
  std::vector<FftwConvolver*> convolvers;
  for (const auto& ear : ears) {
    convolvers.push_back(new FftwConvolver(ear.data(), bank.Length(), kN));
  }
  const std::vector<float> input = Noise(2 * kN, 5);
  std::vector<float> block = input;
  std::vector<float> channel(2 * kN), ear(4 * static_cast<std::size_t>(kN));
  for (auto _ : state) {
    block = input;
    for (std::int32_t j = 0; j < kN; ++j) {
      channel[static_cast<std::size_t>(j)] = block[2 * static_cast<std::size_t>(j)];
      channel[static_cast<std::size_t>(kN + j)] = block[2 * static_cast<std::size_t>(j) + 1];
    }
    for (std::size_t e = 0; e < 4; ++e) {
      convolvers[e]->Process(channel.data() + (e / 2) * kN, ear.data() + e * kN);
    }
    for (std::int32_t j = 0; j < kN; ++j) {
      block[2 * static_cast<std::size_t>(j)] =
          ear[static_cast<std::size_t>(j)] + ear[static_cast<std::size_t>(2 * kN + j)];
      block[2 * static_cast<std::size_t>(j) + 1] =
          ear[static_cast<std::size_t>(kN + j)] + ear[static_cast<std::size_t>(3 * kN + j)];
    }
    benchmark::ClobberMemory();
  }
  for (FftwConvolver* convolver : convolvers) {
    delete convolver;
  }
}
BENCHMARK(BM_FftwFourEarsAndMix48k)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace earstage
