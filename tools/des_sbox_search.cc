// Writes src/storage/des_sbox_circuits.h: gate circuits (AND, OR, XOR,
// AND-NOT, NOT) of the eight DES S-boxes for the bitsliced form.
//
//   g++ -O2 -std=c++20 -I src -o des_sbox_search tools/des_sbox_search.cc
//   ./des_sbox_search 40 3 > src/storage/des_sbox_circuits.h
//
// The search follows Kwan's idea ("Reducing the gate count of bitslice
// DES", 2000): an output is built from gates already present when one or
// two of them combine into it; otherwise an unused input is taken as a
// multiplexer and the two halves are built the same way, each with the
// other half as don't-care. Later outputs reuse the gates of earlier ones.
// The first `depth` levels try every input as the multiplexer; deeper
// levels take the first in a seeded random order. Each S-box keeps the
// smallest of `tries` seeded attempts, so the output is reproducible.
//
// Truth tables of 6-input functions are 64-bit words: bit i is the value for
// the input i = b1 b2 b3 b4 b5 b6 (b1 most significant).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "storage/des.h"

using TT = std::uint64_t;

// The FIPS 46 S-boxes, shared with the table-driven and bitsliced DES.
using vq::des::internal::kSBoxes;

enum Op { kIn, kNot, kAnd, kOr, kXor, kAndNot };  // AndNot(a, b) = a & ~b

struct Gate {
  Op op;
  int a;
  int b;
  TT t;
};

struct Circuit {
  std::vector<Gate> g;
  int Add(Op op, int a, int b) {
    TT t = 0;
    const TT x = g[a].t;
    const TT y = b >= 0 ? g[b].t : 0;
    switch (op) {
      case kNot:
        t = ~x;
        break;
      case kAnd:
        t = x & y;
        break;
      case kOr:
        t = x | y;
        break;
      case kXor:
        t = x ^ y;
        break;
      case kAndNot:
        t = x & ~y;
        break;
      default:
        std::abort();
    }
    g.push_back({op, a, b, t});
    return static_cast<int>(g.size()) - 1;
  }
};

TT InputTable(int k) {
  TT t = 0;
  for (int i = 0; i < 64; ++i)
    if ((i >> (5 - k)) & 1) t |= TT{1} << i;
  return t;
}

TT OutputTable(int box, int bit) {
  TT t = 0;
  for (int i = 0; i < 64; ++i) {
    const int row = ((i >> 4) & 2) | (i & 1);
    const int col = (i >> 1) & 0xF;
    if ((kSBoxes[box][row][col] >> (3 - bit)) & 1) t |= TT{1} << i;
  }
  return t;
}

TT g_inputs[6];

inline bool Match(TT t, TT target, TT mask) { return ((t ^ target) & mask) == 0; }

// An existing gate, one new gate over one or two existing ones, or -1.
int Find(Circuit& c, TT target, TT mask) {
  const int n = static_cast<int>(c.g.size());
  for (int i = n - 1; i >= 0; --i)
    if (Match(c.g[i].t, target, mask)) return i;
  for (int i = n - 1; i >= 0; --i)
    if (Match(~c.g[i].t, target, mask)) return c.Add(kNot, i, -1);
  for (int i = n - 1; i >= 0; --i) {
    const TT x = c.g[i].t;
    for (int j = i - 1; j >= 0; --j) {
      const TT y = c.g[j].t;
      if (Match(x & y, target, mask)) return c.Add(kAnd, i, j);
      if (Match(x | y, target, mask)) return c.Add(kOr, i, j);
      if (Match(x ^ y, target, mask)) return c.Add(kXor, i, j);
      if (Match(x & ~y, target, mask)) return c.Add(kAndNot, i, j);
      if (Match(y & ~x, target, mask)) return c.Add(kAndNot, j, i);
    }
  }
  return -1;
}

int g_exhaustiveDepth = 2;
std::mt19937 g_rng;

