// What a message costs on the line through zorv link's protocol, in-process:
// wire octets per message for keystrokes, telemetry lines and a shell
// session, with no check, CRC-16 and CRC-32, and what a warm start saves on
// the first 50 telemetry lines. Deterministic: no timing, no I/O.
//
//   link_costs > bench/results/link_costs.md
#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "bench/telemetry_line.h"

namespace {

using zorv_link::check_kind;
using zorv_link::link_end;

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// COMMANDS[i] and OUTPUTS[i] form a pair: main indexes both tables with i % 10, so an entry added
// to one needs its partner in the other and a new modulus there.
const char* const COMMANDS[] = {
    "ls -l\r", "cd /var/log\r", "tail -n 5 syslog\r", "grep -c error messages\r", "uptime\r", "df -h /\r",
    "cat /proc/loadavg\r", "ps aux | head -3\r", "date\r", "echo $HOME\r",
};
const char* const OUTPUTS[] = {
    "total 24\r\ndrwxr-xr-x 2 root root 4096 Dec 20 18:00 bin\r\n-rw-r--r-- 1 root root  220 Dec 20 17:59 notes.txt\r\n$ ",
    "$ ",
    "Dec 20 18:01:02 host systemd[1]: Started Session 4 of user root.\r\nDec 20 18:01:07 host sshd[812]: "
    "Accepted publickey for root\r\n$ ",
    "3\r\n$ ",
    " 18:02:11 up 3 days,  4:12,  1 user,  load average: 0.08, 0.03, 0.01\r\n$ ",
    "Filesystem      Size  Used Avail Use% Mounted on\r\n/dev/vda1        20G  6.1G   13G  33% /\r\n$ ",
    "0.08 0.03 0.01 1/123 4567\r\n$ ",
    "USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\r\nroot         1  0.0  0.1 "
    "167744 11452 ?        Ss   Dec17   0:05 /sbin/init\r\n$ ",
    "Sun Dec 20 18:02:40 UTC 2026\r\n$ ",
    "/root\r\n$ ",
};

// One direction of a link, as far as the sender's costs go: the far end
// runs in step so that the sender goes on as on a real link.
struct pair {
  link_end a, b;
  explicit pair(check_kind k, const std::vector<uint8_t>& prime) {
    zorv_link::link_config c;
    c.check = k;
    zorv_link::link_open(a, c, zorv_link::timing_for_baud(115200), prime, 1, 0, 0, 0);
    zorv_link::link_open(b, c, zorv_link::timing_for_baud(115200), prime, 2, 0, 0, 0);
    // Three rounds carry the octets queued by link_open, and the answers to them, across before
    // the first send, so that they are not counted in a message.
    exchange();
    exchange();
    exchange();
  }
  void exchange() {
    std::vector<uint8_t> x, y;
    // Both queues are emptied before either end is fed, so what b writes in answer to x stays in
    // b.wire until the next call. One call moves octets one step each way, not a whole dialogue.
    x.swap(a.wire);
    y.swap(b.wire);
    zorv_link::link_take_wire(b, x, 0);
    zorv_link::link_take_wire(a, y, 0);
  }
  // The wire octets of one message from a (or b), flushed on its own.
  size_t send(link_end& from, const std::string& m) {
    // Moves out what earlier traffic left in from.wire, so that it is not counted as part of this
    // message.
    exchange();
    const std::vector<uint8_t> in = bytes(m);
    zorv_link::link_take_local(from, in, 0);
    zorv_link::link_flush(from, 0);
    const size_t n = from.wire.size();
    exchange();
    return n;
  }
};

struct tally {
  double octets = 0, original = 0;
  int messages = 0;
  void add(size_t wire, size_t orig) {
    octets += static_cast<double>(wire);
    original += static_cast<double>(orig);
    ++messages;
  }
  double per_message() const { return messages ? octets / messages : 0; }
};

const char* name_of(check_kind k) {
  return k == check_kind::none ? "none" : k == check_kind::crc16 ? "crc16" : "crc32";
}

// Two ends on a simulated line of `per_ms` octets a millisecond each way
// that flips, drops and doubles octets; a telemetry line every 20 ms from
// one end. Counts what arrives wrong or not at all, and the time and
// octets it takes.
struct noise_run {
  // wrong and lost count octets of the delivered text, wire counts what a wrote before any damage,
  // and seconds is simulated time. restarts comes from a's statistics alone.
  double wrong = 0, lost = 0, seconds = 0, wire = 0, original = 0, restarts = 0;
};

noise_run run_noise(double rate, check_kind k, int lines, size_t per_ms) {
  link_end a, b;
  zorv_link::link_config c;
  c.check = k;
  // Ten bits an octet and 1000 ms a second make the factor 10000: 12 octets per ms give 120000.
  const zorv_link::link_timing t = zorv_link::timing_for_baud(static_cast<long>(per_ms) * 10000);
  zorv_link::link_open(a, c, t, {}, 1, 0, 0, 0);
  zorv_link::link_open(b, c, t, {}, 2, 0, 0, 0);
  a.end_with_far = b.end_with_far = false;  // a feed: each end goes on to its own end
  // Separate from text_rng, so the number of draws spent on damage does not change the telemetry
  // text that runs at other rates send.
  std::mt19937_64 rng(5);
  double wire_a = 0;
  std::uniform_real_distribution<double> u(0, 1);
  std::deque<uint8_t> ab, ba;
  // Up to three draws decide each octet's fate: the first drops it and skips the rest, the second
  // flips one of its 8 bits, the third doubles it. A doubled octet repeats the flipped value,
  // since o is a copy already changed. At rate 0 no draw can fall below the rate, so nothing is
  // altered.
  const auto send = [&](std::vector<uint8_t>& wire, std::deque<uint8_t>& line) {
    for (uint8_t o : wire) {
      if (u(rng) < rate) continue;
      if (u(rng) < rate) o ^= static_cast<uint8_t>(1u << (rng() % 8));
      line.push_back(o);
      if (u(rng) < rate) line.push_back(o);
    }
    wire.clear();
  };
  const auto take = [&](std::deque<uint8_t>& line, link_end& to, int64_t now) {
    // At most per_ms octets leave the queue in a call and the rest wait, which is what limits the
    // line's speed: 125 octets at 12 per ms need 11 calls.
    const size_t n = std::min(per_ms, line.size());
    std::vector<uint8_t> got(line.begin(), line.begin() + static_cast<ptrdiff_t>(n));
    line.erase(line.begin(), line.begin() + static_cast<ptrdiff_t>(n));
    if (!got.empty()) zorv_link::link_take_wire(to, got, now);
  };
  std::mt19937 text_rng(3);
  std::vector<uint8_t> sent;
  int next = 0;
  int64_t now = 0;
  for (; now < 3600 * 1000; ++now) {
    // next advances only when a line is taken. While a does not want input, the line waits for a
    // later multiple of 20 ms and is not skipped.
    if (next < lines && now % 20 == 0 && zorv_link::link_wants_local(a)) {
      const std::vector<uint8_t> m = bytes(zorv_bench::telemetry_line(next++, text_rng));
      zorv_link::link_take_local(a, m, now);
      zorv_link::link_flush(a, now);
      sent.insert(sent.end(), m.begin(), m.end());
    }
    // next reaches lines in the pass that takes the last one, so this call is made in that pass
    // and again in each later one. b has no text of its own and ends its side from the second
    // pass.
    if (next == lines) zorv_link::link_end_local(a, now);
    if (now > 0 && b.local_ended == false) zorv_link::link_end_local(b, now);
    for (link_end* e : {&a, &b}) {
      // An end that sets discard_queued gives up its octets still waiting on the line. This comes
      // before send, so octets now in its wire queue are kept, and the flag is reset so that they
      // are not dropped in the next pass.
      if (e->discard_queued) {
        (e == &a ? ab : ba).clear();
        e->discard_queued = false;
      }
    }
    // Counted before send, which clears the queue and may drop or double octets.
    wire_a += static_cast<double>(a.wire.size());
    send(a.wire, ab);
    send(b.wire, ba);
    take(ab, b, now);
    take(ba, a, now);
    zorv_link::link_tick(a, now);
    zorv_link::link_tick(b, now);
    if ((zorv_link::link_done(a, now) && zorv_link::link_done(b, now)) ||
        a.phase == zorv_link::link_phase::failed || b.phase == zorv_link::link_phase::failed) {
      break;
    }
  }
  noise_run r;
  const size_t common = std::min(sent.size(), b.local_out.size());
  // Comparison is by position, so after a gap in the middle the shifted octets count as wrong
  // wherever they differ. Octets past the end of sent also add to wrong: 100 sent and 103
  // delivered give at least 3 wrong and 0 lost, while 98 delivered give 2 lost.
  for (size_t i = 0; i < common; ++i) r.wrong += sent[i] != b.local_out[i];
  r.wrong += static_cast<double>(b.local_out.size() - common);
  r.lost = static_cast<double>(sent.size() - common);
  r.seconds = static_cast<double>(now) / 1000;
  r.wire = wire_a;
  r.original = static_cast<double>(sent.size());
  r.restarts = static_cast<double>(a.stats.restarts);
  return r;
}

}  // namespace

