/* A live link in C, in memory the program owns: the sender compresses
 * messages and flushes after each one, the receiver decodes every message as
 * soon as its octets arrive, and both objects live in static arrays, with no
 * heap. Exits with status 0 when every message came back whole and at once. */
#include <stdio.h>
#include <string.h>

#include <zorv/zorv.h>

/* Room for an encoder and a decoder with the default parameters (a
 * dictionary of 2048 entries); init says whether it is enough. */
static uint64_t encoder_memory[36 * 1024 / 8];
static uint64_t decoder_memory[36 * 1024 / 8];

static const char* const messages[] = {
    "GET /status HTTP/1.1\r\nHost: gateway\r\n\r\n",
    "temperature=21.5;humidity=40;pressure=1013\n",
    "temperature=21.6;humidity=40;pressure=1013\n",
    "temperature=21.6;humidity=41;pressure=1012\n",
    "GET /status HTTP/1.1\r\nHost: gateway\r\n\r\n",
};

static int fail(const char* what, zorv_status s) {
  printf("%s: %s\n", what, zorv_status_text(s));
  return 1;
}

int main(void) {
  const zorv_params p = zorv_default_params();
  printf("zorv %s; encoder %zu octets, decoder %zu octets\n", zorv_version_string(), zorv_encoder_size(&p),
         zorv_decoder_size(&p));
  zorv_encoder* enc = zorv_encoder_init(encoder_memory, sizeof encoder_memory, &p);
  zorv_decoder* dec = zorv_decoder_init(decoder_memory, sizeof decoder_memory, &p);
  if (!enc || !dec) return fail("the objects do not fit their memory", ZORV_NO_MEMORY);

  size_t sent = 0, wire_total = 0;
  for (int round = 0; round < 40; ++round) {
    const char* m = messages[round % 5];
    const size_t n = strlen(m);
    unsigned char wire[ZORV_ENCODER_BOUND(64) + 8];
    zorv_result r = zorv_encoder_push(enc, m, n, wire, sizeof wire);
    if (r.status != ZORV_OK) return fail("push", r.status);
    size_t len = r.written;
    r = zorv_encoder_flush(enc, wire + len, sizeof wire - len);
    if (r.status != ZORV_OK) return fail("flush", r.status);
    len += r.written;

    /* The flush made the message decodable from what is on the wire now. */
    unsigned char back[ZORV_DECODER_BOUND(sizeof wire, 8, 32)];
    r = zorv_decoder_push(dec, wire, len, back, sizeof back);
    if (r.status != ZORV_OK) return fail("decode", r.status);
    if (r.written != n || memcmp(back, m, n) != 0) {
      printf("message %d did not come back whole after its flush\n", round);
      return 1;
    }
    sent += n;
    wire_total += len;
  }
  unsigned char tail[16];
  zorv_result r = zorv_encoder_finish(enc, tail, sizeof tail);
  if (r.status != ZORV_FINISHED) return fail("finish", r.status);
  unsigned char rest[64];
  zorv_result d = zorv_decoder_push(dec, tail, r.written, rest, sizeof rest);
  if (d.status == ZORV_OK) d = zorv_decoder_finish(dec, rest + d.written, sizeof rest - d.written);
  if (d.status != ZORV_FINISHED || zorv_decoder_octets_out(dec) != sent) return fail("end of stream", d.status);
  printf("%zu octets sent as %zu octets on the wire\n", sent, wire_total + r.written);
  return wire_total < sent ? 0 : 1;
}
