/*
 * Obtains the checksum state on construction, so the other methods need no null check.
 */
#include "cli/checksum.h"

#include <new>

namespace zorv_cli {

running_checksum::running_checksum() : state_(zorv_zrv_checksum_create()) {
  if (!state_) throw std::bad_alloc();
}

}  // namespace zorv_cli
