/* The C interface from C99: every conformance vector through objects made in
 * memory the test owns, cut into uneven calls with little output room, and a
 * table of misuses. Also built against the freestanding codec and run under
 * emulation, so it uses nothing but init for its objects there.
 *
 *   c_api_test VECTOR_DIR
 *
 * Prints each failure and exits 1 after any. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorv/zorv.h"

#if ZORV_VERSION_NUMBER < 20000
#error "ZORV_VERSION_NUMBER must be usable in #if"
#endif

static int failures = 0;

/* The condition is evaluated exactly once, which matters because callers put calls with effects in
   it, such as read_file and encode_cut. A failure is printed and counted, and the run goes on. The
   do/while wrapper makes the macro one statement, so it stays correct under an if without braces. */
#define CHECK(cond, what)                                         \
  do {                                                            \
    if (!(cond)) {                                                \
      printf("FAIL %s: %s (line %d)\n", what, #cond, __LINE__); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* ---- files ---------------------------------------------------------------- */

typedef struct octets {
  /* A heap block that the holder frees. It may be larger than size, and it carries no terminator. */
  unsigned char* data;
  size_t size;
} octets;

/* Set by main before either vector run; read_file puts it in front of each name. */
static const char* vector_dir;

static int read_file(const char* name, octets* out) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", vector_dir, name);
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  out->data = NULL;
  out->size = 0;
  size_t cap = 0;
  for (;;) {
    /* The room doubles whenever it is full: a 5000-octet file fills 4096, grows to 8192 and takes
       the other 904. The first pass always allocates, so an empty file still gives a block, with
       size 0. */
    if (out->size == cap) {
      cap = cap ? 2 * cap : 4096;
      out->data = realloc(out->data, cap);
      /* Status 2 marks trouble in the test's own setup, as opposed to 1 for failed checks. */
      if (!out->data) exit(2);
    }
    const size_t n = fread(out->data + out->size, 1, cap - out->size, f);
    /* The growth step above leaves room for at least one octet, so 0 here means the end of the
       file or a read error, not a full buffer. */
    if (n == 0) break;
    out->size += n;
  }
  fclose(f);
  return 1;
}

/* The fields of one tab-separated line, in place. */
static size_t split_tabs(char* line, char** fields, size_t max) {
  size_t n = 0;
  /* strcspn gives the index of the first CR or LF, or the line's length, so either line ending
     works and a line with neither merely has its terminator rewritten. */
  line[strcspn(line, "\r\n")] = '\0';
  while (n < max) {
    /* Empty columns keep their place: "a", tab, tab, "b" gives three fields, the middle one empty.
       The pointers refer to the line itself, so they last only as long as the table's memory. */
    fields[n++] = line;
    char* tab = strchr(line, '\t');
    if (!tab) break;
    *tab = '\0';
    line = tab + 1;
  }
  return n;
}

/* The column of `name` in a header line's fields, or -1. */
static int column(char** header, size_t n, const char* name) {
  for (size_t i = 0; i < n; ++i) {
    if (strcmp(header[i], name) == 0) return (int)i;
  }
  return -1;
}

/* ---- objects in the test's memory ------------------------------------------- */

/* A block for one object, aligned as init asks (malloc aligns for any type). */
static void* block(size_t size) {
  /* malloc(0) may return NULL, which the next line would take for a lack of memory, so at least
     one octet is requested. */
  void* m = malloc(size ? size : 1);
  if (!m) exit(2);
  return m;
}

/* Octets past an object's block, filled with GUARD_OCTET: an object that
 * writes outside the size its query gave is caught. */
enum { GUARD = 64, GUARD_OCTET = 0xA5 };

static void* guarded_block(size_t size) {
  unsigned char* m = block(size + GUARD);
  /* The guard starts right after the size asked for, so even a write of one octet too far changes
     it. Init must be given the same size, without GUARD. */
  memset(m + size, GUARD_OCTET, GUARD);
  return m;
}

/* The size must be the one passed to guarded_block, since it locates the guard. */
static int guard_intact(const void* m, size_t size) {
  const unsigned char* g = (const unsigned char*)m + size;
  for (size_t i = 0; i < GUARD; ++i) {
    if (g[i] != GUARD_OCTET) return 0;
  }
  return 1;
}

/* Seeded sizes of 1 to max. */
static size_t next_size(unsigned* seed, size_t max) {
  *seed = *seed * 1103515245u + 12345u;
  /* The low eight bits are dropped because they repeat quickly in a generator of this kind. From
     seed 0 the state becomes 12345, 12345 >> 8 is 48, and with max 97 the result is 49. The same
     seed gives the same cuts, so a failure can be repeated. */
  return 1 + (*seed >> 8) % max;
}

/* Encodes all of `in` in pieces of up to 97 octets into room of up to 13
 * octets per call, then finishes. Returns the final status. */
static zorv_status encode_cut(zorv_encoder* e, const octets* in, octets* out, unsigned seed) {
  /* Allocated before any call that can fail, so the caller frees it whatever status comes back. */
  out->data = block(ZORV_ENCODER_BOUND(in->size));
  out->size = 0;
  size_t at = 0;
  zorv_result r;
  while (at < in->size) {
    const size_t piece = next_size(&seed, 97);
    const size_t n = piece < in->size - at ? piece : in->size - at;
    size_t done = 0;
    do {
      /* Each retry passes only what was not taken, with a newly drawn room. If a call takes 10
         octets of a 49-octet piece, the next one offers the 39 from at + 10. */
      r = zorv_encoder_push(e, in->data + at + done, n - done, out->data + out->size, next_size(&seed, 13));
      done += r.taken;
      out->size += r.written;
    } while (r.status == ZORV_MORE_OUTPUT);
    /* Any status other than ZORV_OK ends the run here without a finish, and the caller's check
       sees that status. */
    if (r.status != ZORV_OK) return r.status;
    at += n;
  }
  /* Finish runs at least once, also for empty input, where the loop above makes no call and leaves
     r unset. */
  do {
    r = zorv_encoder_finish(e, out->data + out->size, next_size(&seed, 13));
    out->size += r.written;
  } while (r.status == ZORV_MORE_OUTPUT);
  return r.status;
}

/* Decodes all of `in` in pieces of up to 61 octets into room of up to 40
 * octets per call, then finishes. Returns the final status. */
static zorv_status decode_cut(zorv_decoder* d, const octets* in, octets* out, size_t out_cap, unsigned seed) {
  /* The 64 extra octets exceed the 40 that one call may offer, so a decoder that yields too much
     can show it in out->size instead of being cut off at the expected length. */
  out->data = block(out_cap + 64);
  out->size = 0;
  size_t at = 0;
  /* Starts as ZORV_OK because the loop condition reads it before any push, and with empty input it
     is what leads on to the finish loop. */
  zorv_result r = {0, 0, ZORV_OK};
  while (at < in->size && r.status == ZORV_OK) {
    const size_t piece = next_size(&seed, 61);
    const size_t n = piece < in->size - at ? piece : in->size - at;
    size_t done = 0;
    do {
      r = zorv_decoder_push(d, in->data + at + done, n - done, out->data + out->size, next_size(&seed, 40));
      done += r.taken;
      /* The count grows before the condition is tested, so a decoder that keeps asking for room
         stops once it has passed out_cap. */
      out->size += r.written;
    } while (r.status == ZORV_MORE_OUTPUT && out->size <= out_cap);
    at += n;
  }
  /* Skipped after an error in push, so the error is the status returned. */
  while (r.status == ZORV_OK || r.status == ZORV_MORE_OUTPUT) {
    if (out->size > out_cap) break;
    r = zorv_decoder_finish(d, out->data + out->size, next_size(&seed, 40));
    out->size += r.written;
    if (r.status == ZORV_FINISHED) break;
  }
  return r.status;
}

static int same(const octets* a, const unsigned char* b, size_t n) {
  /* The sizes are compared first, so memcmp never reads past the shorter block. */
  return a->size == n && (n == 0 || memcmp(a->data, b, n) == 0);
}

/* ---- the vectors ------------------------------------------------------------ */

/* Whether a space-separated list holds `name`. */
static int names(const char* list, const char* name) {
  const size_t n = strlen(name);
  /* strstr also finds the name inside longer words, so both neighbours are checked. Looking for
     "zorv4" in "zorv4p zorv4", the hit at 0 is followed by 'p' and rejected; the search resumes at
     5 and accepts the hit at 7. The step is the name's length, so the name must not be empty. */
  for (const char* at = list; (at = strstr(at, name)) != NULL; at += n) {
    if ((at == list || at[-1] == ' ') && (at[n] == '\0' || at[n] == ' ')) return 1;
  }
  return 0;
}

/* p1, p2 and p3 are column indexes into f, not the parameter values. */
static zorv_params params_of(char** f, int p1, int p2, int p3, uint16_t escape) {
  zorv_params p;
  p.dict_size = (uint16_t)atoi(f[p1]);
  p.max_string_len = (uint16_t)atoi(f[p2]);
  p.char_bits = (uint16_t)atoi(f[p3]);
  p.escape = escape;
  return p;
}

/* Checks both directions for one row: the input must encode to exactly the expected stream, and
   that stream must decode back to the input. */
static void compress_row(const char* id, const zorv_params* p, const octets* input, const octets* expected,
                         unsigned seed) {
  char what[256];
  snprintf(what, sizeof what, "%s escape %u", id, (unsigned)p->escape);
  const size_t esize = zorv_encoder_size(p);
  void* emem = guarded_block(esize);
  zorv_encoder* e = zorv_encoder_init(emem, esize, p);
  CHECK(e != NULL, what);
  if (!e) return;
  octets stream;
  CHECK(encode_cut(e, input, &stream, seed) == ZORV_FINISHED, what);
  CHECK(same(&stream, expected->data, expected->size), what);
  /* The totals must hold across all the small calls, however the input and the room were cut. */
  CHECK(zorv_encoder_octets_in(e) == input->size, what);
  CHECK(zorv_encoder_octets_out(e) == expected->size, what);

  CHECK(guard_intact(emem, esize), what);

  const size_t dsize = zorv_decoder_size(p);
  void* dmem = guarded_block(dsize);
  zorv_decoder* d = zorv_decoder_init(dmem, dsize, p);
  CHECK(d != NULL, what);
  if (d) {
    unsigned char* reduced = block(input->size);
    /* The decoder returns only the low char_bits bits of each octet, so the input is masked the
       same way before comparing. With 7 bits the mask is 127 and 0xE1 becomes 0x61; with 8 bits
       nothing changes. */
    for (size_t i = 0; i < input->size; ++i) reduced[i] = (unsigned char)(input->data[i] & ((1u << p->char_bits) - 1));
    octets back;
    /* Decodes the stored stream rather than the one just made, so a fault in the encoder cannot
       hide or cause one here. */
    CHECK(decode_cut(d, expected, &back, input->size, seed) == ZORV_FINISHED, what);
    CHECK(same(&back, reduced, input->size), what);
    free(reduced);
    free(back.data);
    CHECK(guard_intact(dmem, dsize), what);
  }
  free(stream.data);
  free(dmem);
  free(emem);
}

static void run_compress_vectors(void) {
  octets table;
  CHECK(read_file("vectors.tsv", &table), "vectors.tsv");
  if (!table.size) return;
  /* The last octet gives way to a terminator so the string functions can scan the table. The file
     must therefore end in a newline, or its last field loses a character. */
  table.data[table.size - 1] = '\0';
  /* Keeps the start of the block for free, since line moves on. Header and row fields point into
     this block, so it is released only after the last row. */
  char* save = (char*)table.data;
  char* line = save;
  char* next = strchr(line, '\n');
  /* The next line is found before split_tabs runs, because split_tabs overwrites the newline that
     marks it. */
  if (next) *next++ = '\0';
  char* header[16];
  const size_t hn = split_tabs(line, header, 16);
  /* Columns are looked up by name, so the table may order them freely or hold others, up to 16 in
     all. */
  const int c_id = column(header, hn, "id"), c_in = column(header, hn, "input"), c_p1 = column(header, hn, "P1"),
            c_p2 = column(header, hn, "P2"), c_p3 = column(header, hn, "P3"),
            c_prog = column(header, hn, "programs"), c_stream = column(header, hn, "stream");
  CHECK(c_id >= 0 && c_in >= 0 && c_p1 >= 0 && c_p2 >= 0 && c_p3 >= 0 && c_prog >= 0 && c_stream >= 0,
        "vectors.tsv header");
  /* A missing column is -1 and would index in front of the fields, so no row may be read after a
     failed header check. */
  if (failures) return;
  unsigned rows = 0;
  for (line = next; line && *line; line = next) {
    next = strchr(line, '\n');
    if (next) *next++ = '\0';
    char* f[16];
    /* A row with fewer fields than the header would leave some of f unset. It is passed over and
       not counted. */
    if (split_tabs(line, f, 16) < hn) continue;
    octets input, expected;
    CHECK(read_file(f[c_in], &input), f[c_id]);
    CHECK(read_file(f[c_stream], &expected), f[c_id]);
    /* Each program the row names, under that program's escape rule. */
    if (names(f[c_prog], "zorv4p")) {
      const zorv_params p = params_of(f, c_p1, c_p2, c_p3, ZORV_ESCAPE_MOD_ALPHABET);
      compress_row(f[c_id], &p, &input, &expected, rows);
    }
    if (names(f[c_prog], "zorv4")) {
      const zorv_params p = params_of(f, c_p1, c_p2, c_p3, ZORV_ESCAPE_MOD_256);
      /* The offset gives the second program different cuts from the first on the same row. */
      compress_row(f[c_id], &p, &input, &expected, rows + 1000);
    }
    free(input.data);
    free(expected.data);
    ++rows;
  }
  /* Without this, a table holding only its header would pass. */
  CHECK(rows > 0, "vectors.tsv has rows");
  free(save);
}

static void run_decode_vectors(void) {
  octets table;
  CHECK(read_file("decode.tsv", &table), "decode.tsv");
  if (!table.size) return;
  table.data[table.size - 1] = '\0';
  char* save = (char*)table.data;
  char* line = save;
  char* next = strchr(line, '\n');
  if (next) *next++ = '\0';
  char* header[16];
  const size_t hn = split_tabs(line, header, 16);
  const int c_id = column(header, hn, "id"), c_stream = column(header, hn, "stream"),
            c_p1 = column(header, hn, "P1"), c_p2 = column(header, hn, "P2"), c_p3 = column(header, hn, "P3"),
            c_out = column(header, hn, "output"), c_err = column(header, hn, "error");
  CHECK(c_id >= 0 && c_stream >= 0 && c_p1 >= 0 && c_p2 >= 0 && c_p3 >= 0 && c_out >= 0 && c_err >= 0,
        "decode.tsv header");
  /* The count covers the whole run, so a failure among the compression rows also ends this
     function before its first row. */
  if (failures) return;
  unsigned rows = 0;
  for (line = next; line && *line; line = next) {
    next = strchr(line, '\n');
    if (next) *next++ = '\0';
    char* f[16];
    if (split_tabs(line, f, 16) < hn) continue;
    octets stream, expected;
    CHECK(read_file(f[c_stream], &stream), f[c_id]);
    CHECK(read_file(f[c_out], &expected), f[c_id]);
    const zorv_params p = params_of(f, c_p1, c_p2, c_p3, ZORV_ESCAPE_MOD_ALPHABET);
    const size_t size = zorv_decoder_size(&p);
    void* mem = block(size);
    zorv_decoder* d = zorv_decoder_init(mem, size, &p);
    CHECK(d != NULL, f[c_id]);
    if (d) {
      octets back;
      const zorv_status s = decode_cut(d, &stream, &back, expected.size, rows);
      /* A "-" in the error column marks a stream that decodes to its end. Otherwise the column
         holds the value the decoder must report. */
      if (strcmp(f[c_err], "-") == 0) {
        CHECK(s == ZORV_FINISHED, f[c_id]);
        CHECK(zorv_decoder_error_value(d) == 0, f[c_id]);
      } else {
        CHECK(s == ZORV_MALFORMED, f[c_id]);
        CHECK(zorv_decoder_state(d) == ZORV_MALFORMED, f[c_id]);
        CHECK(zorv_decoder_error_value(d) == (uint16_t)atoi(f[c_err]), f[c_id]);
      }
      /* Also compared for malformed streams: whatever was decoded before the error must have been
         delivered. */
      CHECK(same(&back, expected.data, expected.size), f[c_id]);
      free(back.data);
    }
    free(mem);
    free(stream.data);
    free(expected.data);
    ++rows;
  }
  CHECK(rows > 0, "decode.tsv has rows");
  free(save);
}

/* ---- misuse ------------------------------------------------------------------ */

static const char text[] = "a line of text, a line of text, a line of text again";

/* Fresh objects in static memory for each row. */
static uint64_t emem[40 * 1024 / 8];
/* Arrays of uint64_t give the alignment init asks for. Each holds 5120 elements, or 40960 octets,
   and run_misuse checks that the default objects fit. */
static uint64_t dmem[40 * 1024 / 8];
/* Each call builds over the same array, so an encoder obtained earlier is gone after the next
   call. */
static zorv_encoder* fresh_encoder(void) {
  const zorv_params p = zorv_default_params();
  return zorv_encoder_init(emem, sizeof emem, &p);
}
static zorv_decoder* fresh_decoder(void) {
  const zorv_params p = zorv_default_params();
  return zorv_decoder_init(dmem, sizeof dmem, &p);
}

static int result_is(zorv_result r, size_t taken, size_t written, zorv_status s) {
  return r.taken == taken && r.written == written && r.status == s;
}

/* Params with one field out of range, by row. */
static zorv_params bad_params(int row) {
  /* Starting from valid params leaves the one changed field as the only reason for a refusal. */
  zorv_params p = zorv_default_params();
  switch (row) {
    case 0: p.dict_size = 511; break;
    case 1: p.max_string_len = 5; break;
    case 2: p.max_string_len = 251; break;
    case 3: p.char_bits = 0; break;
    case 4: p.char_bits = 9; break;
    default: p.escape = 2; break;
  }
  return p;
}

static void run_misuse(void) {
  const zorv_params good = zorv_default_params();
  unsigned char out[512];

  /* Memory and params that init turns down; nothing is written outside. */
  const size_t esize = zorv_encoder_size(&good), dsize = zorv_decoder_size(&good);
  /* The calls below pass these sizes together with the static arrays, so the sizes have to fit
     first. */
  CHECK(esize > 0 && esize <= sizeof emem && dsize > 0 && dsize <= sizeof dmem, "size queries");
  CHECK(zorv_encoder_init(NULL, esize, &good) == NULL, "init: NULL memory");
  CHECK(zorv_decoder_init(NULL, dsize, &good) == NULL, "init: NULL memory");
  CHECK(zorv_encoder_init(emem, esize - 1, &good) == NULL, "init: one octet short");
  CHECK(zorv_decoder_init(dmem, dsize - 1, &good) == NULL, "init: one octet short");
  CHECK(zorv_encoder_init(emem, 0, &good) == NULL, "init: no memory at all");
  CHECK(zorv_encoder_init((char*)emem + 1, sizeof emem - 1, &good) == NULL, "init: misaligned");
  /* An offset of 4 still suits 4-octet types, so this shows that init asks for stricter alignment
     than that. The length shrinks with the offset and so still describes real memory. */
  CHECK(zorv_decoder_init((char*)dmem + 4, sizeof dmem - 4, &good) == NULL, "init: misaligned");
  CHECK(zorv_encoder_init(emem, sizeof emem, NULL) == NULL, "init: NULL params");
  CHECK(zorv_encoder_size(NULL) == 0 && zorv_decoder_size(NULL) == 0, "size: NULL params");
  CHECK(zorv_encoder_init(emem, esize, &good) == (zorv_encoder*)emem, "init: exact size, at the block's start");
  for (int row = 0; row < 6; ++row) {
    const zorv_params p = bad_params(row);
    char what[64];
    snprintf(what, sizeof what, "bad params row %d", row);
    CHECK(!zorv_params_valid(&p), what);
    CHECK(zorv_encoder_size(&p) == 0 && zorv_decoder_size(&p) == 0, what);
    CHECK(zorv_encoder_init(emem, sizeof emem, &p) == NULL, what);
    CHECK(zorv_decoder_init(dmem, sizeof dmem, &p) == NULL, what);
    CHECK(zorv_decoder_bound(100, &p) == 0, what);
#ifndef ZORV_FREESTANDING
    CHECK(zorv_encoder_create(&p) == NULL && zorv_decoder_create(&p) == NULL, what);
#endif
  }
  CHECK(zorv_params_valid(&good) && !zorv_params_valid(NULL), "params_valid");

  /* Calls on no object. */
  CHECK(result_is(zorv_encoder_push(NULL, text, 4, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "push NULL");
  CHECK(result_is(zorv_encoder_flush(NULL, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "flush NULL");
  CHECK(result_is(zorv_encoder_finish(NULL, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "finish NULL");
  CHECK(result_is(zorv_decoder_push(NULL, text, 4, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "push NULL");
  CHECK(result_is(zorv_decoder_finish(NULL, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "finish NULL");
  CHECK(zorv_encoder_state(NULL) == ZORV_BAD_ARGUMENT && zorv_decoder_state(NULL) == ZORV_BAD_ARGUMENT, "state NULL");
  CHECK(zorv_encoder_octets_in(NULL) == 0 && zorv_decoder_octets_out(NULL) == 0, "counters NULL");
  CHECK(zorv_decoder_error_value(NULL) == 0, "error value NULL");
#ifndef ZORV_FREESTANDING
  zorv_encoder_free(NULL);
  zorv_decoder_free(NULL);
#endif

  /* A null pointer with a length: turned down, the stream untouched. */
  zorv_encoder* e = fresh_encoder();
  CHECK(result_is(zorv_encoder_push(e, NULL, 5, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "push NULL input");
  CHECK(result_is(zorv_encoder_push(e, text, 5, NULL, 9), 0, 0, ZORV_BAD_ARGUMENT), "push NULL output");
  CHECK(result_is(zorv_encoder_flush(e, NULL, 9), 0, 0, ZORV_BAD_ARGUMENT), "flush NULL output");
  CHECK(result_is(zorv_encoder_finish(e, NULL, 9), 0, 0, ZORV_BAD_ARGUMENT), "finish NULL output");
  /* A count of 0 and a state of ZORV_OK show that none of the four refused calls moved the stream. */
  CHECK(zorv_encoder_state(e) == ZORV_OK && zorv_encoder_octets_in(e) == 0, "encoder untouched");

  /* Zero-length spans, NULL or not: nothing taken, nothing written. */
  CHECK(result_is(zorv_encoder_push(e, NULL, 0, NULL, 0), 0, 0, ZORV_OK), "push nothing into nothing");
  CHECK(result_is(zorv_encoder_push(e, text, 0, out, sizeof out), 0, 0, ZORV_OK), "push nothing");
  /* With no room the input is not swallowed: taken stays 0, and the caller must offer the same
     octets again. */
  CHECK(result_is(zorv_encoder_push(e, text, 4, NULL, 0), 0, 0, ZORV_MORE_OUTPUT), "push into no room");
  CHECK(result_is(zorv_encoder_flush(e, NULL, 0), 0, 0, ZORV_OK), "flush with nothing pushed");

  /* After finish: push and flush take nothing, finish says finished again. */
  zorv_result r = zorv_encoder_push(e, text, sizeof text - 1, out, sizeof out);
  /* The terminator is left out, which makes 52 octets. They fit easily in the 512 of out, so one
     call takes them all. */
  CHECK(r.status == ZORV_OK && r.taken == sizeof text - 1, "push");
  r = zorv_encoder_finish(e, out, sizeof out);
  CHECK(r.status == ZORV_FINISHED && zorv_encoder_state(e) == ZORV_FINISHED, "finish");
  CHECK(result_is(zorv_encoder_push(e, text, 4, out, sizeof out), 0, 0, ZORV_FINISHED), "push after finish");
  CHECK(result_is(zorv_encoder_flush(e, out, sizeof out), 0, 0, ZORV_FINISHED), "flush after finish");
  CHECK(result_is(zorv_encoder_finish(e, out, sizeof out), 0, 0, ZORV_FINISHED), "finish after finish");
  /* Still 52: the four octets offered after finish were refused and are not counted. */
  CHECK(zorv_encoder_octets_in(e) == sizeof text - 1, "counter after finish");

  /* The decoder: NULL spans, then a malformed stream and calls after it. */
  zorv_decoder* d = fresh_decoder();
  CHECK(result_is(zorv_decoder_push(d, NULL, 3, out, sizeof out), 0, 0, ZORV_BAD_ARGUMENT), "decoder NULL input");
  CHECK(result_is(zorv_decoder_push(d, "ab", 2, NULL, 3), 0, 0, ZORV_BAD_ARGUMENT), "decoder NULL output");
  CHECK(result_is(zorv_decoder_push(d, NULL, 0, NULL, 0), 0, 0, ZORV_OK), "decoder: nothing into nothing");
  /* Nothing may be taken here, because the counts checked below assume a decoder still at the
     start of its stream. */
  CHECK(result_is(zorv_decoder_push(d, "ab", 2, NULL, 0), 0, 0, ZORV_MORE_OUTPUT), "decoder: no room");
  /* The escape character (0 at the start) followed by command 7: no such command. */
  static const unsigned char bad[] = {'o', 'k', 0x00, 0x07, 'x'};
  r = zorv_decoder_push(d, bad, sizeof bad, out, sizeof out);
  /* 'o' and 'k' come out, giving 2 written. The escape and the 7 are taken as well, giving 4, and
     'x' after the error is left alone. */
  CHECK(r.status == ZORV_MALFORMED && r.written == 2 && r.taken == 4, "malformed");
  CHECK(zorv_decoder_error_value(d) == 7, "error value");
  CHECK(result_is(zorv_decoder_push(d, "ab", 2, out, sizeof out), 0, 0, ZORV_MALFORMED), "push after error");
  CHECK(result_is(zorv_decoder_finish(d, out, sizeof out), 0, 0, ZORV_MALFORMED), "finish after error");
  /* The two refused calls change neither the value nor the count. */
  CHECK(zorv_decoder_error_value(d) == 7 && zorv_decoder_octets_in(d) == 4, "error kept");

  /* A finished decoder takes nothing more. */
  d = fresh_decoder();
  /* An empty stream is a complete one, and with nothing to deliver it finishes even without an
     output buffer. */
  CHECK(result_is(zorv_decoder_finish(d, NULL, 0), 0, 0, ZORV_FINISHED), "finish an empty stream");
  CHECK(result_is(zorv_decoder_push(d, "ab", 2, out, sizeof out), 0, 0, ZORV_FINISHED), "push after finish");

  /* Status texts: one for each value, all different; and the version. */
  for (int a = ZORV_OK; a <= ZORV_BAD_ARGUMENT; ++a) {
    CHECK(zorv_status_text((zorv_status)a) != NULL, "status text");
    /* "unknown status" is the answer for values outside the enum, as the check with 99 below
       shows, so no real status may return it. */
    CHECK(strcmp(zorv_status_text((zorv_status)a), "unknown status") != 0, "status text known");
    for (int b = ZORV_OK; b < a; ++b) {
      /* With b below a, each pair is compared once. */
      CHECK(strcmp(zorv_status_text((zorv_status)a), zorv_status_text((zorv_status)b)) != 0, "status texts differ");
    }
  }
  CHECK(strcmp(zorv_status_text((zorv_status)99), "unknown status") == 0, "status text of no status");
  /* Compares the header compiled into this test with the library it runs against, so a mismatch
     between the two shows up. */
  CHECK(zorv_version_number() == ZORV_VERSION_NUMBER, "version number");
  CHECK(strcmp(zorv_version_string(), ZORV_VERSION_STRING) == 0, "version string");
  CHECK(zorv_encoder_bound(1000) == ZORV_ENCODER_BOUND(1000), "encoder bound");
  /* The 8 and 32 are written out by hand and have to follow the default params if those change. */
  CHECK(zorv_decoder_bound(1000, &good) == ZORV_DECODER_BOUND(1000, 8, 32), "decoder bound");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: c_api_test VECTOR_DIR\n");
    return 2;
  }
  vector_dir = argv[1];
  run_compress_vectors();
  run_decode_vectors();
  /* Runs whatever the vector tables gave, since it needs no files. */
  run_misuse();
  printf("%s\n", failures ? "FAILED" : "PASS");
  /* The count itself would be a poor exit status: systems commonly keep only its low eight bits,
     so 256 failures would read as success. */
  return failures ? 1 : 0;
}
