// The banner, the usage text and the one reporter of fatal errors.
#pragma once

#include <cstdint>

namespace zorv {

enum error_class : uint8_t {
  ERR_ARGUMENT = 1,  // no arguments, or an option rejected
  ERR_OPEN = 2,      // input or output (and its fallback) cannot be opened
  ERR_MEMORY = 3,    // the dictionary cannot be allocated
  ERR_CODEWORD = 4,  // the decoder met an invalid codeword or command
};

void print_banner();
void print_usage();

// The output could not be written (a full disk, say); the run then ends with status 255.
void print_write_error();

// Prints the messages of the class (the detail value only for ERR_CODEWORD)
// and ends the process with status 1, writing out open streams.
[[noreturn]] void fatal_error(error_class c, uint16_t detail);

}  // namespace zorv
