#include "link/protocol.h"

#include <algorithm>
#include <array>

#include "link/crc.h"

namespace zorv_link {
namespace {

// Unit headers: 1 to MAX_PAYLOAD is a data unit of that many coded octets;
// ACK a confirmation; MARK the first octet of a marked unit.
constexpr uint8_t MAX_PAYLOAD = 0xF7;
// The smallest unit a damaged line brings the sender down to.
constexpr size_t MIN_UNIT = 16;
constexpr uint8_t ACK = 0xF8;
constexpr uint8_t MARK = 0xFF;
// The marked units' first four octets: what a receiver that lost its place
// looks for.
constexpr std::array<uint8_t, 4> MARKER = {MARK, 0x7E, 0x81, 0x3C};

enum class mark_type : uint8_t { hello = 1, restart = 2, nak = 3, end = 4, window = 5 };

constexpr size_t ACK_BODY = 4;
constexpr size_t MARKED_CHECK = 4;  // marked units always carry a CRC-32

// Body sizes of the marked units; 0 for an unknown type.
size_t mark_body_size(uint8_t type) {
  switch (static_cast<mark_type>(type)) {
    case mark_type::hello: return 24;
    case mark_type::restart: return 6;
    case mark_type::nak: return 6;
    case mark_type::end: return 4;
    case mark_type::window: return 4;
  }
  return 0;
}

void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

// The full count whose low 32 bits are `low`, nearest `near`.
uint64_t widen(uint64_t near, uint32_t low) {
  const int32_t delta = static_cast<int32_t>(low - static_cast<uint32_t>(near));
  return near + static_cast<uint64_t>(static_cast<int64_t>(delta));
}

// True when epoch a comes after b.
bool newer(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) > 0; }

size_t check_size(check_kind k) { return static_cast<size_t>(k); }

// The check of a unit, seeded with the octets `place` that are not sent.
void put_check(std::vector<uint8_t>& v, check_kind k, std::span<const uint8_t> place,
               std::span<const uint8_t> unit) {
  if (k == check_kind::crc16) {
    put16(v, crc16_update(crc16_update(CRC16_START, place), unit));
  } else if (k == check_kind::crc32) {
    put32(v, ~crc32_update(crc32_update(CRC32_START, place), unit));
  }
}

bool check_ok(check_kind k, std::span<const uint8_t> place, std::span<const uint8_t> unit,
              const uint8_t* check) {
  std::vector<uint8_t> want;
  put_check(want, k, place, unit);
  return std::equal(want.begin(), want.end(), check);
}

std::array<uint8_t, 4> data_place(uint16_t epoch, uint16_t seq) {
  return {static_cast<uint8_t>(epoch), static_cast<uint8_t>(epoch >> 8), static_cast<uint8_t>(seq),
          static_cast<uint8_t>(seq >> 8)};
}

void put_marked(link_end& e, mark_type type, const std::vector<uint8_t>& body) {
  const size_t start = e.wire.size();
  e.wire.insert(e.wire.end(), MARKER.begin(), MARKER.end());
  e.wire.push_back(static_cast<uint8_t>(type));
  e.wire.insert(e.wire.end(), body.begin(), body.end());
  put_check(e.wire, check_kind::crc32, {}, std::span(e.wire).subspan(start));
}

void put_hello(link_end& e, int64_t now) {
  const hello& h = e.own;
  std::vector<uint8_t> b;
  b.push_back(h.version);
  put16(b, h.config.p.dict_size);
  b.push_back(static_cast<uint8_t>(h.config.p.max_string_len));
  b.push_back(static_cast<uint8_t>(h.config.p.char_bits));
  b.push_back(h.config.p.escape == zorv::escape_rule::mod_256 ? 0 : 1);
  b.push_back(static_cast<uint8_t>(h.config.check));
  put32(b, h.config.prime_check);
  put32(b, h.config.prime_length);
  put32(b, h.session);
  b.push_back(e.peer ? 1 : 0);
  put16(b, h.rows);
  put16(b, h.cols);
  put_marked(e, mark_type::hello, b);
  e.hello_at = now;
}

hello read_hello(const uint8_t* b) {
  hello h;
  h.version = b[0];
  h.config.p.dict_size = get16(b + 1);
  h.config.p.max_string_len = b[3];
  h.config.p.char_bits = b[4];
  h.config.p.escape = b[5] == 0 ? zorv::escape_rule::mod_256 : zorv::escape_rule::mod_alphabet;
  h.config.check = static_cast<check_kind>(b[6]);
  h.config.prime_check = get32(b + 7);
  h.config.prime_length = get32(b + 11);
  h.session = get32(b + 15);
  h.seen_peer = b[19] != 0;
  h.rows = get16(b + 20);
  h.cols = get16(b + 22);
  return h;
}

void put_nak(link_end& e, int64_t now) {
  std::vector<uint8_t> b;
  put16(b, e.rx_epoch);
  put32(b, static_cast<uint32_t>(e.delivered));
  put_marked(e, mark_type::nak, b);
  e.nak_at = now;
}

void put_end(link_end& e, int64_t now) {
  std::vector<uint8_t> b;
  put32(b, static_cast<uint32_t>(e.taken));
  put_marked(e, mark_type::end, b);
  e.end_sent = true;
  e.end_at = now;
  if (e.first_end_at < 0) e.first_end_at = now;
}

void put_ack(link_end& e) {
  const size_t start = e.wire.size();
  e.wire.push_back(ACK);
  put32(e.wire, static_cast<uint32_t>(e.delivered));
  put_check(e.wire, e.config.check, {}, std::span(e.wire).subspan(start));
  e.acked = e.delivered;
  e.ack_due_at = -1;
}

void fail(link_end& e, std::string why) {
  if (e.phase == link_phase::failed) return;
  e.phase = link_phase::failed;
  e.error = std::move(why);
}

// Coded octets into units: whole units while there are enough, and with
// `all` the rest too.
void put_units(link_end& e, bool all) {
  if (e.config.check == check_kind::none) {
    e.wire.insert(e.wire.end(), e.tx_stream.begin(), e.tx_stream.end());
    e.tx_stream.clear();
    return;
  }
  size_t at = 0;
  while (e.tx_stream.size() - at >= e.unit_limit || (all && at < e.tx_stream.size())) {
    const size_t n = std::min<size_t>(e.unit_limit, e.tx_stream.size() - at);
    const size_t start = e.wire.size();
    e.wire.push_back(static_cast<uint8_t>(n));
    e.wire.insert(e.wire.end(), e.tx_stream.begin() + static_cast<ptrdiff_t>(at),
                  e.tx_stream.begin() + static_cast<ptrdiff_t>(at + n));
    put_check(e.wire, e.config.check, data_place(e.tx_epoch, e.tx_seq), std::span(e.wire).subspan(start));
    ++e.tx_seq;
    at += n;
  }
  e.tx_stream.erase(e.tx_stream.begin(), e.tx_stream.begin() + static_cast<ptrdiff_t>(at));
}

// Runs an encoder call until it has written everything, into tx_stream
// (or nowhere, with `keep` false).
template <typename Call>
void drain_encoder(link_end& e, bool keep, Call call) {
  for (;;) {
    const zorv::result r = call(std::span(e.scratch));
    if (keep) e.tx_stream.insert(e.tx_stream.end(), e.scratch.begin(), e.scratch.begin() + static_cast<ptrdiff_t>(r.produced));
    if (r.state != zorv::status::more_output) return;
  }
}

constexpr size_t PUSH_BLOCK = 1 << 14;

void encode(link_end& e, std::span<const uint8_t> in, bool keep) {
  while (!in.empty()) {
    std::span<const uint8_t> piece = in.first(std::min(in.size(), PUSH_BLOCK));
    in = in.subspan(piece.size());
    drain_encoder(e, keep, [&](std::span<uint8_t> room) {
      const zorv::result r = e.enc->push(piece, room);
      piece = piece.subspan(r.consumed);
      return r;
    });
  }
}

void flush_encoder(link_end& e) {
  drain_encoder(e, true, [&](std::span<uint8_t> room) { return e.enc->flush(room); });
  put_units(e, true);
  e.tx_unflushed = false;
}

// A new epoch of the sending direction: fresh dictionaries, warmed with the
// prime, and everything not yet confirmed coded again.
void begin_epoch(link_end& e, int64_t now) {
  if (e.tx_started) {
    ++e.tx_epoch;
    ++e.stats.restarts;
    // On a line that damages units, shorter ones get through more often.
    e.unit_limit = std::max(MIN_UNIT, e.unit_limit / 2);
    // Units of the old epoch still waiting would only be thrown away there.
    e.wire.clear();
    e.discard_queued = true;
    // The receiving direction's request or confirmation went with them; it
    // goes first again, or a line kept busy by restarts would starve it.
    if (e.rx == link_end::rx_state::hunting && e.peer) {
      put_nak(e, now);
    } else if (e.rx_started) {
      put_ack(e);
    }
  }
  e.tx_started = true;
  e.tx_seq = 0;
  e.restart_at = now;
  e.tx_progress_at = now;
  e.tx_stream.clear();
  e.enc.emplace(e.config.p);
  encode(e, e.prime, false);
  drain_encoder(e, false, [&](std::span<uint8_t> room) { return e.enc->flush(room); });
  std::vector<uint8_t> b;
  put16(b, e.tx_epoch);
  put32(b, static_cast<uint32_t>(e.confirmed));
  put_marked(e, mark_type::restart, b);
  // Whatever was sent again is made decodable at once.
  encode(e, e.unconfirmed, true);
  e.end_sent = false;
  if (e.local_ended) {
    drain_encoder(e, true, [&](std::span<uint8_t> room) { return e.enc->finish(room); });
    put_units(e, true);
    if (e.config.check != check_kind::none) put_end(e, now);
    if (e.config.check == check_kind::none) e.close_wire = true;
  } else {
    flush_encoder(e);
  }
}

void confirm(link_end& e, uint64_t upto, int64_t now) {
  if (upto <= e.confirmed || upto > e.taken) return;
  e.unconfirmed.erase(e.unconfirmed.begin(), e.unconfirmed.begin() + static_cast<ptrdiff_t>(upto - e.confirmed));
  e.confirmed = upto;
  e.unit_limit = std::min<size_t>(MAX_PAYLOAD, 2 * e.unit_limit);
  e.tx_progress_at = now;
  e.confirmed_at = now;
}

// The decoder's output for original offsets from rx_pos on: what is past
// `delivered` goes to the local side.
void deliver(link_end& e, std::span<const uint8_t> decoded, int64_t now) {
  const uint64_t end_pos = e.rx_pos + decoded.size();
  if (end_pos > e.delivered) {
    const size_t skip = static_cast<size_t>(e.delivered > e.rx_pos ? e.delivered - e.rx_pos : 0);
    e.local_out.insert(e.local_out.end(), decoded.begin() + static_cast<ptrdiff_t>(skip), decoded.end());
    e.stats.local_out += decoded.size() - skip;
    e.delivered = end_pos;
    if (e.ack_due_at < 0) e.ack_due_at = now + e.timing.ack_ms;
  }
  e.rx_pos = end_pos;
}

// Decodes coded octets; false when they do not decode.
template <typename Call>
bool drain_decoder(link_end& e, Call call, int64_t now, bool keep) {
  for (;;) {
    const zorv::result r = call(std::span(e.scratch));
    if (keep) deliver(e, std::span(e.scratch).first(r.produced), now);
    if (r.state == zorv::status::more_output) continue;
    return r.state == zorv::status::ok || r.state == zorv::status::finished;
  }
}

bool decode(link_end& e, std::span<const uint8_t> in, int64_t now, bool keep) {
  while (!in.empty()) {
    std::span<const uint8_t> piece = in.first(std::min(in.size(), PUSH_BLOCK));
    in = in.subspan(piece.size());
    if (e.scratch.size() < zorv::decoder_bound(piece.size(), e.config.p)) {
      e.scratch.resize(zorv::decoder_bound(piece.size(), e.config.p));
    }
    const bool ok = drain_decoder(e, [&](std::span<uint8_t> room) {
      const zorv::result r = e.dec->push(piece, room);
      piece = piece.subspan(r.consumed);
      return r;
    }, now, keep);
    if (!ok) return false;
  }
  return true;
}

std::string invalid_codeword(const link_end& e) {
  return "Invalid codeword " + std::to_string(e.dec->error_value()) + " received";
}

// A unit was damaged or missing: nothing more is decoded until a restart.
void damaged(link_end& e, int64_t now) {
  ++e.stats.damaged;
  e.rx = link_end::rx_state::hunting;
  e.partial_at = -1;
  put_nak(e, now);
}

void start_sending(link_end& e, int64_t now) {
  if (!e.tx_started) begin_epoch(e, now);
}

void on_hello(link_end& e, const hello& h, int64_t now) {
  if (e.peer) {
    if (h.session != e.peer->session) {
      fail(e, "the far end started again; the link ends here (what was on its way may be lost)");
      return;
    }
  } else {
    const std::string mismatch = config_mismatch(e.config, h.config, h.version);
    if (!mismatch.empty()) {
      e.peer = h;
      put_hello(e, now);  // so that the far end can say the same
      fail(e, "the far end does not match: " + mismatch);
      return;
    }
    e.peer = h;
    e.window_changed = h.rows != 0 || h.cols != 0;
    e.nak_at = now;  // the start of its stream is on its way
    put_hello(e, now);
  }
  if (h.seen_peer) e.hello_confirmed = true;
  // A far end that has not seen our record has missed the start of our
  // stream as well; with a check it is begun again.
  if (!h.seen_peer && e.tx_started && e.config.check != check_kind::none) {
    put_hello(e, now);
    begin_epoch(e, now);
  }
  start_sending(e, now);
}

void on_restart(link_end& e, uint16_t epoch, uint32_t offset_low, int64_t now) {
  if (!e.peer || (e.rx_started && !newer(epoch, e.rx_epoch))) return;
  const uint64_t offset = widen(e.delivered, offset_low);
  if (offset > e.delivered) {
    fail(e, "the far end began again past what arrived here");
    return;
  }
  e.dec.emplace(e.config.p);
  if (!decode(e, e.primed_stream, now, false)) {
    fail(e, "the warm-start text does not decode");
    return;
  }
  e.rx_started = true;
  e.rx_epoch = epoch;
  e.rx_seq = 0;
  e.rx_pos = offset;
  e.partial_at = -1;
  e.rx = e.config.check == check_kind::none ? link_end::rx_state::bare : link_end::rx_state::framed;
}

void ended_from_far(link_end& e, int64_t now) {
  if (!e.rx_ended) {
    e.rx_ended = true;
    // An end that serves a user at a terminal ends with the far end; one
    // that sends a file or a command's output sends it to its own end.
    if (e.end_with_far && !e.local_ended) link_end_local(e, now);
  }
}

void on_end(link_end& e, uint32_t total_low, int64_t now) {
  if (!e.rx_started) return;
  const uint64_t total = widen(e.delivered, total_low);
  if (e.rx == link_end::rx_state::framed && e.delivered < total) {
    if (!drain_decoder(e, [&](std::span<uint8_t> room) { return e.dec->finish(room); }, now, true)) {
      damaged(e, now);
      return;
    }
  }
  if (e.delivered != total) {
    if (e.rx == link_end::rx_state::framed) damaged(e, now);
    return;
  }
  put_ack(e);
  ended_from_far(e, now);
}

void on_nak(link_end& e, uint16_t epoch, uint32_t delivered_low, int64_t now) {
  if (!e.tx_started) return;
  confirm(e, widen(e.confirmed, delivered_low), now);
  // A request from an older epoch may predate the restart on its way; it
  // is acted on only once that restart has had time to arrive.
  if (epoch == e.tx_epoch || now - e.restart_at >= e.timing.retry_ms) begin_epoch(e, now);
}

void on_marked(link_end& e, const uint8_t* u, int64_t now) {
  const uint8_t* b = u + MARKER.size() + 1;
  switch (static_cast<mark_type>(u[MARKER.size()])) {
    case mark_type::hello: {
      on_hello(e, read_hello(b), now);
      return;
    }
    case mark_type::restart: on_restart(e, get16(b), get32(b + 2), now); return;
    case mark_type::nak: on_nak(e, get16(b), get32(b + 2), now); return;
    case mark_type::end: on_end(e, get32(b), now); return;
    case mark_type::window:
      if (e.peer) {
        e.peer->rows = get16(b);
        e.peer->cols = get16(b + 2);
        e.window_changed = true;
      }
      return;
  }
}

// The size of the marked unit at u (which starts with the marker), 0 when
// its type is unknown.
size_t marked_size(const uint8_t* u) {
  const size_t body = mark_body_size(u[MARKER.size()]);
  return body == 0 ? 0 : MARKER.size() + 1 + body + MARKED_CHECK;
}

// Looks for a marked unit while the receiver has lost its place (or has not
// found it yet). False when more octets are needed.
bool hunt_step(link_end& e, int64_t now) {
  auto& in = e.inbox;
  const auto at = std::search(in.begin(), in.end(), MARKER.begin(), MARKER.end());
  if (at == in.end()) {
    // Keep what may be the start of a marker cut by the read.
    in.erase(in.begin(), in.end() - static_cast<ptrdiff_t>(std::min(in.size(), MARKER.size() - 1)));
    return false;
  }
  in.erase(in.begin(), at);
  if (in.size() < MARKER.size() + 1) return false;
  const size_t size = marked_size(in.data());
  if (size == 0 || (in.size() >= size && !check_ok(check_kind::crc32, {}, std::span(in).first(size - MARKED_CHECK),
                                                    in.data() + size - MARKED_CHECK))) {
    in.erase(in.begin());  // not a unit: look further on
    return true;
  }
  if (in.size() < size) return false;
  const std::vector<uint8_t> unit(in.begin(), in.begin() + static_cast<ptrdiff_t>(size));
  in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(size));
  on_marked(e, unit.data(), now);
  return true;
}

