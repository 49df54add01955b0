// The C interface: each object is its coder's record and dictionary in one
// block, made in caller memory or on the heap; every call forwards to the
// coder's own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "codec/objects.h"
#include "zorv/zorv.h"

using namespace zorv;

static_assert(alignof(zorv_encoder) <= ZORV_ALIGNMENT && alignof(zorv_decoder) <= ZORV_ALIGNMENT,
              "caller memory aligned to ZORV_ALIGNMENT must hold the records");
static_assert(static_cast<int>(status::bad_argument) == ZORV_BAD_ARGUMENT, "statuses out of step");

namespace {

template <typename Object>
size_t object_size(const zorv_params* p) {
  if (!zorv_params_valid(p)) return 0;
  return dict_offset<Object>() + dict_memory_size(derive_params(params_from_c(*p)));
}

// Makes the object in [mem, mem + size), or gives null.
template <typename Object, typename Start>
Object* place(void* mem, size_t size, const zorv_params* p, Start start) {
  const size_t need = object_size<Object>(p);
  if (!mem || need == 0 || size < need || reinterpret_cast<uintptr_t>(mem) % ZORV_ALIGNMENT != 0) {
    return nullptr;
  }
  Object* o = new (mem) Object;
  start(o->s, params_from_c(*p), static_cast<std::byte*>(mem) + dict_offset<Object>());
  return o;
}

zorv_result to_c(const result& r) { return {r.consumed, r.produced, static_cast<zorv_status>(r.state)}; }

zorv_result bad_argument() { return {0, 0, ZORV_BAD_ARGUMENT}; }

// A pointer and a length that name no memory: a null pointer with octets.
bool bad_span(const void* data, size_t size) { return !data && size != 0; }

std::span<const uint8_t> in_span(const void* in, size_t size) {
  return {static_cast<const uint8_t*>(in), size};
}

std::span<uint8_t> out_span(void* out, size_t size) { return {static_cast<uint8_t*>(out), size}; }

// Batches: the jobs one after the other, each idle stream switched to the
// line form of its index first. Two ways of overlapping the jobs' misses
// measured as no gain here: fetching each job's whole state a few jobs
// ahead of its turn (0.79-0.99x from 1 to 10,000 links), and running 16
// jobs a character each in turn with a prefetch of each one's next line
// (0.88-1.05x at 1,000 and 10,000 links).
template <typename Job>
void run_batch(Job* jobs, size_t count, zorv_result (*run)(Job&)) {
  for (size_t i = 0; i < count; ++i) jobs[i].result = run(jobs[i]);
}

zorv_result encoder_job(zorv_encoder_job& j) {
  if (j.encoder) dict_use_line_index_when_idle(j.encoder->s.dict);
  zorv_result r = zorv_encoder_push(j.encoder, j.in, j.in_size, j.out, j.out_size);
  if (j.flush && r.status == ZORV_OK) {
    const zorv_result f = zorv_encoder_flush(j.encoder, static_cast<uint8_t*>(j.out) + r.written,
                                             j.out_size - r.written);
    r.written += f.written;
    r.status = f.status;
  }
  return r;
}

zorv_result decoder_job(zorv_decoder_job& j) {
  if (j.decoder) dict_use_line_index_when_idle(j.decoder->s.dict);
  return zorv_decoder_push(j.decoder, j.in, j.in_size, j.out, j.out_size);
}

}  // namespace

