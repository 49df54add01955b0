// Live links at line rate: each coder flushes after every message, and a
// line of 9600, 115200 or 1,000,000 bit/s (ten bits an octet, one queue per
// direction) carries what it gives. A message's latency is the time from its
// arrival at the sender until its last octet has crossed the line, plus the
// measured time to code and decode it; every stream is checked by decoding
// it whole at the end. Coders: none; deflate with Z_SYNC_FLUSH (level 1, 6,
// and 6 at window 10); zstd with ZSTD_e_flush (level 1, and 1 at window 10);
// lz4 frame with LZ4F_flush; zorv link with no check, CRC-16 and CRC-32.
//
//   link_relay > bench/results/link_relay.md   (also writes link_relay.svg)
#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "bench/telemetry_line.h"

namespace {

using octets = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

octets bytes(const std::string& s) { return octets(s.begin(), s.end()); }

// A coder: one call per message, returning the wire octets; `check` decodes
// everything sent and compares it with what was given.
struct coder {
  // The state of send and check sits behind shared_ptr captures: both closures work on one stream,
  // and std::function needs a copyable target. Messages must be sent in order, since one may be
  // coded from those before it.
  std::function<octets(const octets&)> send;
  std::function<bool(const octets& all_in)> check;
};

coder no_coder() {
  auto wire = std::make_shared<octets>();
  return {[wire](const octets& m) {
            wire->insert(wire->end(), m.begin(), m.end());
            return m;
          },
          [wire](const octets& all) { return *wire == all; }};
}

coder deflate_coder(int level, int window) {
  // zlib's state points back at its z_stream, so the struct stays at one heap address while copies
  // of the closure share it. The deleter ends the stream before freeing it.
  auto z = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* p) {
    deflateEnd(p);
    delete p;
  });
  // A negative window size selects raw deflate with no header or trailer, and the decoder must be
  // given the same: window 10 becomes -10, a history of 1024 octets. Windows under 15 also take
  // the smallest memory level, 1 in place of 8.
  deflateInit2(z.get(), level, Z_DEFLATED, -window, window < 15 ? 1 : 8, Z_DEFAULT_STRATEGY);
  auto wire = std::make_shared<octets>();
  return {[z, wire](const octets& m) {
            // deflate is called once per message, so the buffer must hold all its output at once;
            // the extra 64 octets leave room for what the flush adds.
            octets out(deflateBound(z.get(), m.size()) + 64);
            z->next_in = const_cast<Bytef*>(m.data());
            z->avail_in = static_cast<uInt>(m.size());
            z->next_out = out.data();
            z->avail_out = static_cast<uInt>(out.size());
            deflate(z.get(), Z_SYNC_FLUSH);
            out.resize(out.size() - z->avail_out);
            wire->insert(wire->end(), out.begin(), out.end());
            return out;
          },
          [wire, window](const octets& all) {
            z_stream d{};
            inflateInit2(&d, -window);
            // The 1024 octets of spare room let output that is too long show up as unequal instead
            // of being cut to the right length. The stream was never finished, so no end marker is
            // expected and the comparison alone decides.
            octets out(all.size() + 1024);
            d.next_in = wire->data();
            d.avail_in = static_cast<uInt>(wire->size());
            d.next_out = out.data();
            d.avail_out = static_cast<uInt>(out.size());
            inflate(&d, Z_SYNC_FLUSH);
            out.resize(out.size() - d.avail_out);
            inflateEnd(&d);
            return out == all;
          }};
}