// Takes the unit at the start of inbox while the receiver has its place.
// False when more octets are needed.
bool framed_step(link_end& e, int64_t now) {
  auto& in = e.inbox;
  const uint8_t h = in[0];
  const size_t ck = check_size(e.config.check);
  size_t size = 0;
  if (h == MARK) {
    if (in.size() < MARKER.size() + 1) size = MARKER.size() + 1;
    else if (!std::equal(MARKER.begin(), MARKER.end(), in.begin()) || marked_size(in.data()) == 0) size = 1;
    else size = marked_size(in.data());
  } else if (h == ACK) {
    size = 1 + ACK_BODY + ck;
  } else if (h >= 1 && h <= MAX_PAYLOAD) {
    size = 1 + h + ck;
  } else {
    size = 1;  // no unit starts so
  }
  if (in.size() < size) {
    if (e.partial_at < 0) e.partial_at = now;
    return false;
  }
  e.partial_at = -1;
  const std::vector<uint8_t> unit(in.begin(), in.begin() + static_cast<ptrdiff_t>(size));
  bool ok = false;
  if (h == MARK && size > 1) {
    ok = check_ok(check_kind::crc32, {}, std::span(unit).first(size - MARKED_CHECK), unit.data() + size - MARKED_CHECK);
  } else if (h == ACK) {
    ok = check_ok(e.config.check, {}, std::span(unit).first(size - ck), unit.data() + size - ck);
  } else if (h >= 1 && h <= MAX_PAYLOAD) {
    ok = check_ok(e.config.check, data_place(e.rx_epoch, e.rx_seq), std::span(unit).first(size - ck),
                  unit.data() + size - ck);
  }
  if (!ok) {
    damaged(e, now);
    return true;
  }
  in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(size));
  if (h == MARK) {
    on_marked(e, unit.data(), now);
  } else if (h == ACK) {
    confirm(e, widen(e.confirmed, get32(unit.data() + 1)), now);
  } else {
    ++e.rx_seq;
    if (!decode(e, std::span(unit).subspan(1, h), now, true)) damaged(e, now);
  }
  return true;
}

}  // namespace

