// What zorv does with one file, and with -b.
#pragma once

#include <string>

#include "cli/options.h"

namespace zorv_cli {

// Compresses, decompresses, tests or lists one input ("-" for standard
// input) as the settings say. Reports any failure on standard error, naming
// the file; returns false then.
bool run_file(const run_settings& s, const std::string& name);

// The heading of the -l table, printed once before the first file.
void print_list_heading();

// -b: in-memory compress and decompress speed and ratio of each file, on
// standard output. Returns false when a file could not be read or did not
// come back whole.
bool run_bench(const run_settings& s);

}  // namespace zorv_cli
