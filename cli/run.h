// What zorv does with one file, and with -b.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

namespace zorv_cli {

// How the run of one file ended. A warning (as gzip has them) is a run that
// did its work but not all that was asked or meant: the input kept despite
// --rm, octets changed by --char-bits, an input that changed size.
enum class outcome : uint8_t { done, warning, failed };

// Compresses, decompresses, tests or lists one input ("-" for standard
// input) as the settings say. Reports any failure or warning on standard
// error, naming the file.
outcome run_file(const run_settings& s, const std::string& name);

// The heading of the -l table, printed once before the first file.
void print_list_heading();

// -b: in-memory compress and decompress speed and ratio of each file, on
// standard output. Returns false when a file could not be read or did not
// come back whole.
bool run_bench(const run_settings& s);

}  // namespace zorv_cli
