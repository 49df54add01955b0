// A live link in one process: the sender compresses messages that arrive a
// few octets at a time and flushes after each one, so the receiver can
// decode every message as soon as it is on the wire. Exits with status 0
// when the receiver got back every byte that was sent.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "zorv/zorv.hpp"

using bytes = std::vector<uint8_t>;

// Repeats one call with a small output buffer while it asks for more room,
// appending what it writes to `out`. False when the stream is broken: the
// call's status then says why (malformed, for a decoder).
template <typename Call>
bool run_to_completion(Call call, bytes& out) {
  uint8_t buf[16];  // small on purpose: a call resumes where the last one stopped
  for (;;) {
    const zorv::result r = call(std::span<uint8_t>(buf));
    out.insert(out.end(), buf, buf + r.produced);
    if (r.state != zorv::status::more_output) {
      return r.state == zorv::status::ok || r.state == zorv::status::finished;
    }
  }
}

// Pushes all of `in` through an encoder or a decoder.
template <typename Coder>
bool push_all(Coder& coder, std::span<const uint8_t> in, bytes& out) {
  return run_to_completion([&](std::span<uint8_t> buf) {
    const zorv::result r = coder.push(in, buf);
    in = in.subspan(r.consumed);
    return r;
  }, out);
}

int main() {
  const zorv::params p;  // both ends must use the same values: they are not sent
  zorv::encoder sender(p);
  zorv::decoder receiver(p);
  if (sender.state() != zorv::status::ok || receiver.state() != zorv::status::ok) {
    std::puts("cannot set up the link");
    return 1;
  }
  bytes sent, wire, received;  // wire: sent but not yet taken by the receiver
  size_t wire_total = 0;
  for (int n = 0; n < 40; ++n) {
    const std::string message = "station 7 reading " + std::to_string(n * 37 % 101) + " status ok\n";
    const bytes octets(message.begin(), message.end());
    // The message trickles in. A working encoder takes all it is given: its
    // calls cannot fail, only run out of room, which run_to_completion handles.
    for (size_t at = 0; at < octets.size(); at += 5) {
      const size_t len = std::min<size_t>(5, octets.size() - at);
      push_all(sender, std::span(octets).subspan(at, len), wire);
    }
    sent.insert(sent.end(), octets.begin(), octets.end());
    // End of message: make all of it decodable at the far end now.
    run_to_completion([&](std::span<uint8_t> buf) { return sender.flush(buf); }, wire);
    wire_total += wire.size();
    // The far end decodes what has arrived: the whole message, at once.
    if (!push_all(receiver, wire, received)) {
      std::printf("receiver failed: %s, value %u\n", zorv::status_text(receiver.state()),
                  unsigned{receiver.error_value()});
      return 1;
    }
    wire.clear();
    if (received != sent) {
      std::printf("message %d did not arrive whole\n", n);
      return 1;
    }
  }
  // End of the stream on both sides.
  run_to_completion([&](std::span<uint8_t> buf) { return sender.finish(buf); }, wire);
  wire_total += wire.size();
  if (!push_all(receiver, wire, received) ||
      !run_to_completion([&](std::span<uint8_t> buf) { return receiver.finish(buf); }, received)) {
    std::printf("receiver failed: %s, value %u\n", zorv::status_text(receiver.state()),
                unsigned{receiver.error_value()});
    return 1;
  }
  std::printf("%zu octets of messages went as %zu octets\n", sent.size(), wire_total);
  return received == sent ? 0 : 1;
}