std::string config_mismatch(const link_config& here, const link_config& far, uint8_t far_version) {
  if (far_version != PROTOCOL_VERSION) {
    return "link protocol version " + std::to_string(PROTOCOL_VERSION) + " here, " +
           std::to_string(far_version) + " there";
  }
  std::string out;
  const auto differ = [&](const std::string& what, const std::string& a, const std::string& b) {
    if (a == b) return;
    if (!out.empty()) out += "; ";
    out += what + " " + a + " here, " + b + " there";
  };
  differ("--dict-size", std::to_string(here.p.dict_size), std::to_string(far.p.dict_size));
  differ("--max-string", std::to_string(here.p.max_string_len), std::to_string(far.p.max_string_len));
  differ("--char-bits", std::to_string(here.p.char_bits), std::to_string(far.p.char_bits));
  const auto rule = [](zorv::escape_rule r) { return r == zorv::escape_rule::mod_256 ? "--zorv4" : "no --zorv4"; };
  if (here.p.escape != far.p.escape && here.p.char_bits < 8) differ("escape rule", rule(here.p.escape), rule(far.p.escape));
  const auto check = [](check_kind k) {
    return k == check_kind::none ? std::string("--check=none")
                                 : "--check=crc" + std::to_string(8 * static_cast<int>(k));
  };
  differ("check", check(here.check), check(far.check));
  const auto prime = [](uint32_t length) { return length == 0 ? std::string("none") : std::to_string(length) + " octets"; };
  if (here.prime_length != far.prime_length) {
    differ("--prime", prime(here.prime_length), prime(far.prime_length));
  } else if (here.prime_check != far.prime_check) {
    if (!out.empty()) out += "; ";
    out += "--prime " + prime(here.prime_length) + " here and there, of different text";
  }
  return out;
}

