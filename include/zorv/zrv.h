/* zorv: the .zrv container as a library. The C interface.
 *
 * A .zrv file is the stream of zorv.h cut into frames, each a whole stream
 * of its own with its lengths and an XXH3-64 checksum, between a header that
 * carries the parameters and an end record for the whole content; several
 * containers may follow one another in one file. docs/container.md gives
 * the layout octet by octet. What this library writes is what the `zorv`
 * program writes for the same parameters and frame size, to the octet.
 *
 * Three levels, each usable alone:
 *  - records: write and parse the header, a frame record and the end record;
 *  - frames: code one frame (its record and stream) from its octets, and
 *    decode one back with every check; each call is independent of the
 *    others, so frames may be coded on as many threads as there are;
 *  - whole containers: zorv_zrv_compress and zorv_zrv_decompress in one
 *    call, and a streaming reader, fed octets as they come, that hands out
 *    frames and decodes them.
 *
 *   zorv_zrv_options o = zorv_zrv_default_options();
 *   size_t cap = zorv_zrv_compress_bound(n), written;
 *   zorv_zrv_status s = zorv_zrv_compress(src, n, dst, cap, &o, &written);
 *
 * Nothing here throws, prints or exits: every call returns a zorv_zrv_status
 * (zorv_zrv_status_text gives its text, zorv_zrv_reader_error_text the
 * reader's full message). Unlike the codec's objects, memory here comes from
 * the heap: codec objects and scratch for the length of a call, and the
 * reader and checksum objects until they are freed. C99 or later; the
 * library is C++ inside and needs the codec library (zorv.h) beside it. Not
 * part of a ZORV_FREESTANDING build.
 */
#ifndef ZORV_ZRV_H
#define ZORV_ZRV_H

#include <stddef.h>
#include <stdint.h>

#include "zorv/zorv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The container format this library writes and the newest it reads. */
#define ZORV_ZRV_FORMAT_VERSION 1

/* Sizes of the records, in octets. */
#define ZORV_ZRV_HEADER_SIZE 20
#define ZORV_ZRV_FRAME_RECORD_SIZE 20
#define ZORV_ZRV_END_RECORD_SIZE 32

/* The frame size: original octets per frame; every frame of a container but
 * the last holds exactly this many. zorv writes 512 KiB frames, and 256 KiB
 * ones for an input of known size under 8 MiB, so that it still makes 16
 * frames for the cores; zorv_zrv_default_frame_size gives that choice. */
#define ZORV_ZRV_MIN_FRAME_SIZE 1024u
#define ZORV_ZRV_MAX_FRAME_SIZE (64u * 1024u * 1024u)
#define ZORV_ZRV_DEFAULT_FRAME_SIZE (512u * 1024u)
#define ZORV_ZRV_SMALL_FRAME_SIZE (256u * 1024u)
#define ZORV_ZRV_SMALL_INPUT (8u * 1024u * 1024u)

/* What a call did. The values are fixed: they may be stored and sent. Values
 * from 10 on say what is wrong with a container read. */
