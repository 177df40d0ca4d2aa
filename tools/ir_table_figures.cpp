// Prints the measured figures of the built-in responses, set by set (mode 1 and 2, 44.1 and
// 48 kHz): the far ears' onsets and levels, the decays, the early sound against the rest, mode 2
// against mode 1 and the ears' difference by third-octave band. The tables' tests check what
// must hold of these figures; this lists them for whoever changes the generator.
//   build/release/tools/earstage_ir_table_figures
#include <cstdio>
#include <string>
#include <vector>

#include "built_in_table_measures.h"

using namespace earstage;
using namespace earstage::table_measures;

// Builds a text table on standard output, one line per figure and one column per set. Each figure
// is a small function from a set to a string; row calls it for every set and prints at once, so no
// line depends on an earlier one. Array numbers are twice the pair plus the ear (0 left, 1 right),
// and Table without a bank reads the six pairs. Nothing is compared with a limit, so the exit code
// is 0 whatever the figures are.
int main() {
  // The label is padded to 44 characters but not cut, so a longer one would push its columns out
  // of line.
  auto row = [](const char* label, auto figure) {
    std::printf("%-44s", label);
    for (const Set& set : kSets) std::printf(" %10s", figure(set).c_str());
    std::printf("\n");
  };
  // The format must consume exactly one double; text beyond 31 characters is cut.
  auto fmt = [](const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return std::string(text);
  };
  std::printf("%-44s", "figure");
  for (const Set& set : kSets) std::printf(" %10s", set.name);
  std::printf("\n");
  for (const EarPair& p : kLateralPairs) {
    const std::string pair = p.name;
    // Positive when the far ear starts later than the near one, counted in samples of the set's
    // own rate.
    const auto onset = [&](const Set& s) {
      return Onset(Table(s, p.far, *p.bank), kLength) - Onset(Table(s, p.near, *p.bank), kLength);
    };
    // The joined label is a temporary that lives until row returns, which is enough because row
    // keeps no pointer to it.
    row((pair + " far-ear onset (samples)").c_str(),
        [&](const Set& s) { return std::to_string(onset(s)); });
    row((pair + " far-ear onset (ms)").c_str(),
        [&](const Set& s) { return fmt("%.3f", onset(s) / s.rate * 1000.0); });
    // Onsets here count upsampled samples: a delay of 11 should read 22 and 44. The generator's
    // kOnsetLead places the far ear's wave so that this holds.
    for (int ratio : {2, 4}) {
      row((pair + " far-ear onset x" + std::to_string(ratio)).c_str(), [&](const Set& s) {
        bool ok = false;
        const std::vector<float> near = Resample(Table(s, p.near, *p.bank), ratio, &ok);
        const std::vector<float> far = Resample(Table(s, p.far, *p.bank), ratio, &ok);
        return std::to_string(Onset(far.data(), kLength * ratio) -
                              Onset(near.data(), kLength * ratio));
      });
    }
    row((pair + " near/far energy (dB)").c_str(), [&](const Set& s) {
      return fmt("%.2f", Db(Energy(Table(s, p.near, *p.bank), 0, kLength) /
                            Energy(Table(s, p.far, *p.bank), 0, kLength)));
    });
    row((pair + " near-ear first sample").c_str(),
        [&](const Set& s) { return std::to_string(Table(s, p.near, *p.bank)[0]); });
    row((pair + " early/rest, near ear (dB)").c_str(),
        [&](const Set& s) { return fmt("%.2f", EarlyToRest(s, Table(s, p.near, *p.bank))); });
  }
  // The centre loudspeaker is a near source for both ears, so the figure should stay close to 0
  // dB; the ears' separately seeded tails keep it from being exact.
  row("pair 2 left/right energy (dB)", [&](const Set& s) {
    return fmt("%.3f", Db(Energy(Table(s, 4), 0, kLength) / Energy(Table(s, 5), 0, kLength)));
  });
  // These are all near ears: front left, front right, centre and surround left.
  for (int a : {0, 3, 4, 8}) {
    row(("early/rest, array " + std::to_string(a) + " (dB)").c_str(),
        [&](const Set& s) { return fmt("%.2f", EarlyToRest(s, Table(s, a))); });
  }
  for (int a : {0, 1}) {
    row(("decay from 25 ms, array " + std::to_string(a) + " (dB/ms)").c_str(),
        [&](const Set& s) { return fmt("%.4f", DecayRate(s, Table(s, a))); });
  }
  // Compares each array with pair 0's array for the same ear, so array 9 goes against array 1. By
  // 25 ms the generator's mixing time of 24 ms has passed and every loudspeaker shares one tail
  // per ear, so the minimum should be near 1.
  row("tail corr. min, both tables, from 25 ms", [&](const Set& s) {
    double worst = 1.0;
    for (const Bank* bank : kBanks)
      for (int a = 0; a < bank->arrays; ++a)
        worst = std::min(
            worst, Correlation(Table(s, a, *bank), Table(s, a % 2), Samples(s, 25.0), kLength));
    return fmt("%.4f", worst);
  });
  row("tail corr. left vs right from 25 ms", [&](const Set& s) {
    return fmt("%.4f", Correlation(Table(s, 0), Table(s, 1), Samples(s, 25.0), kLength));
  });
  // Pair 3 adds two copies of the same late tail, which doubles the amplitude: four times the
  // energy, or about 6.02 dB.
  row("pair 3 tail level over pair 0 (dB)", [&](const Set& s) {
    const int from = Samples(s, 25.0);
    return fmt("%.2f", Db(Energy(Table(s, 6), from, kLength) / Energy(Table(s, 0), from, kLength)));
  });
  for (int a : {0, 1, 4, 6, 8, 9}) {
    row(("sum of array " + std::to_string(a) + " (full scale)").c_str(),
        [&](const Set& s) { return fmt("%.4f", Sum(Table(s, a))); });
  }
  row("sum range, arrays other than pair 3", [&](const Set& s) {
    double lo = 1e9, hi = -1e9;
    for (int a = 0; a < kBuiltInArrayCount; ++a) {
      // Arrays 6 and 7 are sums of two others, so their doubled sum would set the upper end by
      // itself.
      if (a / 2 == 3) continue;
      lo = std::min(lo, Sum(Table(s, a)));
      hi = std::max(hi, Sum(Table(s, a)));
    }
    // Dropping two characters shortens 0.3600-0.3601 to 0.3600-3601, which reads correctly only
    // while the upper end lies from 0 to below 1.
    return fmt("%.4f", lo) + "-" + fmt("%.4f", hi).substr(2);
  });
  row("sum range, surround table", [&](const Set& s) {
    double lo = 1e9, hi = -1e9;
    for (int a = 0; a < kSurround.arrays; ++a) {
      lo = std::min(lo, Sum(Table(s, a, kSurround)));
      hi = std::max(hi, Sum(Table(s, a, kSurround)));
    }
    return fmt("%.4f", lo) + "-" + fmt("%.4f", hi).substr(2);
  });
  // The generator refuses to write tables whose largest value differs from its family's recorded
  // one, such as 13149 for mode 1 at 44.1 kHz.
  row("largest value", [&](const Set& s) {
    int v = -32768;
    for (int a = 0; a < kBuiltInArrayCount; ++a)
      v = std::max<int>(v, *std::max_element(Table(s, a), Table(s, a) + kLength));
    return std::to_string(v);
  });
  row("smallest value", [&](const Set& s) {
    int v = 32767;
    for (int a = 0; a < kBuiltInArrayCount; ++a)
      v = std::min<int>(v, *std::min_element(Table(s, a), Table(s, a) + kLength));
    return std::to_string(v);
  });
  row("largest value, surround table", [&](const Set& s) {
    int v = -32768;
    for (int a = 0; a < kSurround.arrays; ++a) {
      const std::int16_t* x = Table(s, a, kSurround);
      v = std::max<int>(v, *std::max_element(x, x + kLength));
    }
    return std::to_string(v);
  });
  // The generator's fade has already scaled the first of these samples by about 0.0013, and later
  // ones by less.
  row("largest |value| in the last 32 samples", [&](const Set& s) {
    int v = 0;
    for (const Bank* bank : kBanks)
      for (int a = 0; a < bank->arrays; ++a)
        for (int n = kLength - kQuietEnd; n < kLength; ++n)
          v = std::max(v, std::abs(Table(s, a, *bank)[n]));
    return std::to_string(v);
  });
  // DirectShape takes the family and not the mode, so sets of one family repeat the same figure.
  // At 44.1 kHz the recorded starts give 12054 / 13148, printed as 0.9168.
  row("mode 2 scale of first 2.5 ms, array 0/1", [&](const Set& s) {
    return fmt("%.4f", DirectShape(kSixPairs, s.family, 0).scale) + "/" +
           fmt("%.4f", DirectShape(kSixPairs, s.family, 1).scale).substr(1);
  });
  row("mode 2 shape correlation, worst array", [&](const Set& s) {
    double worst = 1.0;
    for (const Bank* bank : kBanks)
      for (int a = 0; a < bank->arrays; ++a)
        worst = std::min(worst, DirectShape(*bank, s.family, a).correlation);
    return fmt("%.5f", worst);
  });
  // The generator aims for 6.25 dB here and -4.8 dB at the table's end.
  row("m2-m1 level at 2.5 ms, array 0 (dB)",
      [&](const Set& s) { return fmt("%.2f", ModeLevelLine(kSixPairs, s.family, 0).atStart); });
  // Counted in samples, the slope is nearly alike at both rates, because the generator's line
  // always spans the table from 2.5 ms to its end.
  row("m2-m1 level change per 256 samples (dB)",
      [&](const Set& s) { return fmt("%.3f", ModeLevelLine(kSixPairs, s.family, 0).per256); });
  row("m2-m1 level zero crossing (ms)",
      [&](const Set& s) { return fmt("%.1f", ModeLevelLine(kSixPairs, s.family, 0).zeroMs); });
  row("m2-m1 level at the end (dB)",
      [&](const Set& s) { return fmt("%.2f", ModeLevelLine(kSixPairs, s.family, 0).atEnd); });
  return 0;
}