link_timing timing_for_baud(long baud) {
  link_timing t;
  if (baud <= 0) return t;
  // Milliseconds that n octets take on the line, at ten bits each.
  const auto line_ms = [baud](long n) { return static_cast<int>(n * 10 * 1000 / baud); };
  // About two seconds of the line in flight, so that a restart sends
  // little again, confirmed four times per window.
  t.window = static_cast<size_t>(std::clamp(2 * baud / 10, 4096L, 1L << 20));
  t.ack_octets = t.window / 4;
  t.retry_ms = 150 + line_ms(2 * 260);
  t.partial_ms = 100 + 2 * line_ms(260);
  t.stall_ms = 3 * t.ack_ms + line_ms(8192);
  t.end_wait_ms = 10000 + 4 * t.retry_ms;
  t.linger_ms = 2 * t.retry_ms;
  return t;
}

void link_open(link_end& e, const link_config& config, const link_timing& timing,
               std::span<const uint8_t> prime, uint32_t session, uint16_t rows, uint16_t cols,
               int64_t now) {
  e = link_end{};
  e.config = config;
  e.timing = timing;
  e.prime.assign(prime.begin(), prime.end());
  e.config.prime_length = static_cast<uint32_t>(prime.size());
  e.config.prime_check = prime.empty() ? 0 : crc32_of(prime);
  e.own.config = e.config;
  e.own.session = session;
  e.own.rows = rows;
  e.own.cols = cols;
  if (!zorv::params_valid(config.p)) {
    fail(e, "parameters out of range");
    return;
  }
  e.scratch.resize(zorv::encoder_bound(PUSH_BLOCK));
  // The receiver's copy of the warm-up: the prime's stream, flushed.
  e.enc.emplace(config.p);
  if (e.enc->state() != zorv::status::ok) {
    fail(e, "out of memory");
    return;
  }
  encode(e, e.prime, true);
  drain_encoder(e, true, [&](std::span<uint8_t> room) { return e.enc->flush(room); });
  e.primed_stream.swap(e.tx_stream);
  e.enc.reset();
  e.tx_progress_at = now;
  put_hello(e, now);
}