coder zstd_coder(int level, int window) {
  auto c = std::shared_ptr<ZSTD_CCtx>(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, level);
  // A window of 0 leaves the level's own choice in force; 10 limits references to earlier messages
  // to 2^10 = 1024 octets back.
  if (window) ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, window);
  auto wire = std::make_shared<octets>();
  return {[c, wire](const octets& m) {
            octets out(ZSTD_compressBound(m.size()) + 64);
            ZSTD_inBuffer in{m.data(), m.size(), 0};
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            // The call returns 0 once everything given has been written out, so the message can be
            // decoded on arrival.
            while (ZSTD_compressStream2(c.get(), &o, &in, ZSTD_e_flush) != 0) {
            }
            out.resize(o.pos);
            wire->insert(wire->end(), out.begin(), out.end());
            return out;
          },
          [wire](const octets& all) {
            auto d = std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)>(ZSTD_createDCtx(), ZSTD_freeDCtx);
            octets out(all.size() + 1024);
            ZSTD_inBuffer in{wire->data(), wire->size(), 0};
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            while (in.pos < in.size) {
              if (ZSTD_isError(ZSTD_decompressStream(d.get(), &o, &in))) return false;
            }
            out.resize(o.pos);
            return out == all;
          }};
}

coder lz4_coder() {
  LZ4F_cctx* raw = nullptr;
  LZ4F_createCompressionContext(&raw, LZ4F_VERSION);
  auto c = std::shared_ptr<LZ4F_cctx>(raw, LZ4F_freeCompressionContext);
  auto prefs = std::make_shared<LZ4F_preferences_t>();
  *prefs = LZ4F_preferences_t{};
  // Linked blocks may refer back to earlier blocks, so a message can profit from those sent before
  // it.
  prefs->frameInfo.blockMode = LZ4F_blockLinked;
  auto wire = std::make_shared<octets>();
  // The frame header is written once, ahead of the first message, whose wire size includes it. The
  // flag is shared because the closure may be copied.
  auto started = std::make_shared<bool>(false);
  return {[c, prefs, wire, started](const octets& m) {
            octets out(LZ4F_compressBound(m.size(), prefs.get()) + LZ4F_HEADER_SIZE_MAX + 64);
            size_t n = 0;
            if (!*started) {
              n = LZ4F_compressBegin(c.get(), out.data(), out.size(), prefs.get());
              *started = true;
            }
            // Each step appends at offset n. The update may keep input back in the context, and
            // the flush forces it out with this message.
            n += LZ4F_compressUpdate(c.get(), out.data() + n, out.size() - n, m.data(), m.size(), nullptr);
            n += LZ4F_flush(c.get(), out.data() + n, out.size() - n, nullptr);
            out.resize(n);
            wire->insert(wire->end(), out.begin(), out.end());
            return out;
          },
          [wire](const octets& all) {
            LZ4F_dctx* d = nullptr;
            LZ4F_createDecompressionContext(&d, LZ4F_VERSION);
            octets out(all.size() + 1024);
            // src and dst go in as the sizes available and come back as the sizes used, so dst is
            // then the decoded length.
            size_t src = wire->size(), dst = out.size();
            LZ4F_decompress(d, out.data(), &dst, wire->data(), &src, nullptr);
            LZ4F_freeDecompressionContext(d);
            out.resize(dst);
            return out == all;
          }};
}

// zorv link in-process: the sender's units, delivered to a receiver in step.
coder zorv_coder(zorv_link::check_kind k) {
  struct pair {
    zorv_link::link_end a, b;
  };
  auto p = std::make_shared<pair>();
  zorv_link::link_config c;
  c.check = k;
  zorv_link::link_open(p->a, c, zorv_link::timing_for_baud(115200), {}, 1, 0, 0, 0);
  zorv_link::link_open(p->b, c, zorv_link::timing_for_baud(115200), {}, 2, 0, 0, 0);
  const auto exchange = [p] {
    octets x, y;
    x.swap(p->a.wire);
    y.swap(p->b.wire);
    zorv_link::link_take_wire(p->b, x, 0);
    zorv_link::link_take_wire(p->a, y, 0);
  };
  // Opening octets cross before the first message, so they count towards neither its size nor its
  // latency.
  for (int i = 0; i < 3; ++i) exchange();
  return {[p, exchange](const octets& m) {
            zorv_link::link_take_local(p->a, m, 0);
            zorv_link::link_flush(p->a, 0);
            // Copied, not moved, because exchange still has to deliver the same octets to b.
            // exchange runs inside send, so the time measured for this coder includes b's
            // decoding.
            octets out = p->a.wire;
            exchange();
            p->b.wire.clear();  // confirmations go the other way, on their own queue
            // b has decoded the messages as they came, so its collected output is compared without
            // a second pass.
            return out;
          },
          [p](const octets& all) { return p->b.local_out == all; }};
}