typedef enum zorv_zrv_status {
  ZORV_ZRV_OK = 0,
  ZORV_ZRV_NEED_INPUT = 1,     /* reader: every octet given was taken; give more, or end */
  ZORV_ZRV_BAD_ARGUMENT = 2,   /* a null pointer with a nonzero length, a null object or
                                  result pointer, a call out of turn */
  ZORV_ZRV_BAD_PARAMS = 3,     /* writing: parameters or frame size out of range */
  ZORV_ZRV_NO_MEMORY = 4,      /* memory from the heap could not be had */
  ZORV_ZRV_DST_TOO_SMALL = 5,  /* the output room cannot hold what is to be written */
  ZORV_ZRV_SELF_CHECK_FAILED = 6, /* writing: a frame just coded does not decode back to its
                                     input, a fault of the codec on this host; nothing to write */
  ZORV_ZRV_NOT_ZRV = 10,               /* no magic: empty, text or another format */
  ZORV_ZRV_TRUNCATED_HEADER = 11,      /* the input ends in the first header */
  ZORV_ZRV_NEWER_VERSION = 12,         /* a format version above ZORV_ZRV_FORMAT_VERSION */
  ZORV_ZRV_DAMAGED_HEADER = 13,        /* the header's check fails */
  ZORV_ZRV_INVALID_HEADER = 14,        /* parameters, frame size or reserved octet out of range */
  ZORV_ZRV_TRUNCATED = 15,             /* the input ends in a frame or before an end record */
  ZORV_ZRV_DAMAGED_FRAME_RECORD = 16,  /* a frame record's check fails (damaged or out of place) */
  ZORV_ZRV_INVALID_LENGTHS = 17,       /* lengths no encoder writes */
  ZORV_ZRV_SHORT_FRAME_NOT_LAST = 18,  /* a frame below the frame size followed by another */
  ZORV_ZRV_MALFORMED_STREAM = 19,      /* a frame's stream cannot come from an encoder */
  ZORV_ZRV_STREAM_TOO_LONG = 20,       /* a stream decodes to more octets than its record states */
  ZORV_ZRV_STREAM_TOO_SHORT = 21,      /* ... or to fewer */
  ZORV_ZRV_CHECKSUM_MISMATCH = 22,     /* a frame's octets differ from its checksum */
  ZORV_ZRV_DAMAGED_END_RECORD = 23,    /* the end record's check fails */
  ZORV_ZRV_END_FRAMES_MISMATCH = 24,   /* the end record counts other frames than there are */
  ZORV_ZRV_END_LENGTH_MISMATCH = 25,   /* ... or states another length than the frames hold */
  ZORV_ZRV_CONTENT_CHECKSUM_MISMATCH = 26, /* ... or the whole content differs from its checksum */
  ZORV_ZRV_TRAILING_DATA = 27          /* after an end record, neither the end nor a container */
} zorv_zrv_status;

/* A short English text for a status, such as "checksum mismatch"; never NULL. */
ZORV_API const char* zorv_zrv_status_text(zorv_zrv_status s);

/* ------------------------------------------------------------------------ */
/* Records. All numbers in them are little-endian; each record ends with a
 * check of its own fields. */

/* What a reader needs to decode the frames. */
typedef struct zorv_zrv_header {
  zorv_params params;
  uint32_t frame_size;  /* ZORV_ZRV_MIN_FRAME_SIZE to ZORV_ZRV_MAX_FRAME_SIZE */
  uint8_t version;      /* parsed: the format version read; written: always ZORV_ZRV_FORMAT_VERSION */
  uint8_t reserved;     /* parsed: the reserved octet (0 in a valid header); written: always 0 */
} zorv_zrv_header;

typedef struct zorv_zrv_frame {
  uint32_t original_length;    /* 1 to the frame size */
  uint32_t compressed_length;  /* octets of stream after the record */
  uint64_t checksum;           /* XXH3-64 of the original octets, as decoding gives them back */
} zorv_zrv_frame;

typedef struct zorv_zrv_end {
  uint64_t frames;    /* frames of the container */
  uint64_t length;    /* original octets of the whole content */
  uint64_t checksum;  /* XXH3-64 of the whole content */
} zorv_zrv_end;

/* The header zorv writes by default: zorv_default_params() (dict_size 2048,
 * max_string_len 32, char_bits 8) and ZORV_ZRV_DEFAULT_FRAME_SIZE. */
ZORV_API zorv_zrv_header zorv_zrv_default_header(void);

/* The frame size zorv writes for an input of `size` octets; 0 stands for an
 * unknown size (a pipe), as does an empty input. */
ZORV_API uint32_t zorv_zrv_default_frame_size(uint64_t size);

/* Writes the 20 octets of a header. ZORV_ZRV_BAD_PARAMS when the parameters
 * or the frame size are out of range. */
ZORV_API zorv_zrv_status zorv_zrv_write_header(const zorv_zrv_header* h,
                                               uint8_t out[ZORV_ZRV_HEADER_SIZE]);

/* Parses the start of a container from in[0, n): ZORV_ZRV_NOT_ZRV when the
 * first 4 octets are not the magic (or fewer than 4 are given),
 * ZORV_ZRV_TRUNCATED_HEADER when fewer than 20 are, then the version, the
 * check and the ranges, in that order. *h is filled as far as the octets
 * were read, so that a message can show what was found. */
