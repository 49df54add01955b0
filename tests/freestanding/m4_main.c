/* The smallest useful image for a Cortex-M4: an encoder and a decoder of one
 * link in static memory, a buffer encoded with a flush and decoded back.
 * Linked to show what the codec costs in flash and RAM on such a part; main
 * returns 0 when the buffer came back. */
#include <string.h>

#include "zorv/zorv.h"

/* P1 512, the smallest dictionary: about 9 KiB per direction. */
static uint64_t encoder_memory[9 * 1024 / 8];
static uint64_t decoder_memory[9 * 1024 / 8];
static unsigned char wire[ZORV_ENCODER_BOUND(256) + 8];
static unsigned char back[256];

static const char message[] = "sensor 7: 21.5 C, 40 %, 1013 hPa; sensor 8: 21.6 C, 41 %, 1013 hPa";

int main(void) {
  zorv_params p = zorv_default_params();
  p.dict_size = 512;
  zorv_encoder* e = zorv_encoder_init(encoder_memory, sizeof encoder_memory, &p);
  zorv_decoder* d = zorv_decoder_init(decoder_memory, sizeof decoder_memory, &p);
  if (!e || !d) return 1;
  zorv_result r = zorv_encoder_push(e, message, sizeof message, wire, sizeof wire);
  if (r.status != ZORV_OK) return 2;
  size_t n = r.written;
  r = zorv_encoder_flush(e, wire + n, sizeof wire - n);
  if (r.status != ZORV_OK) return 3;
  n += r.written;
  r = zorv_decoder_push(d, wire, n, back, sizeof back);
  if (r.status != ZORV_OK || r.written != sizeof message) return 4;
  return memcmp(back, message, sizeof message) == 0 ? 0 : 5;
}