struct coder_kind {
  const char* name;
  // Builds a new coder for each run, so no history passes from one workload or rate to the next.
  std::function<coder()> make;
};

const coder_kind CODERS[] = {
    {"none", no_coder},
    {"deflate -1 sync", [] { return deflate_coder(1, 15); }},
    {"deflate -6 sync", [] { return deflate_coder(6, 15); }},
    {"deflate -6 w10 sync", [] { return deflate_coder(6, 10); }},
    {"zstd -1 flush", [] { return zstd_coder(1, 0); }},
    {"zstd -1 w10 flush", [] { return zstd_coder(1, 10); }},
    {"lz4 frame flush", lz4_coder},
    {"zorv link, no check", [] { return zorv_coder(zorv_link::check_kind::none); }},
    {"zorv link, crc16", [] { return zorv_coder(zorv_link::check_kind::crc16); }},
    {"zorv link, crc32", [] { return zorv_coder(zorv_link::check_kind::crc32); }},
};

// One message and its arrival time at the sender. Within a workload at_ms must not decrease, since
// run treats the list as a queue.
struct message {
  double at_ms;
  octets data;
};

std::string log_line(int i, std::mt19937& rng) {
  static const char* const what[] = {"Accepted publickey for deploy from 10.0.3.17 port 52144 ssh2",
                                     "pam_unix(cron:session): session opened for user root(uid=0)",
                                     "Started Daily apt upgrade and clean activities.",
                                     "kernel: [UFW BLOCK] IN=eth0 OUT= SRC=203.0.113.9 DST=10.0.0.2 PROTO=TCP",
                                     "systemd[1]: logrotate.service: Succeeded.",
                                     "CRON[4121]: (root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 1)"};
  char line[256];
  // i is taken as seconds for the time stamp: 125 gives 18:02:05, and the minutes wrap after 3600.
  // Every third line, counting from 0, is marked CRON.
  std::snprintf(line, sizeof line, "Dec 20 18:%02d:%02d host %s[%d]: %s\n", (i / 60) % 60, i % 60,
                i % 3 ? "sshd" : "CRON", 1000 + static_cast<int>(rng() % 9000), what[rng() % 6]);
  return line;
}

const char* const COMMANDS[] = {"ls -l\r", "cd /var/log\r", "tail -n 5 syslog\r", "uptime\r", "df -h /\r", "date\r"};

struct workload {
  const char* name;
  std::vector<message> messages;
};

std::vector<workload> workloads() {
  std::vector<workload> w;
  // One generator feeds the loads in turn, so changing how many lines one load draws changes the
  // text of those after it.
  std::mt19937 rng(1);
  workload keys{"keystrokes", {}};
  double t = 0;
  for (int i = 0; i < 60; ++i) {
    for (char c : std::string(COMMANDS[i % 6])) {
      t += 120;  // a typist's pace
      keys.messages.push_back({t, {static_cast<uint8_t>(c)}});
    }
  }
  w.push_back(keys);
  workload shell{"shell output", {}};
  for (int i = 0; i < 200; ++i) {
    std::string out;
    for (int k = 0; k < 3; ++k) out += log_line(i * 3 + k, rng);
    shell.messages.push_back({i * 700.0, bytes(out + "$ ")});
  }
  w.push_back(shell);
  workload tele{"telemetry, 20 lines/s", {}};
  for (int i = 0; i < 1000; ++i) tele.messages.push_back({i * 50.0, bytes(zorv_bench::telemetry_line(i, rng))});
  w.push_back(tele);
  workload logs{"bulk log, 1 line/ms", {}};
  for (int i = 0; i < 3000; ++i) logs.messages.push_back({i * 1.0, bytes(log_line(i, rng))});
  w.push_back(logs);
  return w;
}

