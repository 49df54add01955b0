// The link protocol in-process: two ends joined by a simulated line that
// flips bits, drops and doubles octets. Whatever the line does, each end
// delivers exactly what the other sent, in order, nothing wrong, nothing
// lost, nothing twice, and both ends finish.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "link/crc.h"
#include "link/protocol.h"
#include "support/generators.h"

namespace {

using zorv_link::check_kind;
using zorv_link::link_end;

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Damage per octet crossing the line.
struct noise {
  double flip = 0;  // one bit changed
  double drop = 0;  // the octet lost
  double dup = 0;   // the octet twice
};

// One direction of the line: octets in flight, damaged as they enter.
struct line {
  noise n;
  std::mt19937_64 rng;
  std::deque<uint8_t> flight;
  bool ended = false;  // the sending end has closed it and all has arrived

  void send(std::vector<uint8_t>& wire) {
    std::uniform_real_distribution<double> u(0, 1);
    for (uint8_t b : wire) {
      if (u(rng) < n.drop) continue;
      if (u(rng) < n.flip) b ^= static_cast<uint8_t>(1u << (rng() % 8));
      flight.push_back(b);
      if (u(rng) < n.dup) flight.push_back(b);
    }
    wire.clear();
  }
  std::vector<uint8_t> take(size_t most) {
    const size_t k = std::min(most, flight.size());
    std::vector<uint8_t> out(flight.begin(), flight.begin() + static_cast<ptrdiff_t>(k));
    flight.erase(flight.begin(), flight.begin() + static_cast<ptrdiff_t>(k));
    return out;
  }
};

// What one end's user types or its program prints: messages at given times.
struct feed {
  std::vector<std::vector<uint8_t>> messages;
  int every_ms = 10;
  size_t next = 0;
  std::vector<uint8_t> sent;
};

struct sim {
  link_end a, b;
  line ab, ba;
  feed fa, fb;
  int64_t now = 0;
  size_t octets_per_ms = 12;  // about 115200 baud

  void open(const zorv_link::link_config& ca, const zorv_link::link_config& cb, const std::string& prime_a,
            const std::string& prime_b) {
    const zorv_link::link_timing t = zorv_link::timing_for_baud(115200);
    const std::vector<uint8_t> pa = bytes(prime_a), pb = bytes(prime_b);
    zorv_link::link_open(a, ca, t, pa, 1, 24, 80, now);
    zorv_link::link_open(b, cb, t, pb, 2, 0, 0, now);
  }

  void feed_local(link_end& e, feed& f) {
    if (f.next >= f.messages.size()) {
      zorv_link::link_end_local(e, now);
      return;
    }
    if (now % f.every_ms != 0 || !zorv_link::link_wants_local(e)) return;
    const std::vector<uint8_t>& m = f.messages[f.next++];
    zorv_link::link_take_local(e, m, now);
    f.sent.insert(f.sent.end(), m.begin(), m.end());
    zorv_link::link_flush(e, now);
  }

  static void carry(link_end& from, line& l, link_end& to, int64_t t, size_t most) {
    if (from.discard_queued) {
      l.flight.clear();  // as the serial port's queue is dropped
      from.discard_queued = false;
    }
    l.send(from.wire);
    const std::vector<uint8_t> got = l.take(most);
    if (!got.empty()) zorv_link::link_take_wire(to, got, t);
    if (from.close_wire && l.flight.empty() && !l.ended) {
      l.ended = true;
      zorv_link::link_wire_ended(to, t);
    }
  }