bool link_wants_local(const link_end& e) {
  return e.phase == link_phase::running && e.tx_started && !e.local_ended &&
         e.unconfirmed.size() < e.timing.window;
}

void link_take_local(link_end& e, std::span<const uint8_t> in, int64_t now) {
  if (in.empty() || !e.tx_started || e.local_ended) return;
  e.stats.local_in += in.size();
  e.taken += in.size();
  if (e.config.check != check_kind::none) e.unconfirmed.insert(e.unconfirmed.end(), in.begin(), in.end());
  // With no check nothing is ever sent again, so nothing is kept.
  if (e.config.check == check_kind::none) e.confirmed = e.taken;
  encode(e, in, true);
  put_units(e, false);
  e.tx_unflushed = true;
  e.tx_progress_at = std::max(e.tx_progress_at, now);
}

void link_flush(link_end& e, int64_t now) {
  if (!e.tx_started || !e.tx_unflushed || e.local_ended) return;
  flush_encoder(e);
  ++e.stats.flushes;
  e.tx_progress_at = now;
}

void link_end_local(link_end& e, int64_t now) {
  if (e.local_ended) return;
  e.local_ended = true;
  if (!e.tx_started) return;  // begin_epoch finishes it once the handshake is done
  drain_encoder(e, true, [&](std::span<uint8_t> room) { return e.enc->finish(room); });
  put_units(e, true);
  if (e.config.check == check_kind::none) {
    e.close_wire = true;
  } else {
    put_end(e, now);
  }
}

