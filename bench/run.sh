#!/usr/bin/env bash
# Side-by-side table: zorv4p, zorv4 and zorv (on one thread and on every
# core) against compress, gzip -1, lz4 -1 and zstd -1 on a corpus gathered
# from this machine. Compression ratio, compress and decode speed
# (hyperfine), peak resident memory (GNU time), each also relative to
# compress; Markdown tables and a gnuplot chart of ratio against speed.
#
#   bash bench/run.sh [--quick] [--out DIR] [--build DIR] [--rounds N] [--runs N]
#                     [--micro] [--keep]
#
#   --quick      tiny corpus (a few hundred KB), one round of 2 runs, no chart
#   --out DIR    where latest.md, the chart and the raw timings go (default bench/results)
#   --build DIR  build folder for the release programs (default build-bench-release)
#   --rounds N   timing rounds; every round times each command --runs times, and
#                the order of the commands reverses from one round to the next
#   --runs N     runs per command per round
#   --micro      also build and run the micro-benchmarks and the many-links benchmark
#   --keep       keep the work folder (corpus, compressed and decoded files)
#
# Missing Debian packages are installed with apt-get (as root, or through sudo).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0
micro=0
keep=0
out=""
build=""
rounds=""
runs=""

usage() { sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --micro) micro=1 ;;
    --keep) keep=1 ;;
    --out) out=$2; shift ;;
    --build) build=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --runs) runs=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

out=${out:-$repo/bench/results}
build=${build:-$repo/build-bench-release}
if [ "$quick" = 1 ]; then
  rounds=${rounds:-1}; runs=${runs:-2}; warmup=0
  text_bytes=$((64 * 1024)); header_bytes=$((64 * 1024)); binary_bytes=$((64 * 1024))
  mix_bytes=$((192 * 1024)); mix_chunk=$((16 * 1024))
else
  rounds=${rounds:-3}; runs=${runs:-2}; warmup=1
  text_bytes=$((4 * 1024 * 1024)); header_bytes=$((4 * 1024 * 1024)); binary_bytes=$((10 * 1024 * 1024))
  mix_bytes=$((64 * 1024 * 1024)); mix_chunk=$((256 * 1024))
fi

# --- packages -------------------------------------------------------------

# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

packages=(hyperfine ncompress lz4 zstd gzip time jq cmake g++)
[ "$quick" = 1 ] || packages+=(gnuplot-nox)
[ "$micro" = 1 ] && packages+=(libbenchmark-dev)
ensure_packages "${packages[@]}"

# --- build ----------------------------------------------------------------

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && generator=()
bench_flag=OFF
targets=(zorv4 zorv4p zorv_program)
if [ "$micro" = 1 ]; then bench_flag=ON; targets+=(codec_bench links_bench); fi
say "building ${targets[*]} in $build"
cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCHMARKS=$bench_flag >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null
zorv4=$build/zorv4
zorv4p=$build/zorv4p
zorv=$build/zorv

# --- corpus ---------------------------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-bench.XXXXXX")
if [ "$keep" = 1 ]; then say "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
corpus=$work/corpus
mkdir -p "$corpus" "$work/coded" "$work/times" "$out"

size_of() { stat -c %s "$1"; }

# shellcheck source=bench/corpus.sh
source "$repo/bench/corpus.sh"
say "assembling the corpus"
assemble_corpus "$corpus" "$text_bytes" "$header_bytes" "$binary_bytes" "$mix_bytes" "$mix_chunk" 2>/dev/null
elf=$(corpus_largest_elf)

files=(text.txt headers.h binary.elf mix.bin)
declare -A describe=(
  [text.txt]="English text: /usr/share/common-licenses, then copyright, README* and *.txt files of /usr/share/doc, in name order"
  [headers.h]="C/C++ headers: /usr/include/**/*.h in name order"
  [binary.elf]="ELF binary: first $binary_bytes bytes of $elf ($(size_of "$elf") bytes)"
  [mix.bin]="mixture: $((mix_chunk / 1024)) KB chunks of the three files above in rotation"
)
for f in "${files[@]}"; do say "  $f  $(size_of "$corpus/$f") bytes  ${describe[$f]}"; done

# --- tools ----------------------------------------------------------------

tools=(zorv4p zorv4 "zorv -T1" "zorv -T0" compress "gzip -1" "lz4 -1" "zstd -1")
# How each tool is run: "files" tools take IN OUT and talk on the console,
# "stream" tools read stdin and write stdout.
declare -A kind=([zorv4p]=files [zorv4]=files ["zorv -T1"]=stream ["zorv -T0"]=stream [compress]=stream
                 ["gzip -1"]=stream ["lz4 -1"]=stream ["zstd -1"]=stream)
