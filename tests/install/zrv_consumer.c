/* A container written and read back through an installed zorv/zrv.h: one
 * call each way, then the streaming reader fed one octet at a time. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zorv/zrv.h>

int main(void) {
  /* An enum constant, because C needs a constant expression for the size of static arrays. */
  enum { N = 300000 };
  static unsigned char text[N], back[N];
  size_t i, n = 0, cap = zorv_zrv_compress_bound(N), written = 0, at, frames = 0;
  unsigned char* packed = malloc(cap);
  zorv_zrv_reader* r = zorv_zrv_reader_create();
  zorv_zrv_status s;
  /* Repeats a 25-character line and adds 0, 1 or 2 to each character, changing every 4096 octets:
     octet 4096 gets 1, octet 8192 gets 2 and octet 12288 gets 0 again. */
  for (i = 0; i < N; ++i) text[i] = (unsigned char)("link log line, all quiet\n"[i % 25] + i / 4096 % 3);
  if (!packed || !r) return 1;
  s = zorv_zrv_compress(text, N, packed, cap, NULL, &written);
  if (s != ZORV_ZRV_OK) return printf("compress: %s\n", zorv_zrv_status_text(s)), 1;
  s = zorv_zrv_decompress(packed, written, back, N, &n);
  if (s != ZORV_ZRV_OK || n != N || memcmp(text, back, N) != 0) return printf("decompress: %s\n", zorv_zrv_status_text(s)), 1;
  /* The position moves by what the reader took, so an octet it leaves is offered again. Resetting
     n lets the frames fill back from its start. */
  for (at = 0, n = 0; at < written;) {
    zorv_zrv_item item;
    size_t taken = 0, got = 0;
    s = zorv_zrv_reader_next(r, packed + at, 1, &taken, &item);
    at += taken;
    if (s == ZORV_ZRV_NEED_INPUT) continue;
    if (s != ZORV_ZRV_OK) return printf("reader: %s\n", zorv_zrv_reader_error_text(r)), 1;
    /* Items of other kinds carry nothing to compare here, so only frames are decoded, each behind
       the one before. */
    if (item.kind != ZORV_ZRV_ITEM_FRAME) continue;
    if (zorv_zrv_reader_decode(r, back + n, N - n, &got) != ZORV_ZRV_OK) return 1;
    n += got;
    ++frames;
  }
  /* The count of two frames belongs to this N and the default options chosen by NULL, so changing
     either may change it. */
  if (zorv_zrv_reader_end(r) != ZORV_ZRV_OK || n != N || frames != 2 || memcmp(text, back, N) != 0) return 1;
  zorv_zrv_reader_free(r);
  free(packed);
  printf("zrv: %d octets in %lu, 2 frames\n", N, (unsigned long)written);
  return 0;
}