ZORV_API zorv_zrv_status zorv_zrv_parse_header(const void* in, size_t n, zorv_zrv_header* h);

/* Writes a frame's 20-octet record. member_frame is the frame's place in
 * its container, from 1: the record's check is seeded with it, so a frame
 * moved, repeated or left out fails where it happens. */
ZORV_API void zorv_zrv_write_frame_record(const zorv_zrv_frame* f, uint64_t member_frame,
                                          uint8_t out[ZORV_ZRV_FRAME_RECORD_SIZE]);

/* Parses a frame record: ZORV_ZRV_DAMAGED_FRAME_RECORD when its check fails
 * for this place, ZORV_ZRV_INVALID_LENGTHS for lengths no encoder writes (an
 * original length of 0 or above the frame size, a compressed length of 0 or
 * above the encoder's bound, an original length above the decoder's bound
 * of the compressed one). Both are found before anything is read or
 * allocated for the frame. *f holds the fields read after the check passed. */
ZORV_API zorv_zrv_status zorv_zrv_parse_frame_record(const uint8_t in[ZORV_ZRV_FRAME_RECORD_SIZE],
                                                     const zorv_zrv_header* h,
                                                     uint64_t member_frame, zorv_zrv_frame* f);

/* A frame record and an end record both start with four octets: 1 when
 * these are the end record's tag (FF FF FF FF), 0 when they are a frame's. */
ZORV_API int zorv_zrv_is_end_record(const uint8_t in[4]);

ZORV_API void zorv_zrv_write_end_record(const zorv_zrv_end* e, uint8_t out[ZORV_ZRV_END_RECORD_SIZE]);
/* ZORV_ZRV_DAMAGED_END_RECORD when its check fails. The reader, not this
 * call, compares it with the frames. */
ZORV_API zorv_zrv_status zorv_zrv_parse_end_record(const uint8_t in[ZORV_ZRV_END_RECORD_SIZE],
                                                   zorv_zrv_end* e);

/* ------------------------------------------------------------------------ */
/* Checksums: XXH3-64 of one piece, or of a whole content as it passes. */

ZORV_API uint64_t zorv_zrv_checksum_of(const void* in, size_t n);

typedef struct zorv_zrv_checksum zorv_zrv_checksum;
/* From the heap; NULL when it cannot be had. Starts empty. */
ZORV_API zorv_zrv_checksum* zorv_zrv_checksum_create(void);
ZORV_API void zorv_zrv_checksum_free(zorv_zrv_checksum* c);
ZORV_API void zorv_zrv_checksum_reset(zorv_zrv_checksum* c);
ZORV_API void zorv_zrv_checksum_add(zorv_zrv_checksum* c, const void* in, size_t n);
ZORV_API uint64_t zorv_zrv_checksum_value(const zorv_zrv_checksum* c);

/* ------------------------------------------------------------------------ */
/* Frames. Each call makes its own codec object from the heap and frees it
 * before it returns, so frames may be coded on any number of threads. */

/* Room that always suffices for one frame of n octets: its record and its
 * stream. */
ZORV_API size_t zorv_zrv_frame_bound(size_t n);

/* Codes in[0, n) as one frame of a container with header h: writes its
 * record and stream to out and their length to *written (*frame, when not
 * NULL, gets the record's fields). n is 1 to h->frame_size. Below 8 bits per
 * character the codec reduces each octet to its low char_bits bits, and the
 * checksum is of the octets as they decode back: the frame's stream is
 * decoded to get them, and each must be its input octet's low bits
 * (ZORV_ZRV_SELF_CHECK_FAILED otherwise). `reduced`, when not NULL,
 * receives those n octets (it may be `in` itself, to reduce in place), for
 * a checksum of the whole content; with 8-bit characters they are the
 * input's. ZORV_ZRV_DST_TOO_SMALL when cap is below zorv_zrv_frame_bound(n). */
ZORV_API zorv_zrv_status zorv_zrv_encode_frame(const zorv_zrv_header* h, uint64_t member_frame,
                                               const void* in, size_t n, void* out, size_t cap,
                                               size_t* written, zorv_zrv_frame* frame,
                                               void* reduced);