struct result {
  double octets_per_message = 0, median_ms = 0, p99_ms = 0;
  bool checked = false;
};

result run(const coder_kind& k, const workload& w, double bits_per_s) {
  coder c = k.make();
  octets all;
  std::vector<double> latency;
  double line_free = 0, total = 0;
  for (const message& m : w.messages) {
    const auto t0 = clock_type::now();
    const octets wire = c.send(m.data);
    // Only send is timed; keeping the copy for the final check is outside the measurement.
    const double code_ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    all.insert(all.end(), m.data.begin(), m.data.end());
    // A message starts when it is coded and the line is free, whichever is later. At 9600 bit/s
    // 120 octets take 120 * 10 * 1000 / 9600 = 125 ms; if the next 120 arrive at 50 ms, they wait
    // until 125, finish at 250 and have a latency of 200 ms, coding time aside.
    const double start = std::max(m.at_ms + code_ms, line_free);
    line_free = start + static_cast<double>(wire.size()) * 10 * 1000 / bits_per_s;
    latency.push_back(line_free - m.at_ms);
    total += static_cast<double>(wire.size());
  }
  result r;
  r.checked = c.check(all);
  std::sort(latency.begin(), latency.end());
  r.octets_per_message = total / static_cast<double>(w.messages.size());
  // Indexes into the sorted list, the upper middle for an even count: 1000 messages give 500 and
  // 990. The workload must hold at least one message.
  r.median_ms = latency[latency.size() / 2];
  r.p99_ms = latency[latency.size() * 99 / 100];
  return r;
}

