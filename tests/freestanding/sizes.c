/* Prints the memory an encoder and a decoder take on this target, for a few
 * dictionary sizes: the RAM per direction of a link. */
#include <stdio.h>

#include "zorv/zorv.h"

int main(void) {
  static const uint16_t dict_sizes[] = {512, 1024, 2048, 4096};
  printf("P1\tencoder\tdecoder\n");
  for (size_t i = 0; i < sizeof dict_sizes / sizeof dict_sizes[0]; ++i) {
    zorv_params p = zorv_default_params();
    p.dict_size = dict_sizes[i];
    printf("%u\t%zu\t%zu\n", (unsigned)p.dict_size, zorv_encoder_size(&p), zorv_decoder_size(&p));
  }
  return 0;
}