/* Decodes the stream of a frame whose record is f (parsed against h) into
 * out[0, cap), cap at least f->original_length, and checks it: *written gets
 * the octets decoded (the count that was found, for ZORV_ZRV_STREAM_TOO_SHORT)
 * and *error_value, when not NULL, the codec's error value for
 * ZORV_ZRV_MALFORMED_STREAM (see zorv_decoder_error_value). Statuses:
 * ZORV_ZRV_OK, ZORV_ZRV_MALFORMED_STREAM, ZORV_ZRV_STREAM_TOO_LONG,
 * ZORV_ZRV_STREAM_TOO_SHORT, ZORV_ZRV_CHECKSUM_MISMATCH, and
 * ZORV_ZRV_DST_TOO_SMALL, ZORV_ZRV_NO_MEMORY, ZORV_ZRV_BAD_ARGUMENT. After a
 * fault out holds what was decoded, unchecked. */
ZORV_API zorv_zrv_status zorv_zrv_decode_frame(const zorv_zrv_header* h, const zorv_zrv_frame* f,
                                               const void* stream, void* out, size_t cap,
                                               size_t* written, uint16_t* error_value);

/* The same into memory from the heap, taken as the stream fills it: the
 * first MiB at once, the rest once the stream has filled that, so a length
 * a damaged or crafted record states costs nothing until its stream
 * delivers it. On ZORV_ZRV_OK *out is the decoded frame, to be freed with
 * zorv_zrv_free; on a fault *out is NULL. */
ZORV_API zorv_zrv_status zorv_zrv_decode_frame_alloc(const zorv_zrv_header* h,
                                                     const zorv_zrv_frame* f, const void* stream,
                                                     uint8_t** out, size_t* written,
                                                     uint16_t* error_value);
ZORV_API void zorv_zrv_free(void* p);

/* ------------------------------------------------------------------------ */
/* Whole containers in one call. */

typedef struct zorv_zrv_options {
  zorv_params params;   /* zorv_default_params() */
  uint32_t frame_size;  /* 0: zorv's choice for the input's size (zorv_zrv_default_frame_size) */
  uint32_t threads;     /* threads that code frames; 0 or 1: the calling thread alone */
} zorv_zrv_options;

ZORV_API zorv_zrv_options zorv_zrv_default_options(void);

/* Room that always suffices for zorv_zrv_compress of n octets, whatever the
 * options; 0 when that does not fit in a size_t. */
ZORV_API size_t zorv_zrv_compress_bound(size_t n);

/* Writes in[0, n) as one container into out[0, cap) and its length to
 * *written: the octets `zorv` writes for the same input with the same
 * parameters and frame size (zorv --dict-size, --max-string, --char-bits,
 * --zorv4, --frame-size, or their defaults), whatever
 * the number of threads. With threads above 1 the frames are coded on that
 * many threads when cap is at least zorv_zrv_compress_bound(n), and on the
 * calling thread otherwise. options may be NULL for the defaults. */
ZORV_API zorv_zrv_status zorv_zrv_compress(const void* in, size_t n, void* out, size_t cap,
                                           const zorv_zrv_options* options, size_t* written);

/* The original length of the content of in[0, n) (every container of it),
 * from its records alone: every record's check and the structure are
 * checked, no stream is decoded. */
ZORV_API zorv_zrv_status zorv_zrv_decompressed_size(const void* in, size_t n, uint64_t* size);

/* Decodes every container of in[0, n) into out[0, cap) and writes the
 * length to *written, checking every record, every frame's checksum and
 * each container's whole-content checksum. After a fault out holds the
 * frames before it that passed (*written of them). */
ZORV_API zorv_zrv_status zorv_zrv_decompress(const void* in, size_t n, void* out, size_t cap,
                                             size_t* written);

/* ------------------------------------------------------------------------ */
/* The streaming reader: fed the octets of a file in pieces of any size, as
 * they arrive, it checks the structure as it goes and hands out items, one
 * a call: each frame (its record and stream) and each container's end
 * record. It keeps no more of the input than the item being read. */