extern "C" {

unsigned zorv_version_number(void) { return ZORV_VERSION_NUMBER; }
const char* zorv_version_string(void) { return ZORV_VERSION_STRING; }

const char* zorv_status_text(zorv_status s) {
  // A C caller may pass any int; in C++ an enum value outside the range of
  // its enumerators may not even be read as the enum, so it is read as an
  // integer of the same width.
  std::underlying_type_t<zorv_status> value;
  static_assert(sizeof value == sizeof s);
  std::memcpy(&value, &s, sizeof value);
  switch (value) {
    case ZORV_OK: return "ok";
    case ZORV_MORE_OUTPUT: return "more output room needed";
    case ZORV_FINISHED: return "stream finished";
    case ZORV_MALFORMED: return "malformed stream";
    case ZORV_BAD_PARAMS: return "parameters out of range";
    case ZORV_NO_MEMORY: return "out of memory";
    case ZORV_NO_STREAM: return "no stream (object moved from)";
    case ZORV_BAD_ARGUMENT: return "null object or pointer";
  }
  return "unknown status";
}

zorv_params zorv_default_params(void) { return to_c(params{}); }

size_t zorv_encoder_bound(size_t n) { return ZORV_ENCODER_BOUND(n); }

size_t zorv_decoder_bound(size_t n, const zorv_params* p) {
  return zorv_params_valid(p) ? ZORV_DECODER_BOUND(n, p->char_bits, p->max_string_len) : 0;
}

size_t zorv_encoder_size(const zorv_params* p) { return object_size<zorv_encoder>(p); }
size_t zorv_decoder_size(const zorv_params* p) { return object_size<zorv_decoder>(p); }

zorv_encoder* zorv_encoder_init(void* mem, size_t size, const zorv_params* p) {
  return place<zorv_encoder>(mem, size, p, encoder_start);
}

zorv_decoder* zorv_decoder_init(void* mem, size_t size, const zorv_params* p) {
  return place<zorv_decoder>(mem, size, p, decoder_start);
}

#ifndef ZORV_FREESTANDING
// The records are trivially destructible and the dictionary lives in the
// same block: freeing the block is all there is to it.
zorv_encoder* zorv_encoder_create(const zorv_params* p) {
  const size_t size = zorv_encoder_size(p);
  if (size == 0) return nullptr;
  void* mem = std::malloc(size);
  zorv_encoder* e = zorv_encoder_init(mem, size, p);
  if (!e) std::free(mem);
  return e;
}

void zorv_encoder_free(zorv_encoder* e) { std::free(e); }

zorv_decoder* zorv_decoder_create(const zorv_params* p) {
  const size_t size = zorv_decoder_size(p);
  if (size == 0) return nullptr;
  void* mem = std::malloc(size);
  zorv_decoder* d = zorv_decoder_init(mem, size, p);
  if (!d) std::free(mem);
  return d;
}

void zorv_decoder_free(zorv_decoder* d) { std::free(d); }
#endif

zorv_status zorv_encoder_state(const zorv_encoder* e) {
  return e ? static_cast<zorv_status>(e->s.state) : ZORV_BAD_ARGUMENT;
}

zorv_result zorv_encoder_push(zorv_encoder* e, const void* in, size_t in_size, void* out, size_t out_size) {
  if (!e || bad_span(in, in_size) || bad_span(out, out_size)) return bad_argument();
  return to_c(encoder_push(e->s, in_span(in, in_size), out_span(out, out_size)));
}

zorv_result zorv_encoder_flush(zorv_encoder* e, void* out, size_t out_size) {
  if (!e || bad_span(out, out_size)) return bad_argument();
  return to_c(encoder_flush(e->s, out_span(out, out_size)));
}

zorv_result zorv_encoder_finish(zorv_encoder* e, void* out, size_t out_size) {
  if (!e || bad_span(out, out_size)) return bad_argument();
  return to_c(encoder_finish(e->s, out_span(out, out_size)));
}

uint64_t zorv_encoder_octets_in(const zorv_encoder* e) { return e ? static_cast<uint64_t>(e->s.octets_in) : 0; }
uint64_t zorv_encoder_octets_out(const zorv_encoder* e) { return e ? static_cast<uint64_t>(e->s.octets_out) : 0; }

zorv_status zorv_decoder_state(const zorv_decoder* d) {
  return d ? static_cast<zorv_status>(d->s.state) : ZORV_BAD_ARGUMENT;
}

zorv_result zorv_decoder_push(zorv_decoder* d, const void* in, size_t in_size, void* out, size_t out_size) {
  if (!d || bad_span(in, in_size) || bad_span(out, out_size)) return bad_argument();
  return to_c(decoder_push(d->s, in_span(in, in_size), out_span(out, out_size)));
}

zorv_result zorv_decoder_finish(zorv_decoder* d, void* out, size_t out_size) {
  if (!d || bad_span(out, out_size)) return bad_argument();
  return to_c(decoder_finish(d->s, out_span(out, out_size)));
}

uint16_t zorv_decoder_error_value(const zorv_decoder* d) {
  return d && d->s.state == status::malformed ? d->s.error_value : 0;
}

uint64_t zorv_decoder_octets_in(const zorv_decoder* d) { return d ? static_cast<uint64_t>(d->s.octets_in) : 0; }
uint64_t zorv_decoder_octets_out(const zorv_decoder* d) { return d ? static_cast<uint64_t>(d->s.octets_out) : 0; }

zorv_status zorv_encoder_push_batch(zorv_encoder_job* jobs, size_t count) {
  if (!jobs) return count == 0 ? ZORV_OK : ZORV_BAD_ARGUMENT;
  run_batch(jobs, count, encoder_job);
  return ZORV_OK;
}

zorv_status zorv_decoder_push_batch(zorv_decoder_job* jobs, size_t count) {
  if (!jobs) return count == 0 ? ZORV_OK : ZORV_BAD_ARGUMENT;
  run_batch(jobs, count, decoder_job);
  return ZORV_OK;
}

}  // extern "C"
