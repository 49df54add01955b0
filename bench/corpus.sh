# The benchmark corpus, made from files on this machine by the recipe of
# bench/run.sh (English text, C headers, an ELF binary, and a mixture of the
# three), for scripts that source this file:
#
#   assemble_corpus DIR TEXT_BYTES HEADER_BYTES BINARY_BYTES MIX_BYTES MIX_CHUNK
#
# writes DIR/text.txt, DIR/headers.h, DIR/binary.elf and DIR/mix.bin and
# prints one line per file on standard error saying what it holds.

corpus_size_of() { stat -c %s "$1"; }

# Appends the textual files named on stdin (no NUL in them) to $2 until it
# holds $1 bytes, then cuts it to exactly that.
corpus_concat_text() {
  local limit=$1 dest=$2 f have
  : >>"$dest"
  while IFS= read -r f; do
    have=$(corpus_size_of "$dest")
    [ "$have" -ge "$limit" ] && break
    grep -Iq . "$f" 2>/dev/null || continue
    head -c $((limit - have)) "$f" >>"$dest"
  done
  cat >/dev/null  # the rest of the list, so its writers end normally
  truncate -s "$(( $(corpus_size_of "$dest") < limit ? $(corpus_size_of "$dest") : limit ))" "$dest"
}

# The largest ELF file of at most 16 MB under the usual program folders.
corpus_largest_elf() {
  local size path
  find /usr/bin /usr/lib /usr/libexec -type f -size -16777217c -printf '%s %p\n' 2>/dev/null |
    sort -k1,1nr -k2 | {
      while read -r size path; do
        if [ "$(head -c 4 "$path" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
          printf '%s\n' "$path"
          break
        fi
      done
      cat >/dev/null
    }
}

assemble_corpus() {
  local dir=$1 text_bytes=$2 header_bytes=$3 binary_bytes=$4 mix_bytes=$5 mix_chunk=$6 elf i k src total
  mkdir -p "$dir"
  {
    find /usr/share/common-licenses -type f 2>/dev/null | sort
    find /usr/share/doc -type f \( -name copyright -o -name 'README*' -o -name '*.txt' \) \
      ! -name '*.gz' 2>/dev/null | sort
  } | corpus_concat_text "$text_bytes" "$dir/text.txt"
  find /usr/include -type f -name '*.h' 2>/dev/null | sort | corpus_concat_text "$header_bytes" "$dir/headers.h"
  elf=$(corpus_largest_elf)
  [ -n "$elf" ] || { echo "corpus: no ELF file under /usr/bin, /usr/lib or /usr/libexec" >&2; return 1; }
  head -c "$binary_bytes" "$elf" >"$dir/binary.elf"
  # Chunks of the three files in rotation, each read on from where its
  # previous chunk ended and wrapping at its end.
  local sources=("$dir/text.txt" "$dir/headers.h" "$dir/binary.elf") offsets=(0 0 0)
  : >"$dir/mix.bin"
  for ((i = 0; i * mix_chunk < mix_bytes; i++)); do
    k=$((i % 3))
    src=${sources[$k]}
    total=$(corpus_size_of "$src")
    [ "${offsets[$k]}" -ge "$total" ] && offsets[$k]=0
    dd if="$src" bs=64K iflag=skip_bytes,count_bytes skip="${offsets[$k]}" count="$mix_chunk" \
      status=none >>"$dir/mix.bin"
    offsets[$k]=$((offsets[$k] + mix_chunk))
  done
  truncate -s "$mix_bytes" "$dir/mix.bin"
  echo "corpus: text.txt: English text of /usr/share/common-licenses and /usr/share/doc" >&2
  echo "corpus: headers.h: /usr/include/**/*.h in name order" >&2
  echo "corpus: binary.elf: first $binary_bytes bytes of $elf" >&2
  echo "corpus: mix.bin: $((mix_chunk / 1024)) KB chunks of the three in rotation" >&2
}