typedef struct zorv_zrv_reader zorv_zrv_reader;

typedef enum zorv_zrv_item_kind {
  ZORV_ZRV_ITEM_FRAME = 0,  /* a frame: header, frame, stream */
  ZORV_ZRV_ITEM_END = 1     /* a container's end record, which agrees with its frames */
} zorv_zrv_item_kind;

typedef struct zorv_zrv_item {
  zorv_zrv_item_kind kind;
  zorv_zrv_header header;  /* of the container the item belongs to */
  zorv_zrv_frame frame;    /* ZORV_ZRV_ITEM_FRAME */
  const uint8_t* stream;   /* ZORV_ZRV_ITEM_FRAME: frame.compressed_length octets, in the
                              reader or in the caller's input; valid until the next call
                              and while that input stays in place */
  zorv_zrv_end end;        /* ZORV_ZRV_ITEM_END */
  uint64_t frame_number;   /* frames so far through the whole input, from 1 */
  uint64_t members;        /* containers begun, from 1 */
  uint64_t offset;         /* input octets up to the end of the item */
} zorv_zrv_item;

/* From the heap; NULL when it cannot be had. */
ZORV_API zorv_zrv_reader* zorv_zrv_reader_create(void);
ZORV_API void zorv_zrv_reader_free(zorv_zrv_reader* r);

/* Takes octets of in[0, n) and *taken says how many. ZORV_ZRV_OK: *item
 * describes the next item; call again with the input from *taken on (n may
 * then be 0: the next item may be whole already). ZORV_ZRV_NEED_INPUT: all
 * was taken and no item is complete. ZORV_ZRV_BAD_ARGUMENT: nothing was
 * done. Any other status is a fault of the container, found as early as the
 * octets show it, or ZORV_ZRV_NO_MEMORY; it stays, and every later call
 * returns it again. */
ZORV_API zorv_zrv_status zorv_zrv_reader_next(zorv_zrv_reader* r, const void* in, size_t n,
                                              size_t* taken, zorv_zrv_item* item);

/* The input has ended. ZORV_ZRV_OK when it ended right after an end record;
 * otherwise the fault: ZORV_ZRV_NOT_ZRV, ZORV_ZRV_TRUNCATED_HEADER,
 * ZORV_ZRV_TRUNCATED, ZORV_ZRV_TRAILING_DATA (or the fault found before). */
ZORV_API zorv_zrv_status zorv_zrv_reader_end(zorv_zrv_reader* r);

/* Decodes the frame the last item gave, as zorv_zrv_decode_frame does, and
 * adds it to the checksum of its container's content: when every frame of a
 * container was decoded by this call, the reader checks the end record's
 * checksum too (ZORV_ZRV_CONTENT_CHECKSUM_MISMATCH from reader_next). A
 * fault of the frame is the reader's from then on; ZORV_ZRV_DST_TOO_SMALL,
 * ZORV_ZRV_NO_MEMORY and ZORV_ZRV_BAD_ARGUMENT leave the frame to be
 * decoded again. */
ZORV_API zorv_zrv_status zorv_zrv_reader_decode(zorv_zrv_reader* r, void* out, size_t cap,
                                                size_t* written);

/* The text zorv gives for a fault of zorv_zrv_decode_frame on the frame
 * numbered frame_number ("checksum mismatch in frame 4", "malformed stream
 * in frame 2 (invalid codeword 700)"), with the arguments that call had and
 * gave; written to out[0, cap) as snprintf does. Returns the text's length. */
ZORV_API size_t zorv_zrv_frame_fault_text(zorv_zrv_status s, uint64_t frame_number,
                                          const zorv_zrv_frame* f, size_t written,
                                          uint16_t error_value, char* out, size_t cap);

/* The fault in full, naming the frame where there is one, as zorv reports
 * it ("truncated after frame 3", "damaged header of frame 2 (or a frame out
 * of place)"); "" while there is none. Valid until the next call. */
ZORV_API const char* zorv_zrv_reader_error_text(const zorv_zrv_reader* r);

#ifdef __cplusplus
}
#endif

#endif /* ZORV_ZRV_H */