// Builds a gate that equals target wherever mask is set, choosing a
// multiplexer input when no small combination exists.
int Build(Circuit& c, TT target, TT mask, unsigned free, int depth) {
  const int found = Find(c, target, mask);
  if (found >= 0) return found;
  Circuit best;
  int bestOut = -1;
  std::vector<int> order;
  for (int s = 0; s < 6; ++s)
    if (free & (1u << s)) order.push_back(s);
  std::shuffle(order.begin(), order.end(), g_rng);
  for (int s : order) {
    for (int variant = 0; variant < 3; ++variant) {
      Circuit d = c;
      const TT xs = g_inputs[s];
      int out;
      if (variant == 0) {  // f0 where s = 0, then f0 ^ (g & s)
        const int f0 = Build(d, target, mask & ~xs, free & ~(1u << s), depth + 1);
        const int g = Build(d, target ^ d.g[f0].t, mask & xs, free & ~(1u << s), depth + 1);
        out = d.Add(kXor, f0, d.Add(kAnd, g, s));
      } else if (variant == 1) {  // f1 where s = 1, then f1 ^ (g & ~s)
        const int f1 = Build(d, target, mask & xs, free & ~(1u << s), depth + 1);
        const int g = Build(d, target ^ d.g[f1].t, mask & ~xs, free & ~(1u << s), depth + 1);
        out = d.Add(kXor, f1, d.Add(kAndNot, g, s));
      } else {  // (f0 & ~s) | (f1 & s)
        const int f0 = Build(d, target, mask & ~xs, free & ~(1u << s), depth + 1);
        const int f1 = Build(d, target, mask & xs, free & ~(1u << s), depth + 1);
        const int lo = d.Add(kAndNot, f0, s);
        const int hi = d.Add(kAnd, f1, s);
        out = d.Add(kOr, lo, hi);
      }
      if (bestOut < 0 || d.g.size() < best.g.size()) {
        best = std::move(d);
        bestOut = out;
      }
    }
    if (depth >= g_exhaustiveDepth) break;
  }
  c = std::move(best);
  return bestOut;
}

// AND-NOT absorbs a NOT operand: x & ~y for x & (NOT y)'s, x & y for
// x & ~(NOT y); the NOT then often has no use left.
void AbsorbNots(Circuit& c) {
  for (std::size_t i = 6; i < c.g.size(); ++i) {
    Gate& g = c.g[i];
    auto isNot = [&c](int k) { return k >= 6 && c.g[k].op == kNot; };
    if (g.op == kAnd && isNot(g.b) && !isNot(g.a)) {
      g = {kAndNot, g.a, c.g[g.b].a, g.t};
    } else if (g.op == kAnd && isNot(g.a) && !isNot(g.b)) {
      g = {kAndNot, g.b, c.g[g.a].a, g.t};
    } else if (g.op == kAndNot && isNot(g.b)) {
      g = {kAnd, g.a, c.g[g.b].a, g.t};
    }
  }
}

// Removes gates no output depends on; renumbers.
Circuit Prune(const Circuit& c, std::array<int, 4>& outs) {
  std::vector<bool> live(c.g.size(), false);
  for (int o : outs) live[o] = true;
  for (int i = static_cast<int>(c.g.size()) - 1; i >= 6; --i) {
    if (!live[i]) continue;
    live[c.g[i].a] = true;
    if (c.g[i].b >= 0) live[c.g[i].b] = true;
  }
  Circuit p;
  std::vector<int> map(c.g.size(), -1);
  for (std::size_t i = 0; i < c.g.size(); ++i) {
    if (i < 6 || live[i]) {
      Gate g = c.g[i];
      if (i >= 6) {
        g.a = map[g.a];
        if (g.b >= 0) g.b = map[g.b];
      }
      map[i] = static_cast<int>(p.g.size());
      p.g.push_back(g);
    }
  }
  for (int& o : outs) o = map[o];
  return p;
}

const char* OpText(Op op) {
  switch (op) {
    case kAnd:
      return " & ";
    case kOr:
      return " | ";
    case kXor:
      return " ^ ";
    case kAndNot:
      return " & ~";
    default:
      return "";
  }
}

std::string Name(int i) { return i < 6 ? "a" + std::to_string(i + 1) : "x" + std::to_string(i); }