declare -A enc_args=([zorv4p]="$zorv4p" [zorv4]="$zorv4" ["zorv -T1"]="$zorv -T1 -q -c"
                     ["zorv -T0"]="$zorv -T0 -q -c" [compress]="compress -f -c"
                     ["gzip -1"]="gzip -1 -c" ["lz4 -1"]="lz4 -1 -q -c" ["zstd -1"]="zstd -1 -q -c")
declare -A dec_args=([zorv4p]="$zorv4p -d" [zorv4]="$zorv4 -d" ["zorv -T1"]="$zorv -d -T1 -q -c"
                     ["zorv -T0"]="$zorv -d -T0 -q -c" [compress]="compress -d -c"
                     ["gzip -1"]="gzip -d -c" ["lz4 -1"]="lz4 -d -q -c" ["zstd -1"]="zstd -d -q -c")
declare -A suffix=([zorv4p]=zv4p [zorv4]=zv4 ["zorv -T1"]=zrv1 ["zorv -T0"]=zrv0 [compress]=Z
                   ["gzip -1"]=gz ["lz4 -1"]=lz4 ["zstd -1"]=zst)

# hyperfine runs every command directly (no shell, so nothing is subtracted
# and a process start counts for every tool alike): the command line for tool
# $1, direction $2 (enc/dec), input $3, and where its output goes for output $4.
command_line() {
  local args
  if [ "$2" = enc ]; then args=${enc_args[$1]}; else args=${dec_args[$1]}; fi
  if [ "${kind[$1]}" = files ]; then
    printf "%s '%s' '%s'" "$args" "$3" "$4"
  else
    printf "%s '%s'" "$args" "$3"
  fi
}
output_of() { if [ "${kind[$1]}" = files ]; then echo null; else echo "$2"; fi; }

# Runs the same command once under GNU time; prints the peak RSS in KB.
peak_rss() {
  local args m=$work/rss.$$
  if [ "$2" = enc ]; then args=${enc_args[$1]}; else args=${dec_args[$1]}; fi
  # shellcheck disable=SC2086 # args is a command and its options
  if [ "${kind[$1]}" = files ]; then
    /usr/bin/time -f %M -o "$m" $args "$3" "$4" >/dev/null
  else
    /usr/bin/time -f %M -o "$m" $args <"$3" >"$4"
  fi
  tail -n 1 "$m"
}