void link_send_window(link_end& e, uint16_t rows, uint16_t cols) {
  e.own.rows = rows;
  e.own.cols = cols;
  if (!e.peer || e.config.check == check_kind::none) return;  // a bare stream carries no more units
  std::vector<uint8_t> b;
  put16(b, rows);
  put16(b, cols);
  put_marked(e, mark_type::window, b);
}

void link_take_wire(link_end& e, std::span<const uint8_t> in, int64_t now) {
  e.stats.wire_in += in.size();
  if (e.phase != link_phase::running) return;
  e.inbox.insert(e.inbox.end(), in.begin(), in.end());
  while (e.phase == link_phase::running && !e.inbox.empty()) {
    if (e.rx == link_end::rx_state::bare) {
      const bool ok = decode(e, e.inbox, now, true);
      e.inbox.clear();
      if (!ok) fail(e, invalid_codeword(e));
      return;
    }
    const bool more = e.rx == link_end::rx_state::hunting ? hunt_step(e, now) : framed_step(e, now);
    if (!more) return;
  }
}

void link_wire_ended(link_end& e, int64_t now) {
  if (e.phase != link_phase::running) return;
  if (e.rx == link_end::rx_state::bare) {
    if (!drain_decoder(e, [&](std::span<uint8_t> room) { return e.dec->finish(room); }, now, true)) {
      fail(e, invalid_codeword(e));
      return;
    }
    ended_from_far(e, now);
    return;
  }
  if (!e.rx_ended) {
    fail(e, e.peer ? "the line was closed before the far end's end arrived"
                   : "the line was closed before the far end answered");
    return;
  }
  // Our own end may still wait for its confirmation; it will not come now.
  if (e.local_ended && e.confirmed < e.taken) fail(e, "the line was closed before the far end confirmed the end");
}