void Emit(int box, const Circuit& c, const std::array<int, 4>& outs) {
  std::printf("\n// S%d: %d gates.\n", box + 1, static_cast<int>(c.g.size()) - 6);
  std::printf(
      "template <typename V>\n"
      "VQ_SBOX_INLINE constexpr void SBox%d(const V& a1, const V& a2, const V& a3, const V& a4,\n"
      "                                     const V& a5, const V& a6, V& o1, V& o2, V& o3, V& o4) "
      "{\n",
      box + 1);
  for (std::size_t i = 6; i < c.g.size(); ++i) {
    const Gate& g = c.g[i];
    if (g.op == kNot) {
      std::printf("  const V %s = ~%s;\n", Name(i).c_str(), Name(g.a).c_str());
    } else {
      std::printf("  const V %s = %s%s%s;\n", Name(i).c_str(), Name(g.a).c_str(), OpText(g.op),
                  Name(g.b).c_str());
    }
  }
  for (int o = 0; o < 4; ++o) std::printf("  o%d ^= %s;\n", o + 1, Name(outs[o]).c_str());
  std::printf("}\n");
}

int main(int argc, char** argv) {
  const int tries = argc > 1 ? std::atoi(argv[1]) : 40;
  g_exhaustiveDepth = argc > 2 ? std::atoi(argv[2]) : 3;
  for (int k = 0; k < 6; ++k) g_inputs[k] = InputTable(k);
  std::printf(
      "// Gate circuits of the eight DES S-boxes for the bitsliced form: AND, OR,\n"
      "// XOR, AND-NOT and NOT over words that hold one bit of many blocks each.\n"
      "// Inputs a1-a6 are the S-box's input bits in the standard's order (a1 and\n"
      "// a6 select the row); o1-o4 receive the bits of its value, o1 the most\n"
      "// significant, by XOR. Written by tools/des_sbox_search.cc (%d tries,\n"
      "// search depth %d); do not edit.\n"
      "#ifndef VQ_STORAGE_DES_SBOX_CIRCUITS_H_\n"
      "#define VQ_STORAGE_DES_SBOX_CIRCUITS_H_\n\n"
      "#if defined(__GNUC__)\n"
      "#define VQ_SBOX_INLINE inline __attribute__((always_inline))\n"
      "#else\n"
      "#define VQ_SBOX_INLINE inline\n"
      "#endif\n\n"
      "namespace vq::des::circuits {\n",
      tries, g_exhaustiveDepth);
  int total = 0;
  for (int box = 0; box < 8; ++box) {
    Circuit bestC;
    std::array<int, 4> bestOuts{};
    for (int attempt = 0; attempt < tries; ++attempt) {
      g_rng.seed(1000 * box + attempt);
      std::array<int, 4> order = {0, 1, 2, 3};
      std::shuffle(order.begin(), order.end(), g_rng);
      Circuit c;
      for (int k = 0; k < 6; ++k) c.g.push_back({kIn, k, -1, g_inputs[k]});
      std::array<int, 4> outs{};
      for (int o : order) outs[o] = Build(c, OutputTable(box, o), ~TT{0}, 0x3F, 0);
      AbsorbNots(c);
      Circuit p = Prune(c, outs);
      for (int o = 0; o < 4; ++o)
        if (p.g[outs[o]].t != OutputTable(box, o)) std::abort();
      if (bestC.g.empty() || p.g.size() < bestC.g.size()) {
        bestC = p;
        bestOuts = outs;
      }
    }
    total += static_cast<int>(bestC.g.size()) - 6;
    Emit(box, bestC, bestOuts);
    std::fflush(stdout);
  }
  std::printf(
      "\n// S-box `box` (0-7); a constant `box` leaves only its circuit.\n"
      "template <typename V>\n"
      "VQ_SBOX_INLINE constexpr void SBox(int box, const V& a1, const V& a2, const V& a3, const V& "
      "a4,\n"
      "                                   const V& a5, const V& a6, V& o1, V& o2, V& o3, V& o4) {\n"
      "  switch (box) {\n");
  for (int box = 0; box < 8; ++box) {
    std::printf(
        "    case %d:\n      SBox%d(a1, a2, a3, a4, a5, a6, o1, o2, o3, o4);\n      break;\n", box,
        box + 1);
  }
  std::printf(
      "  }\n}\n\n}  // namespace vq::des::circuits\n\n#endif  // "
      "VQ_STORAGE_DES_SBOX_CIRCUITS_H_\n");
  std::fprintf(stderr, "total %d gates, %.1f per S-box\n", total, total / 8.0);
}