int main() {
  std::printf("# zorv link: wire octets per message (in-process, default parameters)\n\n");
  std::printf("Messages flushed one at a time after a warm-up of 200 of their kind; the check's\n");
  std::printf("length and check octets included; handshake and confirmations (the other way) not.\n\n");
  std::printf("| check | keystroke | shell output (per reply) | telemetry line |\n");
  std::printf("|---|---:|---:|---:|\n");
  for (check_kind k : {check_kind::none, check_kind::crc16, check_kind::crc32}) {
    pair p(k, {});
    std::mt19937 rng(1);
    tally keys, replies, lines;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 200; ++i) {
        const std::string cmd = COMMANDS[i % 10];
        for (char c : cmd) {
          const size_t n = p.send(p.a, std::string(1, c));
          if (round) keys.add(n, 1);
        }
        const std::string out = OUTPUTS[i % 10];
        const size_t n = p.send(p.b, out);
        if (round) replies.add(n, out.size());
      }
    }
    pair t(k, {});
    for (int i = 0; i < 400; ++i) {
      const std::string line = zorv_bench::telemetry_line(i, rng);
      const size_t n = t.send(t.a, line);
      if (i >= 200) lines.add(n, line.size());
    }
    std::printf("| %s | %.2f | %.1f (of %.1f) | %.1f (of %.1f) |\n", name_of(k), keys.per_message(),
                replies.per_message(), replies.original / replies.messages, lines.per_message(),
                lines.original / lines.messages);
  }

  std::printf("\n## Warm start: the first 50 telemetry lines\n\n");
  std::printf("Prime: 20 earlier lines of the same station (`--prime`), CRC-32 units.\n\n");
  std::printf("| start | octets for lines 1-50 | per line | lines 1-10 per line |\n|---|---:|---:|---:|\n");
  std::mt19937 prime_rng(99);
  std::string prime_text;
  for (int i = 0; i < 20; ++i) prime_text += zorv_bench::telemetry_line(5000 + i, prime_rng);
  for (bool primed : {false, true}) {
    pair t(check_kind::crc32, primed ? bytes(prime_text) : std::vector<uint8_t>{});
    // Reseeded for each start, so cold and primed send the same 50 lines.
    std::mt19937 rng(1);
    double all = 0, first10 = 0;
    for (int i = 0; i < 50; ++i) {
      const size_t n = t.send(t.a, zorv_bench::telemetry_line(i, rng));
      all += static_cast<double>(n);
      if (i < 10) first10 += static_cast<double>(n);
    }
    std::printf("| %s | %.0f | %.1f | %.1f |\n", primed ? "primed" : "cold", all, all / 50, first10 / 10);
  }

  std::printf("\nA shell session, both directions: the first 50 commands typed a key at a time and\n");
  std::printf("their replies, primed with a transcript of 10 earlier commands and replies.\n\n");
  std::printf("| start | octets for the first 50 commands and replies | per command and reply |\n|---|---:|---:|\n");
  std::string transcript;
  // Starting at entry 3 and wrapping round, the transcript holds each of the ten commands and
  // replies once and ends with entry 2; the measured run then begins at entry 0.
  for (int i = 0; i < 10; ++i) transcript += std::string(COMMANDS[(i + 3) % 10]) + OUTPUTS[(i + 3) % 10];
  for (bool primed : {false, true}) {
    pair p(check_kind::crc32, primed ? bytes(transcript) : std::vector<uint8_t>{});
    double all = 0;
    for (int i = 0; i < 50; ++i) {
      for (char c : std::string(COMMANDS[i % 10])) all += static_cast<double>(p.send(p.a, std::string(1, c)));
      all += static_cast<double>(p.send(p.b, OUTPUTS[i % 10]));
    }
    std::printf("| %s | %.0f | %.1f |\n", primed ? "primed" : "cold", all, all / 50);
  }

  std::printf("\n## A line that damages octets\n\n");
  std::printf("500 telemetry lines, one every 20 ms, over a simulated line of 11,520 octets/s each way\n");
  std::printf("(115200 baud) that drops, flips a bit of, and doubles each octet with the given\n");
  std::printf("probability each (so about three times that of damage); CRC-32 units.\n\n");
  std::printf("| damage per octet | octets delivered wrong | octets lost | time to the end, s | wire octets per line | restarts |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  for (double rate : {0.0, 1e-5, 1e-4, 1e-3, 3e-3}) {
    // The 500 lines passed here are also the divisor of r.wire below, so the two change together.
    const noise_run r = run_noise(rate, check_kind::crc32, 500, 12);
    std::printf("| %g | %.0f | %.0f | %.1f | %.1f | %.0f |\n", rate, r.wrong, r.lost, r.seconds, r.wire / 500,
                r.restarts);
  }
  return 0;
}