  // Runs until both ends are done or the simulated time is up.
  bool run(int64_t limit_ms, bool feeding = true) {
    for (; now < limit_ms; ++now) {
      if (feeding) {
        feed_local(a, fa);
        feed_local(b, fb);
      }
      carry(a, ab, b, now, octets_per_ms);
      carry(b, ba, a, now, octets_per_ms);
      zorv_link::link_tick(a, now);
      zorv_link::link_tick(b, now);
      if (zorv_link::link_done(a, now) && zorv_link::link_done(b, now)) return true;
    }
    return false;
  }
};

std::vector<std::vector<uint8_t>> telemetry(int lines, uint32_t seed) {
  std::vector<std::vector<uint8_t>> out;
  std::mt19937 rng(seed);
  for (int i = 0; i < lines; ++i) {
    // Drawn one by one: the operands of a + chain are evaluated in no fixed
    // order, and the same seed must give the same lines on every host.
    const auto lat = rng() % 1000, lon = rng() % 1000, alt = 500 + rng() % 100, sum = rng() % 90 + 10;
    out.push_back(bytes("$GPGGA," + std::to_string(120000 + i) + ".00,4807." + std::to_string(lat) + ",N,01131." +
                        std::to_string(lon) + ",E,1,08,0.9," + std::to_string(alt) + ".4,M,46.9,M,,*" +
                        std::to_string(sum) + "\r\n"));
  }
  return out;
}

std::vector<std::vector<uint8_t>> keystrokes_and_output(int n, uint32_t seed) {
  std::vector<std::vector<uint8_t>> out;
  const auto text = zorv_test::text_like(size_t(n) * 40, seed);
  for (int i = 0; i < n; ++i) {
    if (i % 5 == 4) {
      out.emplace_back(text.begin() + i * 40, text.begin() + i * 40 + 40);
    } else {
      out.push_back({static_cast<uint8_t>('a' + i % 26)});
    }
  }
  return out;
}

zorv_link::link_config config_with(check_kind k) {
  zorv_link::link_config c;
  c.check = k;
  return c;
}

TEST(LinkProtocol, DeliversExactlyWhatWasSentWhateverTheLineDoes) {
  struct row {
    const char* name;
    check_kind check;
    noise n;
    zorv::params p;
    std::string prime;
  };
  zorv::params small;
  small.dict_size = 512;
  small.max_string_len = 6;
  small.char_bits = 7;
  const std::string prime = "$GPGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  const row rows[] = {
      {"clean, no check", check_kind::none, {}, {}, ""},
      {"clean, crc16", check_kind::crc16, {}, {}, ""},
      {"clean, crc32, primed", check_kind::crc32, {}, {}, prime},
      {"bit flips 1e-3, crc32", check_kind::crc32, {1e-3, 0, 0}, {}, ""},
      {"bit flips 1e-2, crc16", check_kind::crc16, {1e-2, 0, 0}, {}, prime},
      {"drops 1e-3, crc32", check_kind::crc32, {0, 1e-3, 0}, {}, ""},
      {"doubles 1e-3, crc32", check_kind::crc32, {0, 0, 1e-3}, {}, prime},
      {"everything 3e-3, crc32", check_kind::crc32, {3e-3, 3e-3, 3e-3}, {}, prime},
      {"everything 3e-3, 7-bit small dictionary", check_kind::crc32, {3e-3, 3e-3, 3e-3}, small, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sim s;
    zorv_link::link_config c = config_with(r.check);
    c.p = r.p;
    s.ab.n = s.ba.n = r.n;
    s.ab.rng.seed(7);
    s.ba.rng.seed(8);
    s.fa.messages = telemetry(400, 1);
    s.fb.messages = keystrokes_and_output(400, 2);
    if (r.p.char_bits < 8) {
      for (auto* f : {&s.fa, &s.fb}) {
        for (auto& m : f->messages) {
          for (uint8_t& o : m) o &= 0x7F;
        }
      }
    }
    s.open(c, c, r.prime, r.prime);
    ASSERT_TRUE(s.run(600000)) << "a: " << s.a.error << " b: " << s.b.error;
    EXPECT_EQ(s.a.phase, zorv_link::link_phase::running) << s.a.error;
    EXPECT_EQ(s.b.phase, zorv_link::link_phase::running) << s.b.error;
    // Nothing wrong was delivered at any time, even where a run fails.
    EXPECT_TRUE(std::equal(s.b.local_out.begin(), s.b.local_out.end(), s.fa.sent.begin()));
    EXPECT_TRUE(std::equal(s.a.local_out.begin(), s.a.local_out.end(), s.fb.sent.begin()));
    EXPECT_TRUE(s.b.local_out == s.fa.sent) << s.b.local_out.size() << " of " << s.fa.sent.size();
    EXPECT_TRUE(s.a.local_out == s.fb.sent) << s.a.local_out.size() << " of " << s.fb.sent.size();
    // A damaged line must have made the ends begin again, and a clean one not.
    const bool noisy = r.n.flip + r.n.drop + r.n.dup > 0;
    EXPECT_EQ(s.a.stats.restarts + s.b.stats.restarts > 0, noisy);
  }
}

TEST(LinkProtocol, EitherEndEndingEndsBoth) {
  for (bool a_ends : {true, false}) {
    SCOPED_TRACE(a_ends ? "a ends" : "b ends");
    for (check_kind k : {check_kind::none, check_kind::crc32}) {
      SCOPED_TRACE(static_cast<int>(k));
      sim s;
      s.open(config_with(k), config_with(k), "", "");
      s.fa.messages = telemetry(a_ends ? 3 : 100000, 1);
      s.fb.messages = telemetry(a_ends ? 100000 : 3, 2);
      ASSERT_TRUE(s.run(60000));
      EXPECT_EQ(s.a.phase, zorv_link::link_phase::running) << s.a.error;
      EXPECT_EQ(s.b.phase, zorv_link::link_phase::running) << s.b.error;
      // The other end stopped taking input once the far end was over.
      const feed& other = a_ends ? s.fb : s.fa;
      EXPECT_LT(other.next, other.messages.size());
      EXPECT_TRUE(s.b.local_out == s.fa.sent);
      EXPECT_TRUE(s.a.local_out == s.fb.sent);
    }
  }
}

TEST(LinkProtocol, AnEndFeedingAFileGoesOnToItsOwnEnd) {
  for (check_kind k : {check_kind::none, check_kind::crc32}) {
    SCOPED_TRACE(static_cast<int>(k));
    sim s;
    s.open(config_with(k), config_with(k), "", "");
    s.a.end_with_far = s.b.end_with_far = false;
    s.fa.messages = telemetry(3, 1);
    s.fb.messages = telemetry(300, 2);
    ASSERT_TRUE(s.run(60000));
    EXPECT_EQ(s.fb.next, s.fb.messages.size());
    EXPECT_TRUE(s.a.local_out == s.fb.sent);
    EXPECT_TRUE(s.b.local_out == s.fa.sent);
  }
}

TEST(LinkProtocol, MismatchedEndsFailAtBothEndsBeforeAnyData) {
  struct row {
    const char* name;
    zorv_link::link_config far;
    std::string far_prime;
    const char* said;
  };
  const zorv_link::link_config base = config_with(check_kind::crc32);
  zorv_link::link_config dict = base, string = base, bits = base, check = base;
  dict.p.dict_size = 1024;
  string.p.max_string_len = 31;
  bits.p.char_bits = 7;
  check.check = check_kind::crc16;
  const row rows[] = {
      {"dictionary size", dict, "", "--dict-size 2048 here, 1024 there"},
      {"longest string", string, "", "--max-string 32 here, 31 there"},
      {"character bits", bits, "", "--char-bits 8 here, 7 there"},
      {"check", check, "", "check --check=crc32 here, --check=crc16 there"},
      {"prime missing", base, "warm", "--prime none here, 4 octets there"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    sim s;
    s.open(base, r.far, "", r.far_prime);
    s.fa.messages = telemetry(20, 1);
    s.fb.messages = telemetry(20, 2);
    s.run(5000);
    ASSERT_EQ(s.a.phase, zorv_link::link_phase::failed);
    ASSERT_EQ(s.b.phase, zorv_link::link_phase::failed);
    EXPECT_NE(s.a.error.find(r.said), std::string::npos) << s.a.error;
    EXPECT_NE(s.b.error.find("does not match"), std::string::npos) << s.b.error;
    EXPECT_TRUE(s.a.local_out.empty());
    EXPECT_TRUE(s.b.local_out.empty());
  }
  // The same length of warm-start text, but other octets.
  sim s;
  s.open(base, base, "warm", "WARM");
  s.run(5000);
  EXPECT_NE(s.a.error.find("--prime 4 octets here and there, of different text"), std::string::npos) << s.a.error;
}

TEST(LinkProtocol, AFarEndThatStartsAgainEndsTheLink) {
  sim s;
  const zorv_link::link_config c = config_with(check_kind::crc32);
  s.open(c, c, "", "");
  s.fa.messages = telemetry(100000, 1);
  s.fb.messages = telemetry(100000, 2);
  s.run(300);
  ASSERT_GT(s.b.local_out.size(), 0u);
  // b is a new process now: a new session, nothing delivered yet.
  zorv_link::link_open(s.b, c, zorv_link::timing_for_baud(115200), {}, 3, 0, 0, s.now);
  s.run(s.now + 3000);
  EXPECT_EQ(s.a.phase, zorv_link::link_phase::failed);
  EXPECT_NE(s.a.error.find("started again"), std::string::npos) << s.a.error;
}

TEST(LinkProtocol, AUnitCostsItsLengthAndItsCheck) {
  for (check_kind k : {check_kind::none, check_kind::crc16, check_kind::crc32}) {
    SCOPED_TRACE(static_cast<int>(k));
    sim s;
    s.open(config_with(k), config_with(k), "", "");
    s.run(50, false);  // handshake and the start of each stream
    s.a.wire.clear();
    // One keystroke: the stream's own octets, plus one of length and the check.
    zorv::encoder enc{zorv::params{}};
    std::vector<uint8_t> stream(64);
    const uint8_t key[] = {'x'};
    size_t n = enc.push(key, stream).produced;
    n += enc.flush(std::span(stream).subspan(n)).produced;
    zorv_link::link_take_local(s.a, key, s.now);
    zorv_link::link_flush(s.a, s.now);
    const size_t unit = k == check_kind::none ? 0 : 1 + static_cast<size_t>(k);
    EXPECT_EQ(s.a.wire.size(), n + unit);
  }
}

// Octets that never came from a sender (a line of noise, another program
// on the port) deliver nothing, whether the end is still shaking hands or
// is in the middle of a link.
TEST(LinkProtocol, NoiseFromTheLineDeliversNothing) {
  for (check_kind k : {check_kind::crc16, check_kind::crc32}) {
    for (bool running : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(k)) + (running ? " running" : " shaking hands"));
      sim s;
      s.open(config_with(k), config_with(k), "", "");
      s.fa.messages = telemetry(100000, 1);
      if (running) s.run(200);
      const size_t before = s.b.local_out.size();
      std::mt19937_64 rng(11);
      for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> junk(1 + rng() % 64);
        for (uint8_t& o : junk) o = static_cast<uint8_t>(rng());
        // The marker now and then, so that the search for it is exercised too.
        if (i % 7 == 0) junk.insert(junk.begin(), {0xFF, 0x7E, 0x81, 0x3C, static_cast<uint8_t>(rng() % 6)});
        zorv_link::link_take_wire(s.b, junk, s.now);
      }
      EXPECT_EQ(s.b.local_out.size(), before);
      EXPECT_EQ(s.b.phase, zorv_link::link_phase::running) << s.b.error;
    }
  }
}

