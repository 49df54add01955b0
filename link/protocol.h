// The link protocol of `zorv link`: one end of a full-duplex link, with no
// I/O of its own. Octets typed or produced locally go in with
// link_take_local; what is to go on the line collects in `wire`; octets from
// the line go in with link_take_wire; what the far end sent collects in
// `local_out`. Time comes in as milliseconds from any fixed point.
//
// Each direction begins with a handshake (parameters, escape rule, check,
// warm-start text) and then carries one stream of the format per epoch.
// With a check, each unit on the line carries its length and a check seeded
// with its epoch and place; a damaged unit is never decoded, the receiver
// asks for a restart, and the sender begins a new epoch with fresh
// dictionaries from the last octet the receiver delivered. docs/link.md has
// the layout byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorv/zorv.h"

namespace zorv_link {

inline constexpr uint8_t PROTOCOL_VERSION = 1;

// The check on data units, by its size in octets. none sends the bare
// stream after the handshake, for a line that never damages octets.
enum class check_kind : uint8_t { none = 0, crc16 = 2, crc32 = 4 };

// What the two ends must agree on; the handshake compares it.
struct link_config {
  zorv::params p;
  check_kind check = check_kind::crc32;
  uint32_t prime_check = 0;   // CRC-32 of the warm-start text (0 for none)
  uint32_t prime_length = 0;  // its length in octets
};

// One end's handshake record.
struct hello {
  uint8_t version = PROTOCOL_VERSION;
  link_config config;
  uint32_t session = 0;    // chosen at random by each process
  bool seen_peer = false;  // this end has the far end's record
  uint16_t rows = 0, cols = 0;  // the window of this end's terminal; 0 when there is none
};

// The differences between two configurations in words, as this end's
// message would give them; empty when they agree.
std::string config_mismatch(const link_config& here, const link_config& far, uint8_t far_version);

// The protocol's timers and limits.
struct link_timing {
  int retry_ms = 500;                // a handshake, restart request or end unanswered this long is sent again
  int ack_ms = 1000;                 // delivered octets are confirmed at most this late...
  uint64_t ack_octets = 32 * 1024;   // ...or once this many have been delivered since the last confirmation
  int partial_ms = 1000;             // a unit still incomplete after this long is damaged
  int stall_ms = 4000;               // unconfirmed octets with no confirmation for this long are sent again
  int end_wait_ms = 10000;           // an end with no confirmation for this long fails
  int linger_ms = 500;               // after the end, how long to stay to confirm a repeated end
  size_t window = size_t{1} << 20;   // most original octets held until confirmed
};

// Timers for a line of `baud` bits per second (0: not known, a network).
link_timing timing_for_baud(long baud);

struct link_stats {
  uint64_t local_in = 0;   // octets taken from the local side
  uint64_t wire_out = 0;   // octets put on the line
  uint64_t wire_in = 0;    // octets taken from the line
  uint64_t local_out = 0;  // octets delivered to the local side
  uint64_t flushes = 0;    // messages flushed
  uint64_t damaged = 0;    // damaged or missing units found here
  uint64_t restarts = 0;   // epochs begun again by this end's sender
};

enum class link_phase : uint8_t {
  running,  // handshake, data, or the end (link_done says when it is over)
  failed,   // `error` says why
};

struct link_end {
  link_config config;
  link_timing timing;
  std::vector<uint8_t> prime;         // the warm-start text
  std::vector<uint8_t> primed_stream;  // its stream, flushed, as the receiver replays it
  hello own;

  link_phase phase = link_phase::running;
  std::string error;
  link_stats stats;

  // Handshake.
  std::optional<hello> peer;
  bool hello_confirmed = false;  // the far end has shown it has our record
  int64_t hello_at = 0;

  // Sending direction.
  std::optional<zorv::encoder> enc;
  bool tx_started = false;
  uint16_t tx_epoch = 0;
  uint16_t tx_seq = 0;
  std::vector<uint8_t> unconfirmed;  // original octets from `confirmed` on
  uint64_t confirmed = 0;            // octets the far end has delivered, as far as is known
  uint64_t taken = 0;                // octets taken from the local side
  std::vector<uint8_t> tx_stream;    // coded octets not yet in a unit
  size_t unit_limit = 247;           // most coded octets in a unit: halved at each restart, doubled at each confirmation
  bool tx_unflushed = false;
  bool local_ended = false;
  bool end_sent = false;
  int64_t end_at = 0;
  int64_t first_end_at = -1;
  int64_t restart_at = -1;
  int64_t tx_progress_at = 0;        // the last confirmation, or the last data sent
  int64_t confirmed_at = 0;          // the last confirmation

  // Receiving direction.
  std::vector<uint8_t> inbox;  // octets from the line not yet taken as units
  enum class rx_state : uint8_t { hunting, framed, bare } rx = rx_state::hunting;
  std::optional<zorv::decoder> dec;
  bool rx_started = false;
  bool rx_ended = false;
  uint16_t rx_epoch = 0;
  uint16_t rx_seq = 0;
  uint64_t rx_pos = 0;       // original offset of the next octet the decoder gives
  uint64_t delivered = 0;    // octets delivered to the local side
  uint64_t acked = 0;        // the last delivered count sent back
  int64_t ack_due_at = -1;   // when the unconfirmed delivered octets must be confirmed
  int64_t nak_at = 0;
  int64_t partial_at = -1;   // when the incomplete unit at the start of inbox began
  int64_t ended_at = -1;

  // When the far end's direction ends, this end's ends too (else it goes
  // on until its local side ends).
  bool end_with_far = true;

  // For the I/O side.
  std::vector<uint8_t> wire;       // octets to put on the line, in order
  std::vector<uint8_t> local_out;  // octets for the local side, in order
  bool discard_queued = false;     // a restart: what the line still holds for sending may be dropped
  bool close_wire = false;         // bare stream: the line is to be closed once `wire` is out
  bool window_changed = false;     // the far end's terminal window changed (peer->rows, cols)
  std::vector<uint8_t> scratch;
};

// Makes `end` ready: the coders can be had, the handshake is on the line.
// Fails (phase failed) when the parameters are out of range or no memory.
void link_open(link_end& end, const link_config& config, const link_timing& timing,
               std::span<const uint8_t> prime, uint32_t session, uint16_t rows, uint16_t cols,
               int64_t now);

// True while local octets may be taken: the handshake is done, the local
// side has not ended and the window has room.
bool link_wants_local(const link_end& end);
// Takes local octets (all of them: call only while link_wants_local).
void link_take_local(link_end& end, std::span<const uint8_t> in, int64_t now);
// Puts everything taken so far on the line, decodable at once.
void link_flush(link_end& end, int64_t now);
// The local side has ended: the stream is finished and the end sent.
void link_end_local(link_end& end, int64_t now);
// This end's terminal window is now rows x cols.
void link_send_window(link_end& end, uint16_t rows, uint16_t cols);

// Octets from the line.
void link_take_wire(link_end& end, std::span<const uint8_t> in, int64_t now);
// The line has ended (the far end closed it).
void link_wire_ended(link_end& end, int64_t now);

// Runs the timers that are due.
void link_tick(link_end& end, int64_t now);
// Milliseconds until link_tick has something to do; -1 for nothing.
int link_next_timer(const link_end& end, int64_t now);

// True once both directions are over and the end has lingered its time.
bool link_done(const link_end& end, int64_t now);

}  // namespace zorv_link
