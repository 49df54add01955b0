/*
 * Prints the driver's fixed texts through say, which flushes each piece, so a message is out
 * before the process ends. A fatal error prints the lines of its class, adds the usage text for
 * argument and open errors, and then exits without returning to its caller.
 */
#include "driver/messages.h"

#include <cstdlib>

#include "driver/console.h"

namespace zorv {

void print_banner() {
  say("\nImproved Ziv Lempel Data Compression Algorithm\n");
  say("zorv version " ZORV_VERSION ", free software under the MIT License\n");
}

void print_usage() {
  say("ZORV Data Compression Demonstration Program\n");
  say("Copyright (c) 2026 the zorv authors\n");
  say("Distributed under the MIT License, see the LICENSE file\n");
  say("\nInput format .... zorv4 [-c/-d] [-P1=nnnn] [-P2=nnn] infile outfile\n");
  say("where c = compress (default)\n");
  say("      d = decode\n");
  say("      P1 is the dictionary size (>511, default 2048)\n");
  say("      P2 is the maximum string length (>6, default 32)\n");
}

void print_write_error() { say("Error in writing output file\n"); }

void fatal_error(error_class c, uint16_t detail) {
  switch (c) {
    case ERR_ARGUMENT:
      say("Command argument error\n");
      print_usage();
      break;
    case ERR_OPEN:
      say("Error in opening file\n");
      print_usage();
      break;
    case ERR_MEMORY:
      say("Error in memory allocation\n");
      say("Excessive dictionary size selected?\n");
      break;
    case ERR_CODEWORD:
      say("Invalid codeword %u received\n", unsigned{detail});
      say("Values of P1 and P2 correct ?\n");
      break;
  }
  // Flushes and closes open C streams but does not unwind the stack, so destructors of the
  // callers' locals do not run.
  std::exit(1);
}

}  // namespace zorv
