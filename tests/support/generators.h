// Seeded test data for the tests, the fuzz seeds and the benchmarks: the same
// seed gives the same octets on every platform (the engine's output is fixed
// by the standard; no library distribution is used, since those differ
// between standard libraries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zorv_test {

using octets = std::vector<uint8_t>;

// A value below n from the engine; the slight bias of the modulo is harmless here.
inline uint32_t pick(std::mt19937_64& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

// Uniform octets: nothing to find, so the encoder keeps to transparent mode.
inline octets random_octets(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  octets out(n);
  for (auto& o : out) o = static_cast<uint8_t>(rng());
  return out;
}

// Octets drawn from only `symbols` distinct values (spread over the octet
// range, so they differ in their low bits as well as their high ones).
inline octets few_symbols(size_t n, uint64_t seed, uint32_t symbols = 3) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> alphabet(symbols);
  for (auto& a : alphabet) a = static_cast<uint8_t>(rng());
  octets out(n);
  for (auto& o : out) o = alphabet[pick(rng, symbols)];
  return out;
}

// Runs of one octet, 1 to max_run long, values mostly from a small set with
// now and then a random one.
inline octets long_runs(size_t n, uint64_t seed, uint32_t max_run = 1500) {
  std::mt19937_64 rng(seed);
  octets out;
  out.reserve(n);
  while (out.size() < n) {
    const uint8_t v = pick(rng, 4) == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("\0 a~"[pick(rng, 4)]);
    const size_t len = 1 + pick(rng, max_run);
    for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(v);
  }
  return out;
}

// Made-up words of a seeded vocabulary, chosen with a skew towards the
// common ones, with spaces, punctuation and line ends: text that keeps
// giving the dictionary new strings. A larger vocabulary gives more variety.
inline octets text_like(size_t n, uint64_t seed, uint32_t vocabulary = 2000) {
  std::mt19937_64 rng(seed);
  static const char* const syllables[] = {"ka", "lo", "ser", "in", "tra", "mu", "ne",  "pi",
                                          "dor", "e",  "st", "qua", "bo", "ri", "zen", "th",
                                          "al", "ver", "co", "ti",  "ga", "nu", "ox",  "ple"};
  constexpr uint32_t n_syllables = sizeof(syllables) / sizeof(syllables[0]);
  std::vector<std::string> words(vocabulary);
  for (auto& w : words) {
    const uint32_t parts = 1 + pick(rng, 4);
    for (uint32_t i = 0; i < parts; ++i) w += syllables[pick(rng, n_syllables)];
    if (pick(rng, 8) == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  }
  octets out;
  out.reserve(n + 64);
  while (out.size() < n) {
    // The minimum of two draws favours the front of the vocabulary.
    const uint32_t a = pick(rng, vocabulary), b = pick(rng, vocabulary);
    const std::string& w = words[a < b ? a : b];
    out.insert(out.end(), w.begin(), w.end());
    const uint32_t sep = pick(rng, 20);
    if (sep == 0) {
      out.push_back('.');
      out.push_back('\n');
    } else if (sep == 1) {
      out.push_back(',');
      out.push_back(' ');
    } else {
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

// Alternating stretches of random octets and of text or runs, 500 to 4000
// octets each, so that the encoder switches mode again and again.
inline octets mixture(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  octets out;
  out.reserve(n);
  for (uint32_t part = 0; out.size() < n; ++part) {
    const size_t len = 500 + pick(rng, 3500);
    const uint64_t s = rng();
    octets piece;
    if (part % 2 == 0) {
      piece = random_octets(len, s);
    } else if (pick(rng, 2) == 0) {
      piece = text_like(len, s, 200);
    } else {
      piece = long_runs(len, s, 300);
    }
    out.insert(out.end(), piece.begin(), piece.end());
  }
  out.resize(n);
  return out;
}

enum class data_kind : uint8_t { random, text, runs, mixture, few };

inline const char* kind_name(data_kind k) {
  switch (k) {
    case data_kind::random: return "random";
    case data_kind::text: return "text";
    case data_kind::runs: return "runs";
    case data_kind::mixture: return "mixture";
    case data_kind::few: return "few";
  }
  return "?";
}

inline octets make_data(data_kind k, size_t n, uint64_t seed) {
  switch (k) {
    case data_kind::random: return random_octets(n, seed);
    case data_kind::text: return text_like(n, seed);
    case data_kind::runs: return long_runs(n, seed);
    case data_kind::mixture: return mixture(n, seed);
    case data_kind::few: return few_symbols(n, seed);
  }
  return {};
}

// Octets as a string, for files and process input.
inline std::string as_string(const octets& o) { return std::string(o.begin(), o.end()); }

// `text` repeated `times` times, as octets.
inline octets repeat(const std::string& text, size_t times) {
  octets b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), text.begin(), text.end());
  return b;
}

// n octets from 1 .. 255 (never `avoid`, never 0) in which no pair of adjacent
// octets occurs twice: every octet after the first ends a string and makes an
// entry, and the run stays in transparent mode. Each step takes the largest
// octet that makes a new pair, which walks through every pair before it is
// stuck: n may be up to 255 * 255 + 1 (254 * 254 + 1 when an octet is avoided).
inline octets distinct_pairs(size_t n, uint8_t avoid = 0) {
  const uint32_t lowest = avoid == 1 ? 2 : 1;
  octets b;
  std::vector<bool> used(256 * 256, false);
  if (n != 0) b.push_back(static_cast<uint8_t>(lowest));
  while (b.size() < n) {
    const uint32_t prev = b.back();
    uint32_t next = 255;
    while (next >= lowest && (next == avoid || used[prev * 256 + next])) --next;
    if (next < lowest) break;  // every pair used
    used[prev * 256 + next] = true;
    b.push_back(static_cast<uint8_t>(next));
  }
  return b;
}

}  // namespace zorv_test