# --- measurements ---------------------------------------------------------

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A csize rss_enc rss_dec
for f in "${files[@]}"; do
  in=$corpus/$f
  for t in "${tools[@]}"; do
    c=$work/coded/$f.${suffix[$t]}
    d=$work/coded/$f.${suffix[$t]}.out
    # Memory and correctness from untimed runs: the larger of two RSS readings.
    r1=$(peak_rss "$t" enc "$in" "$c"); r2=$(peak_rss "$t" enc "$in" "$c")
    rss_enc[$f,$t]=$((r1 > r2 ? r1 : r2))
    r1=$(peak_rss "$t" dec "$c" "$d"); r2=$(peak_rss "$t" dec "$c" "$d")
    rss_dec[$f,$t]=$((r1 > r2 ? r1 : r2))
    csize[$f,$t]=$(size_of "$c")
    if ! cmp -s "$in" "$d"; then
      echo "run.sh: $t does not restore $f" >&2
      exit 1
    fi
  done
  for dir in enc dec; do
    : >"$work/times/$f.$dir.tsv"
    for ((r = 1; r <= rounds; r++)); do
      say "timing $f, $([ $dir = enc ] && echo compress || echo decode), round $r of $rounds"
      order=("${tools[@]}")
      if [ $((r % 2)) = 0 ]; then
        order=(); for ((i = ${#tools[@]} - 1; i >= 0; i--)); do order+=("${tools[$i]}"); done
      fi
      # One hyperfine per tool, each with its own output file; timed runs
      # write beside the files checked above, never over them.
      for t in "${order[@]}"; do
        c=$work/coded/$f.${suffix[$t]}
        if [ $dir = enc ]; then
          cmd=$(command_line "$t" enc "$in" "$c.timed"); sink=$(output_of "$t" "$c.timed")
        else
          cmd=$(command_line "$t" dec "$c" "$c.out.timed"); sink=$(output_of "$t" "$c.out.timed")
        fi
        hf=(hyperfine -N --style none --runs "$runs" --output "$sink" --export-json "$work/round.json")
        [ "$r" = 1 ] && [ "$warmup" -gt 0 ] && hf+=(--warmup "$warmup")
        "${hf[@]}" -n "$t" "$cmd" >/dev/null
        jq -r '.results[] | .command as $c | .times[] | "\($c)\t\(.)"' "$work/round.json" \
          >>"$work/times/$f.$dir.tsv"
        rm -f "$c.timed" "$c.out.timed"
      done
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- figures --------------------------------------------------------------

# median, min and max of the seconds of tool $2 in timing file $1
seconds_stats() {
  awk -F'\t' -v t="$2" '$1 == t { print $2 }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}

declare -A mbs mbs_lo mbs_hi
for f in "${files[@]}"; do
  bytes=$(size_of "$corpus/$f")
  for dir in enc dec; do
    for t in "${tools[@]}"; do
      read -r med lo hi < <(seconds_stats "$work/times/$f.$dir.tsv" "$t")
      mbs[$f,$dir,$t]=$(awk -v b="$bytes" -v s="$med" 'BEGIN { printf "%.1f", b / s / 1e6 }')
      mbs_lo[$f,$dir,$t]=$(awk -v b="$bytes" -v s="$hi" 'BEGIN { printf "%.1f", b / s / 1e6 }')
      mbs_hi[$f,$dir,$t]=$(awk -v b="$bytes" -v s="$lo" 'BEGIN { printf "%.1f", b / s / 1e6 }')
    done
  done
done

div() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
verdict() { awk -v v="$1" -v g="$2" -v op="$3" 'BEGIN { ok = op == ">=" ? v >= g : v <= g; print ok ? "met" : "missed" }'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (a / b - 1) * 100 }'; }
within() { awk -v a="$1" -v b="$2" -v p="$3" 'BEGIN { d = a / b - 1; if (d < 0) d = -d; print d * 100 <= p ? "met" : "missed" }'; }

md=$out/latest.md
{
  echo "# zorv side-by-side benchmark"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); revision $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs; load average $load_before before, $load_after after"
  echo "- mode: $([ "$quick" = 1 ] && echo quick || echo full); $rounds round(s) x $runs run(s) per command$([ "$warmup" -gt 0 ] && echo ", $warmup warm-up run"); commands in reversed order every other round"
  echo "- tools: $(hyperfine --version); $(gzip --version | head -1); lz4 $(lz4 --version 2>&1 | grep -o 'v[0-9.]*' | head -1); zstd $(zstd --version | grep -o 'v[0-9.]*' | head -1); ncompress $(dpkg-query -W -f '${Version}' ncompress 2>/dev/null)"
  echo "- MB = 10^6 bytes. Speeds are original bytes per second of wall time (hyperfine without a shell, so each figure includes starting the process), median and min-max over all runs; ratio = input size / compressed size; peak RSS from GNU time, larger of two runs."
  echo "- \"x compress\" columns divide each figure by the same figure of compress (compress -d for decoding) on the same file in the same run."
  echo
  echo "Corpus:"
  echo
  for f in "${files[@]}"; do echo "- \`$f\`, $(size_of "$corpus/$f") bytes: ${describe[$f]}"; done
  for f in "${files[@]}"; do
    echo
    echo "## $f ($(size_of "$corpus/$f") bytes)"
    echo
    echo "| tool | ratio | x compress | compress MB/s | min-max | x compress | decode MB/s | min-max | x compress -d | peak RSS enc / dec (MB) | x compress |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    bytes=$(size_of "$corpus/$f")
    ratio_c=$(div "$bytes" "${csize[$f,compress]}")
    for t in "${tools[@]}"; do
      ratio=$(div "$bytes" "${csize[$f,$t]}")
      printf '| %s | %s | %s | %s | %s-%s | %s | %s | %s-%s | %s | %s / %s | %s / %s |\n' "$t" \
        "$ratio" "$(div "$ratio" "$ratio_c")" \
        "${mbs[$f,enc,$t]}" "${mbs_lo[$f,enc,$t]}" "${mbs_hi[$f,enc,$t]}" \
        "$(div "${mbs[$f,enc,$t]}" "${mbs[$f,enc,compress]}")" \
        "${mbs[$f,dec,$t]}" "${mbs_lo[$f,dec,$t]}" "${mbs_hi[$f,dec,$t]}" \
        "$(div "${mbs[$f,dec,$t]}" "${mbs[$f,dec,compress]}")" \
        "$(mb "${rss_enc[$f,$t]}")" "$(mb "${rss_dec[$f,$t]}")" \
        "$(div "${rss_enc[$f,$t]}" "${rss_enc[$f,compress]}")" "$(div "${rss_dec[$f,$t]}" "${rss_dec[$f,compress]}")"
    done
    ce=$(div "${mbs[$f,enc,zorv4p]}" "${mbs[$f,enc,compress]}")
    cd=$(div "${mbs[$f,dec,zorv4p]}" "${mbs[$f,dec,compress]}")
    le=$(div "${mbs[$f,enc,zorv4p]}" "${mbs[$f,enc,lz4 -1]}")
    ld=$(div "${mbs[$f,dec,zorv4p]}" "${mbs[$f,dec,lz4 -1]}")
    re=$(div "${rss_enc[$f,zorv4p]}" "${rss_enc[$f,compress]}")
    rd=$(div "${rss_dec[$f,zorv4p]}" "${rss_dec[$f,compress]}")
    echo
    echo "Goals on $f:"
    echo
    echo "- zorv4p compress speed: ${ce}x compress (goal >= 3x: $(verdict "$ce" 3 '>='))"
    echo "- zorv4p decode speed: ${cd}x compress -d (goal >= 2x: $(verdict "$cd" 2 '>='))"
    echo "- stretch, lz4 -1 speed: zorv4p compress ${le}x lz4 -1 ($(verdict "$le" 1 '>=')), decode ${ld}x lz4 -d ($(verdict "$ld" 1 '>='))"
    echo "- zorv4 against zorv4p: compress $(percent "${mbs[$f,enc,zorv4]}" "${mbs[$f,enc,zorv4p]}"), decode $(percent "${mbs[$f,dec,zorv4]}" "${mbs[$f,dec,zorv4p]}") (goal within 5%: compress $(within "${mbs[$f,enc,zorv4]}" "${mbs[$f,enc,zorv4p]}" 5), decode $(within "${mbs[$f,dec,zorv4]}" "${mbs[$f,dec,zorv4p]}" 5))"
    echo "- zorv4p peak RSS: ${re}x compress when compressing, ${rd}x when decoding (goal <= 1x: $(verdict "$re" 1 '<='), $(verdict "$rd" 1 '<='))"
  done
} >"$md"

# Raw timings, for whoever wants other statistics.
mkdir -p "$out/raw"
cp "$work"/times/*.tsv "$out/raw/"

# --- chart ----------------------------------------------------------------

# One panel per file and direction: each tool a point at its speed (log
# scale) and ratio, so that what a tool gives up for the other shows at once.
# ZORV_CHART_TERMINAL may name another gnuplot terminal (pngcairo, to look
# at the chart where no SVG viewer is at hand).
if [ "$quick" = 0 ] || command -v gnuplot >/dev/null 2>&1; then
  {
    for dir in enc dec; do
      for f in "${files[@]}"; do
        bytes=$(size_of "$corpus/$f")
        printf '# %s %s\n' "$dir" "$f"
        for t in "${tools[@]}"; do
          printf '"%s"\t%s\t%s\n' "$t" "${mbs[$f,$dir,$t]}" "$(div "$bytes" "${csize[$f,$t]}")"
        done
        printf '\n\n'
      done
    done
  } >"$out/raw/chart.dat"
  rm -f "$out/raw/chart.enc.dat" "$out/raw/chart.dec.dat"
  nfiles=${#files[@]}
  # One series per tool, each its own colour and point, named in one key.
  series=""
  for ((k = 0; k < ${#tools[@]}; k++)); do
    [ -n "$series" ] && series+=", "
    series+="\"$out/raw/chart.dat\" index block every ::$k::$k using 2:3 with points pt $((k % 6 + 5)) ps 1.6 lc $((k + 1)) title \"${tools[$k]}\""
  done
  gnuplot <<EOF
set terminal ${ZORV_CHART_TERMINAL:-svg} size 1600,820 font "sans,11" background "white" noenhanced
set output "$out/latest.${ZORV_CHART_SUFFIX:-svg}"
set multiplot layout 2,$nfiles rowsfirst title "Ratio against speed, per file (MB/s of wall time, log scale; MB = 1,000,000 bytes)" font ",14" margins 0.05,0.87,0.07,0.9 spacing 0.05,0.12
set logscale x
set grid xtics ytics
set xlabel "MB/s"
set ylabel "ratio"
set offsets graph 0.1, graph 0.1, graph 0.1, graph 0.1
files="${files[*]}"
do for [d=1:2] {
  do for [i=1:$nfiles] {
    if (d == 1 && i == 1) { set key at screen 0.995, screen 0.88 right top box title "tool" } else { unset key }
    set title sprintf("%s, %s", word(files, i), d == 1 ? "compress" : "decode")
    block = (d - 1) * $nfiles + i - 1
    plot $series
  }
}
unset multiplot
EOF
  say "chart: $out/latest.${ZORV_CHART_SUFFIX:-svg}"
fi

# --- micro-benchmarks -----------------------------------------------------

if [ "$micro" = 1 ]; then
  say "running the micro-benchmarks"
  ZORV_BENCH_CORPUS=$corpus "$build/bench/codec_bench" >"$out/codec_bench.txt" 2>&1
  say "running the many-links benchmark"
  "$build/bench/links_bench" >"$out/links.md"
  {
    echo
    echo "## Micro-benchmarks (codec_bench, in memory, first MB of each corpus file)"
    echo
    echo '```'
    cat "$out/codec_bench.txt"
    echo '```'
    echo
    echo "## Many links (links_bench)"
    echo
    cat "$out/links.md"
  } >>"$md"
fi

cat "$md"
say "tables: $md"