void link_tick(link_end& e, int64_t now) {
  if (e.phase != link_phase::running) return;
  const bool checked = e.config.check != check_kind::none;
  if (!e.peer && now - e.hello_at >= e.timing.retry_ms) put_hello(e, now);
  if (checked && e.peer && !e.hello_confirmed && !e.rx_started && now - e.hello_at >= e.timing.retry_ms) {
    put_hello(e, now);
  }
  if (checked && e.peer && e.rx == link_end::rx_state::hunting && now - e.nak_at >= e.timing.retry_ms) {
    put_nak(e, now);
  }
  if (checked && e.rx == link_end::rx_state::framed && e.partial_at >= 0 && now - e.partial_at >= e.timing.partial_ms) {
    damaged(e, now);
  }
  if (checked && e.delivered > e.acked &&
      ((e.ack_due_at >= 0 && now >= e.ack_due_at) || e.delivered - e.acked >= e.timing.ack_octets)) {
    put_ack(e);
  }
  if (checked && e.tx_started && e.confirmed < e.taken) {
    if (e.end_sent && now - std::max(e.first_end_at, e.confirmed_at) >= e.timing.end_wait_ms) {
      fail(e, "the far end did not confirm the end; " + std::to_string(e.taken - e.confirmed) +
                  " octets may not have arrived");
      return;
    }
    if (e.end_sent && now - e.end_at >= e.timing.retry_ms) put_end(e, now);
    if (now - e.tx_progress_at >= e.timing.stall_ms) begin_epoch(e, now);
  }
  const bool tx_over = e.local_ended && e.tx_started && (!checked || e.confirmed == e.taken);
  if (tx_over && e.rx_ended && e.ended_at < 0) e.ended_at = now;
}

