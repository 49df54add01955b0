/* The container interface from C99: a container written and read back in one
 * call and through the streaming reader fed in uneven pieces; a table of
 * damaged fields (magic, version, reserved octet, lengths, checksums, order,
 * truncation, trailing data), each with the status and the message it must
 * give, whole and in pieces; and the writing side's refusals.
 *
 * Prints each failure and exits 1 after any. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorv/zrv.h"

/* Raised by CHECK and by the two places that print their own failure lines; main turns a count
   above zero into exit status 1. */
static int failures = 0;

/* A failed check is printed and counted, and the test goes on. The do/while shell makes the macro
   one statement, so it can stand under an if without braces. */
#define CHECK(cond, what)                                         \
  do {                                                            \
    if (!(cond)) {                                                \
      printf("FAIL %s: %s (line %d)\n", what, #cond, __LINE__); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* A check the rest of a test stands on: the test ends when it fails. */
#define REQUIRE(cond, what)   \
  do {                        \
    if (!(cond)) {            \
      CHECK(cond, what);      \
      return;                 \
    }                         \
  } while (0)

/* CONTENT is 2548 octets: two full frames of 1024 and a last one of 500. The damage table spells
   these numbers out in its expected messages (1023, 1025, 2549), so changing either value means
   changing those texts too. */
enum { FRAME = 1024, CONTENT = 2 * FRAME + 500, ROOM = 64 * 1024 };

/* One of these takes more than 64 KiB, which is why the tests keep them static and off the stack. */
typedef struct octets {
  unsigned char data[ROOM];
  /* Octets of data in use. The damage table cuts a container by lowering this and leaves the data
     behind it in place. */
  size_t size;
} octets;

/* Filled by main before the first test runs, and read but not changed by the tests. */
static unsigned char content[CONTENT];

/* Must keep the same settings as small_frame_options: records written under those options are
   parsed against this header. */
static zorv_zrv_header small_frames(void) {
  zorv_zrv_header h = zorv_zrv_default_header();
  h.frame_size = FRAME;
  return h;
}

static zorv_zrv_options small_frame_options(void) {
  zorv_zrv_options o = zorv_zrv_default_options();
  o.frame_size = FRAME;
  return o;
}

/* Lowest octet first, n octets of v, with n at most 8. For example v = 1000 and n = 4 write E8 03
   00 00 in hexadecimal. */
static void put_le(unsigned char* at, uint64_t v, int n) {
  int i;
  for (i = 0; i < n; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

/* Rewrites a header's check after a field was changed on purpose. */
static void reseal_header(unsigned char* h) {
  /* The check covers octets 0 to 15 and lies in octets 16 to 19 as the low 32 bits of the
     checksum. Without this step a changed field would be reported as a check mismatch, and the
     test of the field itself would not be reached. */
  put_le(h + 16, zorv_zrv_checksum_of(h, 16) & 0xffffffffu, 4);
}

/* Offsets of the frame records and of the end record of the first container. */
typedef struct layout {
  /* Offsets from the start of the container, in order; eight places are enough for the three
     frames that these containers hold. */
  size_t frame_at[8];
  size_t frames;
  size_t end_at;
} layout;

/* Walks from record to record: each frame record states the length of its stream, so the next
   record begins right after it, until the end record is met. The container must be undamaged,
   since the walk trusts the lengths it reads; the damage table therefore calls this on the good
   container, not on the changed copy. */
static layout layout_of(const octets* c) {
  layout l;
  size_t at = ZORV_ZRV_HEADER_SIZE;
  l.frames = 0;
  while (!zorv_zrv_is_end_record(c->data + at)) {
    const unsigned char* r = c->data + at;
    /* The compressed length lies in octets 4 to 7 of the record, lowest first: 2C 01 00 00 gives
       300. */
    const size_t compressed = (size_t)r[4] | (size_t)r[5] << 8 | (size_t)r[6] << 16 | (size_t)r[7] << 24;
    l.frame_at[l.frames++] = at;
    at += ZORV_ZRV_FRAME_RECORD_SIZE + compressed;
  }
  l.end_at = at;
  return l;
}

/* member_frame is the frame's number counted from 1, not its index in frame_at. The record's check
   depends on it, so the wrong number fails the parse. */
static zorv_zrv_frame frame_record(const octets* c, size_t at, uint64_t member_frame) {
  zorv_zrv_frame f;
  const zorv_zrv_header h = small_frames();
  /* CHECK does not leave the function, so after a failed parse the caller still gets defined
     values. */
  memset(&f, 0, sizeof f);
  CHECK(zorv_zrv_parse_frame_record(c->data + at, &h, member_frame, &f) == ZORV_ZRV_OK, "frame record");
  return f;
}

/* What reading gave: status, message, octets decoded, frames handed out. */
typedef struct outcome {
  zorv_zrv_status status;
  char text[200];
  unsigned char out[ROOM];
  size_t written;
  size_t frames;
} outcome;

/* Reads c through the streaming reader in pieces of the given sizes, taken
 * in turn, decoding every frame as it comes. */
static void read_in_pieces(const unsigned char* c, size_t n, const size_t* pieces, size_t count,
                           outcome* o) {
  /* The octets from at to end have been offered to the reader but not yet taken. at moves by what
     the reader takes, and end moves by one piece when the reader asks for more. */
  zorv_zrv_reader* r = zorv_zrv_reader_create();
  size_t at = 0, end = 0, turn = 0;
  o->written = 0;
  o->frames = 0;
  /* Starting as if the reader had asked for input makes the first turn of the loop fetch the first
     piece. Without a reader the loop is skipped and this status stands. */
  o->status = r ? ZORV_ZRV_NEED_INPUT : ZORV_ZRV_NO_MEMORY;
  while (r) {
    zorv_zrv_item item;
    size_t taken = 0, got = 0;
    if (o->status == ZORV_ZRV_NEED_INPUT) {
      const size_t piece = pieces[turn++ % count];
      /* The reader wants more but all the input has been offered, so reader_end decides whether
         this is a proper end or a truncation. An empty input comes here on the first turn. */
      if (end == n) {
        o->status = zorv_zrv_reader_end(r);
        break;
      }
      /* Comparing with what is left, not with end + piece, cannot wrap around, because end is at
         most n. With the sizes of UNEVEN, end goes 1, 8, 308, 310 and so on until it stops at n. */
      end = n - end < piece ? n : end + piece;
    }
    /* After an item the rest of the piece is handed over again. */
    o->status = zorv_zrv_reader_next(r, c + at, end - at, &taken, &item);
    /* Octets the reader left untaken are offered again on the next call, in front of any new
       piece. */
    at += taken;
    if (o->status == ZORV_ZRV_NEED_INPUT) continue;
    if (o->status != ZORV_ZRV_OK) break;
    /* Other items need no decoding. The status is OK here, so the next turn goes on without
       fetching a piece. */
    if (item.kind != ZORV_ZRV_ITEM_FRAME) continue;
    /* Counted before decoding, so a frame whose record is good but whose stream fails is included. */
    ++o->frames;
    CHECK(item.offset == at, "an item's offset is where it ends");
    /* The result goes into the outcome's status, so a fault in the stream ends the reading just as
       a fault in a record does. */
    o->status = zorv_zrv_reader_decode(r, o->out + o->written, ROOM - o->written, &got);
    if (o->status != ZORV_ZRV_OK) break;
    o->written += got;
  }
  /* Copied out before the reader is freed, so that the message can be compared afterwards. */
  snprintf(o->text, sizeof o->text, "%s", r ? zorv_zrv_reader_error_text(r) : "");
  zorv_zrv_reader_free(r);
}

/* Half the largest size_t is more than any container here holds, so the first piece is the whole
   input. */
static const size_t WHOLE[] = {(size_t)-1 / 2};
/* Differing sizes put the cuts at shifting places, inside records as well as inside streams. */
static const size_t UNEVEN[] = {1, 7, 300, 2, 4096, 19, 33};
static const size_t OCTETS[] = {1};

static void test_round_trip(void) {
  static octets c;
  static outcome o;
  static unsigned char back[CONTENT];
  const zorv_zrv_options opt = small_frame_options();
  size_t written = 0;
  uint64_t size = 0;
  /* Everything below examines this one container, so the test ends if it cannot be made. */
  zorv_zrv_status s = zorv_zrv_compress(content, CONTENT, c.data, ROOM, &opt, &c.size);
  REQUIRE(s == ZORV_ZRV_OK, "compress");
  CHECK(zorv_zrv_decompressed_size(c.data, c.size, &size) == ZORV_ZRV_OK && size == CONTENT,
        "the size from the records alone");
  s = zorv_zrv_decompress(c.data, c.size, back, sizeof back, &written);
  CHECK(s == ZORV_ZRV_OK && written == CONTENT && memcmp(back, content, CONTENT) == 0, "decompress");
  CHECK(zorv_zrv_decompress(c.data, c.size, back, CONTENT - 1, &written) == ZORV_ZRV_DST_TOO_SMALL,
        "decompress into too little room");
  {
    /* ways and counts go together by index: the piece sizes, and how many of them to take in turn. */
    const size_t* const ways[] = {WHOLE, UNEVEN, OCTETS};
    const size_t counts[] = {1, sizeof UNEVEN / sizeof UNEVEN[0], 1};
    int w;
    for (w = 0; w < 3; ++w) {
      read_in_pieces(c.data, c.size, ways[w], counts[w], &o);
      CHECK(o.status == ZORV_ZRV_OK && o.frames == 3 && o.written == CONTENT &&
                memcmp(o.out, content, CONTENT) == 0,
            "the streaming reader gives the content back, however it is fed");
    }
  }
  {
    /* The records as written parse back to what the writer was given. */
    zorv_zrv_header h;
    const layout l = layout_of(&c);
    /* Index 2 in the layout is frame number 3. */
    const zorv_zrv_frame last = frame_record(&c, l.frame_at[2], 3);
    zorv_zrv_end e;
    /* The options changed only the frame size, so the other values expected here are the library's
       defaults. */
    CHECK(zorv_zrv_parse_header(c.data, c.size, &h) == ZORV_ZRV_OK && h.frame_size == FRAME &&
              h.params.dict_size == 2048 && h.params.max_string_len == 32 && h.params.char_bits == 8 &&
              h.version == ZORV_ZRV_FORMAT_VERSION,
          "the header parses back");
    /* The last frame covers the content from octet 2048 on, and its checksum is of those 500
       octets before compression. */
    CHECK(l.frames == 3 && last.original_length == 500 &&
              last.checksum == zorv_zrv_checksum_of(content + 2 * FRAME, 500),
          "the last frame's record");
    CHECK(zorv_zrv_parse_end_record(c.data + l.end_at, &e) == ZORV_ZRV_OK && e.frames == 3 &&
              e.length == CONTENT && e.checksum == zorv_zrv_checksum_of(content, CONTENT),
          "the end record");
  }
}

/* Below 8 bits per character what comes back, and what the checksums are
 * of, is every octet reduced to its low bits. */
static void test_reduced_characters(void) {
  static octets c;
  static unsigned char back[CONTENT], reduced[CONTENT];
  zorv_zrv_options opt = small_frame_options();
  size_t i, written = 0;
  zorv_zrv_end e;
  opt.params.char_bits = 5;
  /* Keeps the low five bits: the first octet, 't', is 116 and becomes 20. */
  for (i = 0; i < CONTENT; ++i) reduced[i] = content[i] & 31;
  REQUIRE(zorv_zrv_compress(content, CONTENT, c.data, ROOM, &opt, &c.size) == ZORV_ZRV_OK, "compress 5 bits");
  CHECK(zorv_zrv_decompress(c.data, c.size, back, sizeof back, &written) == ZORV_ZRV_OK &&
            written == CONTENT && memcmp(back, reduced, CONTENT) == 0,
        "5-bit characters come back reduced");
  CHECK(zorv_zrv_parse_end_record(c.data + layout_of(&c).end_at, &e) == ZORV_ZRV_OK &&
            e.checksum == zorv_zrv_checksum_of(reduced, CONTENT),
        "the content's checksum is of the reduced octets");
}

/* One damage to a good container: its status and its message. */
typedef struct damage {
  /* Names the row in failure lines; it is not compared with anything. */
  const char* name;
  zorv_zrv_status status;
  /* The streaming reader must give exactly this message, and an empty one when nothing is wrong.
     The one-call function gives only a status. */
  const char* text;
} damage;

/* Runs the container through the one-call function, the reader fed whole and the reader fed in
   uneven pieces. All three must agree on the status, and both readers on the message, so a fault
   may not depend on where the input was cut. */
static void check_damage(const damage* d, const octets* c) {
  static outcome whole, pieces;
  static unsigned char back[ROOM];
  size_t written = 0;
  const zorv_zrv_status one_call = zorv_zrv_decompress(c->data, c->size, back, sizeof back, &written);
  read_in_pieces(c->data, c->size, WHOLE, 1, &whole);
  read_in_pieces(c->data, c->size, UNEVEN, sizeof UNEVEN / sizeof UNEVEN[0], &pieces);
  if (one_call != d->status || whole.status != d->status || pieces.status != d->status ||
      strcmp(whole.text, d->text) != 0 || strcmp(pieces.text, d->text) != 0) {
    printf("FAIL %s: statuses %d %d %d, want %d (%s); texts \"%s\" and \"%s\", want \"%s\"\n", d->name,
           (int)one_call, (int)whole.status, (int)pieces.status, (int)d->status,
           zorv_zrv_status_text(d->status), whole.text, pieces.text, d->text);
    ++failures;
  }
  /* What was written before a fault passed its checks: a start of the content. */
  CHECK(written <= CONTENT && memcmp(back, content, written) == 0, d->name);
}

static void test_damage_table(void) {
  static octets good, c;
  const zorv_zrv_options opt = small_frame_options();
  const zorv_zrv_header h = small_frames();
  layout l;
  zorv_zrv_frame f1, f2;
  zorv_zrv_end e;
  int row;
  REQUIRE(zorv_zrv_compress(content, CONTENT, good.data, ROOM, &opt, &good.size) == ZORV_ZRV_OK, "compress");
  /* Offsets and records are taken from the good container before any damage; they fit each row's
     copy because it starts out identical. */
  l = layout_of(&good);
  f1 = frame_record(&good, l.frame_at[0], 1);
  f2 = frame_record(&good, l.frame_at[1], 2);
  /* Built by hand to match the good container's end record, so that a row can falsify one field
     and leave the others right. */
  e.frames = 3;
  e.length = CONTENT;
  e.checksum = zorv_zrv_checksum_of(content, CONTENT);
  /* Rows are numbered without gaps: the first number that has no case reaches default and ends the
     test, so a new row has to take the next number. */
  for (row = 0;; ++row) {
    /* Each row starts from a fresh copy of everything and from the expectation that nothing is
       wrong; a case sets only what differs. */
    damage d = {NULL, ZORV_ZRV_OK, ""};
    zorv_zrv_frame f = f1;
    zorv_zrv_end bad_end = e;
    c = good;
    switch (row) {
      case 0: d.name = "no damage"; break;
      case 1: d.name = "magic"; c.data[1] ^= 1; d.status = ZORV_ZRV_NOT_ZRV; d.text = "not a zorv file"; break;
      case 2: d.name = "empty"; c.size = 0; d.status = ZORV_ZRV_NOT_ZRV; d.text = "not a zorv file"; break;
      /* Three octets are too few to know the format by, so this is not called a truncated header,
         unlike the 19 octets of the next row. */
      case 3: d.name = "three octets of magic"; c.size = 3; d.status = ZORV_ZRV_NOT_ZRV; d.text = "not a zorv file"; break;
      case 4:
        d.name = "cut in the header"; c.size = 19; d.status = ZORV_ZRV_TRUNCATED_HEADER;
        d.text = "truncated in the header";
        break;
      case 5:
        /* The header is deliberately not resealed: the version has to be reported ahead of the
           check mismatch. */
        d.name = "newer version"; c.data[4] = 2; d.status = ZORV_ZRV_NEWER_VERSION;
        d.text = "format version 2 is newer than this program reads (1); a newer zorv is needed";
        break;
      case 6:
        /* Not resealed, so the mismatch itself is what gets reported. */
        d.name = "header check"; c.data[9] ^= 1; d.status = ZORV_ZRV_DAMAGED_HEADER;
        d.text = "damaged header (check mismatch)";
        break;
      case 7:
        /* Resealed, so the check passes and the reserved octet alone is the reason for refusal. */
        d.name = "reserved octet"; c.data[7] = 1; reseal_header(c.data); d.status = ZORV_ZRV_INVALID_HEADER;
        d.text = "invalid header (version 1, P1=2048 P2=32 P3=8 escape mod alphabet, frame size 1024)";
        break;
      case 8:
        /* The frame size is the four octets from offset 12. */
        d.name = "frame size"; put_le(c.data + 12, 1000, 4); reseal_header(c.data);
        d.status = ZORV_ZRV_INVALID_HEADER;
        d.text = "invalid header (version 1, P1=2048 P2=32 P3=8 escape mod alphabet, frame size 1000)";
        break;
      case 9:
        d.name = "frame record check"; c.data[l.frame_at[1]] ^= 4; d.status = ZORV_ZRV_DAMAGED_FRAME_RECORD;
        d.text = "damaged header of frame 2 (or a frame out of place)";
        break;
      case 10:
        /* Frame 2's record now stands where frame 1 is expected. Its octets are unchanged, but a
           record is checked together with its number, so it is refused at the first place. */
        d.name = "frames out of order";
        memcpy(c.data + l.frame_at[0], good.data + l.frame_at[1], l.frame_at[1] - l.frame_at[0]);
        memcpy(c.data + l.frame_at[0] + (l.frame_at[2] - l.frame_at[1]), good.data + l.frame_at[0],
               l.frame_at[1] - l.frame_at[0]);
        c.size = good.size;
        d.status = ZORV_ZRV_DAMAGED_FRAME_RECORD;
        d.text = "damaged header of frame 1 (or a frame out of place)";
        break;
      case 11:
        d.name = "original length above the frame size"; f.original_length = FRAME + 1;
        /* Writing the record anew gives it a valid check for frame 1, so the reader gets as far as
           judging the lengths. */
        zorv_zrv_write_frame_record(&f, 1, c.data + l.frame_at[0]);
        d.status = ZORV_ZRV_INVALID_LENGTHS;
        {
          /* The text shows the fields as read. */
          static char text[80];
          /* The compressed length is whatever the encoder produced, so the text is made at run
             time. The buffer is static because check_damage reads it after this block has ended. */
          snprintf(text, sizeof text, "invalid lengths in frame 1 (1025 octets from %u)", (unsigned)f1.compressed_length);
          d.text = text;
        }
        break;
      case 12:
        d.name = "compressed length of 0"; f.compressed_length = 0;
        zorv_zrv_write_frame_record(&f, 1, c.data + l.frame_at[0]);
        d.status = ZORV_ZRV_INVALID_LENGTHS; d.text = "invalid lengths in frame 1 (1024 octets from 0)";
        break;
      case 13:
        /* The record passes its own check and the stream decodes, but the decoded octets do not
           have the stated checksum. */
        d.name = "frame checksum"; f.checksum ^= 1; zorv_zrv_write_frame_record(&f, 1, c.data + l.frame_at[0]);
        d.status = ZORV_ZRV_CHECKSUM_MISMATCH; d.text = "checksum mismatch in frame 1";
        break;
      case 14:
        /* The record states 1023 octets while the stream holds 1024. */
        d.name = "stream shorter than stated"; f = f2; f.original_length = FRAME - 1;
        zorv_zrv_write_frame_record(&f, 2, c.data + l.frame_at[1]);
        d.status = ZORV_ZRV_STREAM_TOO_LONG; d.text = "stream in frame 2 decodes to more than its 1023 octets";
        break;
      case 15: {
        /* A short last frame stated one octet longer. */
        zorv_zrv_frame last = frame_record(&good, l.frame_at[2], 3);
        /* States 501 octets for a stream of 500. A full frame would not do here: 1025 exceeds the
           frame size and is refused for its lengths, as in row 11. */
        ++last.original_length;
        zorv_zrv_write_frame_record(&last, 3, c.data + l.frame_at[2]);
        d.name = "stream longer than stated";
        d.status = ZORV_ZRV_STREAM_TOO_SHORT; d.text = "stream in frame 3 decodes to 500 octets, not 501";
        break;
      }
      case 16:
        /* The end record is not rewritten, so its own check fails before any of its fields is
           compared. */
        d.name = "end record check"; c.data[l.end_at + 5] ^= 1; d.status = ZORV_ZRV_DAMAGED_END_RECORD;
        d.text = "damaged end record";
        break;
      case 17:
        /* Rewritten with a valid check, so only the comparison with the frames read can find the
           fault; the next two rows do the same for length and checksum. */
        d.name = "end record frame count"; bad_end.frames = 4; zorv_zrv_write_end_record(&bad_end, c.data + l.end_at);
        d.status = ZORV_ZRV_END_FRAMES_MISMATCH;
        d.text = "end record disagrees with the frames: it counts 4 frames, the container holds 3";
        break;
      case 18:
        d.name = "end record length"; bad_end.length = CONTENT + 1; zorv_zrv_write_end_record(&bad_end, c.data + l.end_at);
        d.status = ZORV_ZRV_END_LENGTH_MISMATCH;
        d.text = "end record disagrees with the frames: it states 2549 octets, the frames hold 2548";
        break;
      case 19:
        d.name = "end record checksum"; bad_end.checksum ^= 1; zorv_zrv_write_end_record(&bad_end, c.data + l.end_at);
        d.status = ZORV_ZRV_CONTENT_CHECKSUM_MISMATCH;
        d.text = "end record disagrees with the frames: checksum mismatch in the whole content";
        break;
      case 20:
        d.name = "cut after the header"; c.size = ZORV_ZRV_HEADER_SIZE; d.status = ZORV_ZRV_TRUNCATED;
        d.text = "truncated after the header";
        break;
      case 21:
        /* Three octets into the stream of frame 2, so the message names frame 1, the last one that
           was complete. */
        d.name = "cut in a stream"; c.size = l.frame_at[1] + ZORV_ZRV_FRAME_RECORD_SIZE + 3;
        d.status = ZORV_ZRV_TRUNCATED; d.text = "truncated after frame 1";
        break;
      case 22:
        d.name = "cut in the end record"; c.size = good.size - 1; d.status = ZORV_ZRV_TRUNCATED;
        d.text = "truncated after frame 3";
        break;
      case 23:
        d.name = "one octet after the end"; c.data[c.size++] = 0x89; d.status = ZORV_ZRV_TRAILING_DATA;
        d.text = "trailing data after the end record";
        break;
      case 24:
        d.name = "text after the end"; memcpy(c.data + c.size, "more text", 9); c.size += 9;
        d.status = ZORV_ZRV_TRAILING_DATA; d.text = "trailing data after the end record";
        break;
      case 25:
        /* Ten octets of a real header count as the beginning of another container, so the input is
           truncated; the two rows above, which do not begin one, are trailing data. */
        d.name = "a second header cut short"; memcpy(c.data + c.size, good.data, 10); c.size += 10;
        d.status = ZORV_ZRV_TRUNCATED; d.text = "truncated after frame 3";
        break;
      case 26: {
        /* A short frame, then a full one. */
        static unsigned char frame[ROOM];
        /* Put together frame by frame: 500 octets as frame 1, then 1024 as frame 2. No end record
           is needed, because the fault is reported first. */
        size_t n1 = 0, n2 = 0;
        CHECK(zorv_zrv_write_header(&h, c.data) == ZORV_ZRV_OK, "header");
        CHECK(zorv_zrv_encode_frame(&h, 1, content, 500, frame, sizeof frame, &n1, NULL, NULL) == ZORV_ZRV_OK, "frame");
        memcpy(c.data + ZORV_ZRV_HEADER_SIZE, frame, n1);
        CHECK(zorv_zrv_encode_frame(&h, 2, content, FRAME, frame, sizeof frame, &n2, NULL, NULL) == ZORV_ZRV_OK, "frame");
        memcpy(c.data + ZORV_ZRV_HEADER_SIZE + n1, frame, n2);
        c.size = ZORV_ZRV_HEADER_SIZE + n1 + n2;
        d.name = "short frame not the last";
        d.status = ZORV_ZRV_SHORT_FRAME_NOT_LAST;
        d.text = "frame 1 holds fewer octets than the frame size but is not the last";
        break;
      }
      default: return;
    }
    check_damage(&d, &c);
  }
}

/* Two containers one after the other read as one content, frames numbered
 * through both. */
static void test_appended(void) {
  static octets c;
  static outcome o;
  static unsigned char back[2 * CONTENT];
  const zorv_zrv_options opt = small_frame_options();
  size_t first = 0, second = 0, written = 0;
  REQUIRE(zorv_zrv_compress(content, CONTENT, c.data, ROOM, &opt, &first) == ZORV_ZRV_OK, "first");
  /* Written right behind the first container, with NULL for the options to take the defaults; its
     100 octets make a single frame. */
  REQUIRE(zorv_zrv_compress(content, 100, c.data + first, ROOM - first, NULL, &second) == ZORV_ZRV_OK, "second");
  c.size = first + second;
  CHECK(zorv_zrv_decompress(c.data, c.size, back, sizeof back, &written) == ZORV_ZRV_OK &&
            written == CONTENT + 100 && memcmp(back, content, CONTENT) == 0 &&
            memcmp(back + CONTENT, content, 100) == 0,
        "appended containers decode to both contents");
  c.data[c.size - 40] ^= 1; /* the second container's only frame record or stream */
  read_in_pieces(c.data, c.size, UNEVEN, sizeof UNEVEN / sizeof UNEVEN[0], &o);
  /* Three frames come from the first container, so the damaged one is number 4. The count is 3 if
     its record is refused and 4 if its stream fails to decode. */
  CHECK(o.status != ZORV_ZRV_OK && o.frames >= 3 && strstr(o.text, "frame 4") != NULL,
        "frames are numbered through the whole file");
}

static void test_writing_refusals(void) {
  static unsigned char out[ROOM];
  size_t written = 7;
  zorv_zrv_options opt = small_frame_options();
  const zorv_zrv_header h = small_frames();
  zorv_zrv_header bad = h;
  /* Room for eight rows, of which seven are used. Each row sets name, got and want in that order,
     and n moves on with want. */
  struct {
    const char* name;
    zorv_zrv_status got, want;
  } rows[8];
  int i, n = 0;
  bad.frame_size = ZORV_ZRV_MIN_FRAME_SIZE - 1;
  rows[n].name = "frame size below the least";
  rows[n].got = zorv_zrv_write_header(&bad, out);
  rows[n++].want = ZORV_ZRV_BAD_PARAMS;
  opt.params.dict_size = 100;
  rows[n].name = "parameters out of range";
  rows[n].got = zorv_zrv_compress(content, CONTENT, out, ROOM, &opt, &written);
  rows[n++].want = ZORV_ZRV_BAD_PARAMS;
  /* Puts the valid parameters back; otherwise the next calls would be refused for the dictionary
     size and not for the reason under test. */
  opt = small_frame_options();
  rows[n].name = "too little room";
  rows[n].got = zorv_zrv_compress(content, CONTENT, out, 100, &opt, &written);
  rows[n++].want = ZORV_ZRV_DST_TOO_SMALL;
  rows[n].name = "null input with a length";
  rows[n].got = zorv_zrv_compress(NULL, 10, out, ROOM, &opt, &written);
  rows[n++].want = ZORV_ZRV_BAD_ARGUMENT;
  rows[n].name = "a frame above the frame size";
  rows[n].got = zorv_zrv_encode_frame(&h, 1, content, FRAME + 1, out, ROOM, &written, NULL, NULL);
  rows[n++].want = ZORV_ZRV_BAD_ARGUMENT;
  rows[n].name = "a frame into less than its bound";
  /* One octet below the bound must already be refused, whatever this frame would really need. */
  rows[n].got = zorv_zrv_encode_frame(&h, 1, content, FRAME, out, zorv_zrv_frame_bound(FRAME) - 1, &written, NULL, NULL);
  rows[n++].want = ZORV_ZRV_DST_TOO_SMALL;
  rows[n].name = "a reader without its result";
  rows[n].got = zorv_zrv_reader_next(NULL, content, 1, &written, NULL);
  rows[n++].want = ZORV_ZRV_BAD_ARGUMENT;
  for (i = 0; i < n; ++i) {
    if (rows[i].got != rows[i].want) {
      printf("FAIL %s: status %d (%s), want %d\n", rows[i].name, (int)rows[i].got,
             zorv_zrv_status_text(rows[i].got), (int)rows[i].want);
      ++failures;
    }
  }
  /* An empty input is a container of no frames. */
  CHECK(zorv_zrv_compress(content, 0, out, zorv_zrv_compress_bound(0), NULL, &written) == ZORV_ZRV_OK &&
            written == ZORV_ZRV_HEADER_SIZE + ZORV_ZRV_END_RECORD_SIZE,
        "an empty input");
  CHECK(strcmp(zorv_zrv_status_text(ZORV_ZRV_NO_MEMORY), "out of memory") == 0 &&
            strcmp(zorv_zrv_status_text(ZORV_ZRV_BAD_PARAMS), zorv_zrv_status_text(ZORV_ZRV_NO_MEMORY)) != 0,
        "bad parameters are not told as out of memory");
}

/* Too little room for a frame is the caller's to mend: the same frame then
 * decodes, and the container ends as it should. */
static void test_reader_room(void) {
  static octets c;
  static unsigned char back[CONTENT];
  const zorv_zrv_options opt = small_frame_options();
  zorv_zrv_reader* r = zorv_zrv_reader_create();
  zorv_zrv_item item;
  size_t at = 0, taken = 0, got = 0, written = 0;
  zorv_zrv_status s;
  REQUIRE(r && zorv_zrv_compress(content, CONTENT, c.data, ROOM, &opt, &c.size) == ZORV_ZRV_OK, "setup");
  for (;;) {
    /* Offers all that is left each time; the reader stops after each item, and taken says how far
       it came. */
    s = zorv_zrv_reader_next(r, c.data + at, c.size - at, &taken, &item);
    at += taken;
    if (s != ZORV_ZRV_OK) break;
    if (item.kind != ZORV_ZRV_ITEM_FRAME) continue;
    /* A failed decode must leave the frame in place, so the call below can repeat it with one more
       octet of room before the reader moves on. */
    CHECK(zorv_zrv_reader_decode(r, back + written, item.frame.original_length - 1, &got) ==
              ZORV_ZRV_DST_TOO_SMALL, "one octet too little room");
    CHECK(zorv_zrv_reader_decode(r, back + written, item.frame.original_length, &got) == ZORV_ZRV_OK,
          "the same frame with its room");
    written += got;
  }
  /* After the end record the reader still asks for input, since another container could follow;
     reader_end then confirms that the input may stop here. */
  CHECK(s == ZORV_ZRV_NEED_INPUT && zorv_zrv_reader_end(r) == ZORV_ZRV_OK && written == CONTENT &&
            memcmp(back, content, CONTENT) == 0,
        "the content, its checksum checked");
  zorv_zrv_reader_free(r);
}

int main(void) {
  size_t i;
  uint32_t x = 12345;
  /* Text with repeats and some noise: every frame compresses and differs. */
  for (i = 0; i < CONTENT; ++i) {
    /* A fixed seed gives the same noise on every run, so a failure can be repeated. */
    x = x * 1103515245u + 12345u;
    /* Of every 97 octets the first 80 come from the 25-octet phrase and the other 17 are noise.
       Because 97 is not a multiple of 25, the phrase resumes at another letter each time: octet 97
       takes index 22, the 'y' of "today". */
    content[i] = i % 97 < 80 ? (unsigned char)"the link is quiet today; "[i % 25] : (unsigned char)(x >> 16);
  }
  test_round_trip();
  test_reduced_characters();
  test_damage_table();
  test_appended();
  test_reader_room();
  test_writing_refusals();
  if (failures) {
    printf("%d failures\n", failures);
    return 1;
  }
  printf("PASS\n");
  return 0;
}
