// A link concentrator's loop: many links, each a pipe that messages arrive
// on. Each turn polls the links, reads a message from every link that has
// one, compresses them all with one batch call (a flush after each message,
// so that each is decodable as soon as it is sent), and hands each link's
// octets on. Here "on" is the far end of the link, a decoder per link, run
// as a batch too; the program exits with status 0 when every message came
// back intact.
//
// The link states live in one arena of caller memory, aligned to 2 MiB and
// offered to the kernel for huge pages, so that with thousands of links a
// state fetched from memory needs fewer page walks.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zorv/zorv.hpp"

namespace {

constexpr size_t LINKS = 64;
constexpr size_t MESSAGES_PER_LINK = 20;
constexpr size_t MAX_MESSAGE = 256;

// Memory for n objects of `each` octets, 2 MiB aligned, asked to be backed by
// huge pages. The kernel may decline (the advice is then harmless), so a
// failed madvise is not an error.
struct arena {
  static constexpr size_t HUGE_PAGE = size_t{2} << 20;
  std::byte* base = nullptr;
  size_t each = 0;

  arena(size_t n, size_t object_size) : each((object_size + 63) / 64 * 64) {
    const size_t total = (n * each + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    base = static_cast<std::byte*>(std::aligned_alloc(HUGE_PAGE, total));
    if (base) madvise(base, total, MADV_HUGEPAGE);
  }
  ~arena() { std::free(base); }
  arena(const arena&) = delete;
  arena& operator=(const arena&) = delete;
  std::byte* slot(size_t i) const { return base + i * each; }
};

struct serial_link {
  int read_fd = -1;   // the concentrator's end
  int write_fd = -1;  // the device's end, written by the simulation below
  size_t next = 0;       // messages the device has sent
  std::string sent;      // what the device sent
  std::string received;  // what the far end decoded
};

std::string message(size_t link, size_t n) {
  return "link " + std::to_string(link) + " reading " + std::to_string(n) + ": temperature=" +
         std::to_string(200 + (link * 7 + n * 3) % 50) + " status=ok\n";
}

}  // namespace

int main() {
  const zorv_params p = zorv::to_c(zorv::params{});
  const size_t enc_size = zorv_encoder_size(&p), dec_size = zorv_decoder_size(&p);
  arena enc_mem(LINKS, enc_size), dec_mem(LINKS, dec_size);
  if (!enc_mem.base || !dec_mem.base) return 1;
  std::vector<zorv_encoder*> enc(LINKS);
  std::vector<zorv_decoder*> dec(LINKS);
  std::vector<serial_link> links(LINKS);
  for (size_t i = 0; i < LINKS; ++i) {
    enc[i] = zorv_encoder_init(enc_mem.slot(i), enc_mem.each, &p);
    dec[i] = zorv_decoder_init(dec_mem.slot(i), dec_mem.each, &p);
    int fds[2];
    if (!enc[i] || !dec[i] || pipe(fds) != 0) return 1;
    links[i].read_fd = fds[0];
    links[i].write_fd = fds[1];
  }

  // Every job of a batch has its own room: the outputs are read after the call.
  const size_t wire_room = zorv::encoder_bound(MAX_MESSAGE) + 5;
  const size_t text_room = zorv_decoder_bound(wire_room, &p);
  std::vector<uint8_t> in(LINKS * MAX_MESSAGE), wire(LINKS * wire_room), text(LINKS * text_room);
  std::vector<pollfd> polled(LINKS);
  std::vector<zorv_encoder_job> enc_jobs;
  std::vector<zorv_decoder_job> dec_jobs;
  std::vector<size_t> job_link;
  for (size_t turn = 0;; ++turn) {
    // The devices: every third link gets its next message each turn.
    bool more_to_come = false;
    for (size_t i = turn % 3; i < LINKS; i += 3) {
      serial_link& l = links[i];
      if (l.next == MESSAGES_PER_LINK) continue;
      const std::string m = message(i, l.next++);
      if (write(l.write_fd, m.data(), m.size()) != static_cast<ssize_t>(m.size())) return 1;
      l.sent += m;
    }
    for (const serial_link& l : links) more_to_come = more_to_come || l.next < MESSAGES_PER_LINK;

    // Poll, then gather every ready link into one batch.
    for (size_t i = 0; i < LINKS; ++i) polled[i] = {links[i].read_fd, POLLIN, 0};
    if (poll(polled.data(), polled.size(), 0) < 0) return 1;
    enc_jobs.clear();
    job_link.clear();
    for (size_t i = 0; i < LINKS; ++i) {
      if (!(polled[i].revents & POLLIN)) continue;
      uint8_t* buf = &in[enc_jobs.size() * MAX_MESSAGE];
      const ssize_t n = read(links[i].read_fd, buf, MAX_MESSAGE);
      if (n <= 0) return 1;
      const size_t k = enc_jobs.size();
      enc_jobs.push_back({enc[i], buf, static_cast<size_t>(n), &wire[k * wire_room], wire_room, 1, {}});
      job_link.push_back(i);
    }
    if (enc_jobs.empty()) {
      if (more_to_come) continue;
      break;
    }
    zorv_encoder_push_batch(enc_jobs.data(), enc_jobs.size());

    // Each link's octets are ready once the call has returned; here they go
    // straight to the far end's decoders, also as one batch.
    dec_jobs.clear();
    for (size_t k = 0; k < enc_jobs.size(); ++k) {
      if (enc_jobs[k].result.status != ZORV_OK) return 1;
      dec_jobs.push_back({dec[job_link[k]], enc_jobs[k].out, enc_jobs[k].result.written, &text[k * text_room],
                          text_room, {}});
    }
    zorv_decoder_push_batch(dec_jobs.data(), dec_jobs.size());
    for (size_t k = 0; k < dec_jobs.size(); ++k) {
      if (dec_jobs[k].result.status != ZORV_OK) return 1;
      links[job_link[k]].received.append(static_cast<const char*>(dec_jobs[k].out), dec_jobs[k].result.written);
    }
  }

  size_t intact = 0;
  for (serial_link& l : links) {
    intact += l.received == l.sent;
    close(l.read_fd);
    close(l.write_fd);
  }
  std::printf("%zu of %zu links delivered every message intact\n", intact, LINKS);
  return intact == LINKS ? 0 : 1;
}