void chart(const std::vector<std::pair<std::string, result>>& points, const char* path) {
  FILE* f = std::fopen(path, "w");
  // A file that cannot be opened leaves the chart out without stopping the run.
  if (!f) return;
  const double w = 760, h = 420, left = 70, bottom = 50, top = 30, right = 200;
  double max_x = 1, max_y = 10;
  for (const auto& p : points) {
    max_x = std::max(max_x, p.second.octets_per_message);
    max_y = std::max(max_y, p.second.median_ms);
  }
  max_x *= 1.1;
  // Latency on a scale of powers of ten, from 10 ms up: a line that cannot
  // keep up queues for seconds.
  const int decades = std::max(1, static_cast<int>(std::ceil(std::log10(max_y))) - 1);
  const auto px = [&](double x) { return left + x / max_x * (w - left - right); };
  // SVG's y grows downward, so the height is subtracted from the bottom edge. Values under 10 ms
  // sit on the axis. A highest median of 5000 ms gives ceil(3.7) - 1 = 3 decades over 340 units,
  // so 100 ms lies one third of the way up, at about 257.
  const auto py = [&](double y) {
    const double d = std::log10(std::max(y, 10.0)) - 1;
    return h - bottom - d / decades * (h - bottom - top);
  };
  std::fprintf(f, "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif' font-size='11'>\n", w, h);
  std::fprintf(f, "<rect width='100%%' height='100%%' fill='white'/>\n");
  std::fprintf(f, "<text x='%.0f' y='18' font-size='13'>Telemetry at 9600 bit/s: median latency against wire octets per line</text>\n", left);
  std::fprintf(f, "<line x1='%.0f' y1='%.0f' x2='%.0f' y2='%.0f' stroke='black'/>\n", left, h - bottom, w - right, h - bottom);
  std::fprintf(f, "<line x1='%.0f' y1='%.0f' x2='%.0f' y2='%.0f' stroke='black'/>\n", left, h - bottom, left, top);
  for (int i = 0; i <= 5; ++i) {
    std::fprintf(f, "<text x='%.1f' y='%.0f' text-anchor='middle'>%.0f</text>\n", px(max_x * i / 5), h - bottom + 15, max_x * i / 5);
  }
  for (int d = 0; d <= decades; ++d) {
    // Mark d stands for 10^(d+1) ms, matching the offset of 1 in py, so the marks run from 10 up.
    const double v = std::pow(10.0, d + 1);
    std::fprintf(f, "<text x='%.0f' y='%.1f' text-anchor='end'>%.0f</text>\n", left - 5, py(v) + 4, v);
    std::fprintf(f, "<line x1='%.0f' y1='%.1f' x2='%.0f' y2='%.1f' stroke='#eee'/>\n", left, py(v), w - right, py(v));
  }
  std::fprintf(f, "<text x='%.0f' y='%.0f' text-anchor='middle'>wire octets per line</text>\n", (left + w - right) / 2, h - 12);
  std::fprintf(f, "<text x='15' y='%.0f' transform='rotate(-90 15 %.0f)' text-anchor='middle'>median latency, ms</text>\n", (h) / 2, h / 2);
  int i = 0;
  for (const auto& p : points) {
    const bool ours = p.first.rfind("zorv", 0) == 0;
    const double x = px(p.second.octets_per_message), y = py(p.second.median_ms);
    std::fprintf(f, "<circle cx='%.1f' cy='%.1f' r='4' fill='%s'/>\n", x, y, ours ? "#c0392b" : "#2c3e50");
    // A leader runs from the point to its label; the labels are stacked 14 units apart at the
    // right so that neighbouring points do not overprint their text.
    std::fprintf(f, "<line x1='%.1f' y1='%.1f' x2='%.0f' y2='%.0f' stroke='#bbb'/>\n", x, y, w - right + 10, top + 14.0 * i);
    std::fprintf(f, "<text x='%.0f' y='%.0f'>%s (%.1f, %.1f ms)</text>\n", w - right + 14, top + 14.0 * i + 4, p.first.c_str(),
                 p.second.octets_per_message, p.second.median_ms);
    ++i;
  }
  std::fprintf(f, "</svg>\n");
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const char* svg = argc > 1 ? argv[1] : "link_relay.svg";
  // Built once, so every coder gets the same messages at every rate.
  const std::vector<workload> loads = workloads();
  std::printf("# Live links at line rate\n\n");
  std::printf("Each coder flushes after every message; one queue per direction at the rate given, ten bits\n");
  std::printf("an octet; latency from a message's arrival to its last octet across the line, with the\n");
  std::printf("measured coding time; every stream checked by decoding it whole. Workloads: keystrokes\n");
  std::printf("120 ms apart, shell replies (three log lines and a prompt, 0.7 s apart), telemetry lines\n");
  std::printf("(~126 octets, 20 a second: 252%% of 9600 bit/s uncompressed), log lines at 1 a millisecond.\n");
  std::printf("Cells: wire octets per message / median ms / p99 ms.\n");
  std::vector<std::pair<std::string, result>> points;
  for (double rate : {9600.0, 115200.0, 1000000.0}) {
    std::printf("\n## %.0f bit/s\n\n| coder |", rate);
    for (const workload& w : loads) std::printf(" %s |", w.name);
    std::printf("\n|---|");
    for (size_t i = 0; i < loads.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (const coder_kind& k : CODERS) {
      std::printf("| %s |", k.name);
      for (const workload& w : loads) {
        const result r = run(k, w, rate);
        // A failed check marks the cell; the run goes on and the exit code stays 0.
        std::printf(" %.1f / %.2f / %.2f%s |", r.octets_per_message, r.median_ms, r.p99_ms, r.checked ? "" : " (round trip FAILED)");
        // The rate comes unchanged from the list above, so comparing doubles for equality holds.
        // Only the telemetry column at 9600 bit/s reaches the chart.
        if (rate == 9600.0 && std::strncmp(w.name, "telemetry", 9) == 0) points.emplace_back(k.name, r);
      }
      std::printf("\n");
    }
  }
  chart(points, svg);
  return 0;
}
