#!/bin/bash
# Compresses and decodes an input larger than 4 GiB with zorv4p, all through
# named pipes, so nothing but a few small files touches the disk:
#
#   generator -> zorv4p -> (count octets) -> zorv4p -d -> sha256sum
#
# The generator is deterministic: text-like segments (seeded words, which
# the encoder codes in compressed mode) alternate with pseudo-random ones
# (which send it back to transparent mode). It reports the SHA-256 of all it
# wrote. Checks: both runs end with status 0, the decoded stream has the
# generator's SHA-256, the report's "bytes in" is the exact size, and its
# "bytes out" is no more than the stream's length.
#
# Usage: tests/large_input.sh BUILD_DIR [SIZE]   (SIZE in octets, default 4.5 GiB + 4321)
# Not part of the default test run: it takes a few minutes. Prints one line.
set -u

build_dir=${1:?usage: large_input.sh BUILD_DIR [SIZE]}
size=${2:-$((9 * 512 * 1024 * 1024 + 4321))}
program=$(cd "$build_dir" && pwd)/zorv4p
if [[ ! -x $program ]]; then
  echo "large_input: FAIL no zorv4p in $build_dir"
  exit 2
fi
python=$(command -v python3)

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-large-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

read -r -d '' generator <<'EOF'
import hashlib, random, sys

size, sum_path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20240611)
letters = "etaoinshrdlucmfwypvbgkjqxz"
vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 9))) for _ in range(400)]
seps = [" ", " ", " ", " ", ", ", ".\n", "\n"]

# A few text blocks made once; segments are cut from them at varying offsets.
blocks = []
for _ in range(24):
    words, n = [], 0
    while n < 1 << 18:
        w = rng.choice(vocab) + rng.choice(seps)
        words.append(w)
        n += len(w)
    blocks.append("".join(words).encode())

out = sys.stdout.buffer
digest = hashlib.sha256()
left = size
while left:
    n = min(left, rng.randint(1 << 16, 1 << 20))
    if rng.random() < 0.6:
        block = blocks[rng.randrange(len(blocks))]
        at = rng.randrange(len(block))
        chunk = ((block[at:] + block[:at]) * (n // len(block) + 1))[:n]
    else:
        chunk = rng.randbytes(n)
    digest.update(chunk)
    out.write(chunk)
    left -= n
out.flush()
with open(sum_path, "w") as f:
    f.write(digest.hexdigest() + "\n")
EOF

cd "$work" || exit 2
mkfifo in.fifo stream.fifo stream2.fifo out.fifo
start=$(date +%s)

"$python" -c "$generator" "$size" gen.sum >in.fifo &
pids+=($!)
gen_pid=$!
"$program" in.fifo stream.fifo >compress.log 2>&1 &
pids+=($!)
compress_pid=$!
tee stream2.fifo <stream.fifo | wc -c >stream.size &
pids+=($!)
count_pid=$!
"$program" -d stream2.fifo out.fifo >decode.log 2>&1 &
pids+=($!)
decode_pid=$!
sha256sum <out.fifo | cut -d' ' -f1 >dec.sum &
pids+=($!)
sum_pid=$!

wait "$gen_pid"; gen_status=$?
wait "$compress_pid"; compress_status=$?
wait "$count_pid"
wait "$decode_pid"; decode_status=$?
wait "$sum_pid"
pids=()
seconds=$(($(date +%s) - start))

fail() {
  echo "large_input: FAIL $* (size $size, ${seconds} s)"
  exit 1
}
[[ $gen_status -eq 0 ]] || fail "generator status $gen_status"
[[ $compress_status -eq 0 ]] || fail "compress status $compress_status"
[[ $decode_status -eq 0 ]] || fail "decode status $decode_status"
bytes_in=$(sed -n 's/^           \.\. bytes in \([0-9]*\) $/\1/p' compress.log)
bytes_out=$(sed -n 's/^           \.\. bytes out \([0-9]*\) $/\1/p' compress.log)
stream_size=$(cat stream.size)
[[ $(cat dec.sum) == "$(cat gen.sum)" ]] || fail "decoded SHA-256 $(cat dec.sum) is not $(cat gen.sum)"
[[ $bytes_in == "$size" ]] || fail "bytes in '$bytes_in', expected $size"
[[ -n $bytes_out ]] && ((bytes_out > 0 && bytes_out <= stream_size)) ||
  fail "bytes out '$bytes_out' against a stream of $stream_size"
((stream_size < size)) || fail "stream of $stream_size octets: compressed mode never paid off"
echo "large_input: PASS $size octets in, stream $stream_size octets (bytes out $bytes_out)," \
  "SHA-256 $(cut -c1-16 gen.sum)... matches, ${seconds} s"