// Both ends build and read every field octet by octet, least significant
// first, so that ends of either byte order understand each other: the
// handshake and a data unit as they go on the line.
TEST(LinkProtocol, UnitsAreLaidOutTheSameOnEveryHost) {
  const auto le32 = [](uint32_t x) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                                static_cast<uint8_t>(x >> 24)};
  };
  const auto append = [](std::vector<uint8_t>& v, const std::vector<uint8_t>& tail) {
    v.insert(v.end(), tail.begin(), tail.end());
  };
  {
    SCOPED_TRACE("handshake");
    link_end e;
    const std::vector<uint8_t> prime = bytes("warm");
    zorv_link::link_open(e, config_with(check_kind::crc32), zorv_link::timing_for_baud(0), prime, 0x0A0B0C0D,
                         0x0102, 0x0304, 0);
    std::vector<uint8_t> want = {0xFF, 0x7E, 0x81, 0x3C, 1, 1, 0x00, 0x08, 32, 8, 1, 4};
    append(want, le32(zorv_link::crc32_of(prime)));
    append(want, {4, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0x02, 0x01, 0x04, 0x03});
    append(want, le32(zorv_link::crc32_of(want)));
    EXPECT_EQ(e.wire, want);
  }
  {
    SCOPED_TRACE("data unit, crc16");
    sim s;
    s.open(config_with(check_kind::crc16), config_with(check_kind::crc16), "", "");
    s.run(50, false);
    s.a.wire.clear();
    const uint8_t key[] = {'x'};
    zorv_link::link_take_local(s.a, key, s.now);
    zorv_link::link_flush(s.a, s.now);
    ASSERT_GE(s.a.wire.size(), 4u);
    const size_t n = s.a.wire[0];
    ASSERT_EQ(s.a.wire.size(), 1 + n + 2);
    // The check covers the unit's place (epoch, number) before its octets.
    const uint16_t epoch = s.a.tx_epoch, number = static_cast<uint16_t>(s.a.tx_seq - 1);
    std::vector<uint8_t> checked = {static_cast<uint8_t>(epoch), static_cast<uint8_t>(epoch >> 8),
                                    static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)};
    checked.insert(checked.end(), s.a.wire.begin(), s.a.wire.begin() + static_cast<ptrdiff_t>(1 + n));
    const uint16_t crc = zorv_link::crc16_update(zorv_link::CRC16_START, checked);
    EXPECT_EQ(s.a.wire[1 + n], crc & 0xFF);
    EXPECT_EQ(s.a.wire[2 + n], crc >> 8);
  }
}

TEST(LinkProtocol, ChecksAreTheKnownCrcs) {
  const std::vector<uint8_t> nine = bytes("123456789");
  EXPECT_EQ(zorv_link::crc32_of(nine), 0xCBF43926u);
  EXPECT_EQ(zorv_link::crc16_update(zorv_link::CRC16_START, nine), 0x29B1);
}

}  // namespace