int link_next_timer(const link_end& e, int64_t now) {
  if (e.phase != link_phase::running) return -1;
  const bool checked = e.config.check != check_kind::none;
  int64_t next = -1;
  const auto at = [&](int64_t t) {
    if (next < 0 || t < next) next = t;
  };
  if (!e.peer || (checked && !e.hello_confirmed && !e.rx_started)) at(e.hello_at + e.timing.retry_ms);
  if (checked && e.peer && e.rx == link_end::rx_state::hunting) at(e.nak_at + e.timing.retry_ms);
  if (checked && e.rx == link_end::rx_state::framed && e.partial_at >= 0) at(e.partial_at + e.timing.partial_ms);
  if (checked && e.delivered > e.acked && e.ack_due_at >= 0) at(e.ack_due_at);
  if (checked && e.tx_started && e.confirmed < e.taken) {
    if (e.end_sent) {
      at(std::min(e.end_at + e.timing.retry_ms, std::max(e.first_end_at, e.confirmed_at) + e.timing.end_wait_ms));
    }
    at(e.tx_progress_at + e.timing.stall_ms);
  }
  if (e.ended_at >= 0) at(e.ended_at + (checked ? e.timing.linger_ms : 0));
  if (next < 0) return -1;
  return static_cast<int>(std::max<int64_t>(0, next - now));
}

bool link_done(const link_end& e, int64_t now) {
  if (e.phase == link_phase::failed) return true;
  if (e.ended_at < 0) return false;
  return e.config.check == check_kind::none || now - e.ended_at >= e.timing.linger_ms;
}

}  // namespace zorv_link
