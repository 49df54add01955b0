// The benchmarks' telemetry workload: a weather station's line of about 126
// octets, the same on every host for the same seed.
#pragma once

#include <cstdio>
#include <random>
#include <string>

namespace zorv_bench {

inline std::string telemetry_line(int i, std::mt19937& rng) {
  // Drawn one at a time: the order in which function arguments are evaluated
  // differs between compilers and hosts.
  int v[13];
  const int range[13] = {1000, 6, 100, 20, 10, 15, 100, 9, 10, 360, 100, 20, 1};
  for (int k = 0; k < 13; ++k) v[k] = static_cast<int>(rng() % static_cast<unsigned>(range[k]));
  char line[256];
  std::snprintf(line, sizeof line,
                "2026-12-20T18:%02d:%02d.%03dZ station=7 temp=%d.%02d hum=%d.%d press=%d.%02d wind=%d.%d "
                "dir=%d batt=12.%02d rssi=-%d seq=%d status=OK\n",
                (i / 60) % 60, i % 60, v[0], 18 + v[1], v[2], 40 + v[3], v[4], 1005 + v[5], v[6], v[7], v[8], v[9],
                v[10], 60 + v[11], 10000 + i);
  return line;
}

}  // namespace zorv_bench
