#!/usr/bin/env bash
# bench/compare.sh [--runs N] [--mib N] [--many | --startup] [QUVCHECKSUM]
#
# Whole-file throughput of the quvchecksum command against the usual tools, from the page
# cache: makes a file of pseudo-random bytes (1 GiB unless --mib says otherwise), reads it once
# so it is cached, then times in rounds, one run of each command per round, alternating:
#
#   quvchecksum --no-progress -a ALGO FILE   the command
#   quvchecksum -a ALGO FILE, on a terminal  the same with its bar drawn
#   openssl dgst, sha256sum/sha1sum/md5sum, rhash   the peers, where they have the algorithm
#   cat FILE > /dev/null                      the read limit
#
# and prints, per algorithm, the median rates, our rate against the best peer and against
# cat, and the target of each ratio. Every command's digest is checked against the others.
#
# --many measures many files instead (quvchecksum -j: threads), median of --runs:
#
#   2,000 files of 512 KiB, default jobs: -a sha-256 against rhash --sha256 and b3sum (and the
#     CPUs times our own -j 1 rate), -a md5 against md5sum, -a sha-1 against rhash --sha1,
#     --all against rhash --crc32 --md5 --sha1 --sha256, -c of the SHA-256 manifest
#   20,000 files of 4 KiB: -j 1 and the default jobs against rhash --sha256, the default jobs
#     against b3sum, -c of their manifest against rhash hashing them and rhash -c
#   20,000 files of 100 bytes: the default jobs against rhash --sha256
#   --all on one file of --mib MiB against its slowest single algorithm
#   2 files of 256 MiB, -a sha-256: the default jobs against -j 1 (two read side by side)
#   the 2,000 files of 512 KiB dropped from the page cache (posix_fadvise DONTNEED): the
#     default jobs against 64 parallel cats of them (xargs -P 64), the disk's limit
#   the start-up: a 6-byte file, 40 runs alternating with rhash --sha256 and sha256sum
# Each set is read into the page cache again before its command (a kernel that pages out
# what was not used for a while, as DAMON's reclaim does, would have it read from disk).
#
# --startup measures the start-up alone (compare_startup.sh): the command on a 6-byte file,
# --runs runs (40 unless given) alternating with rhash --sha256 and sha256sum, the medians and
# the ratio to rhash with its target. Give the installed command (/usr/bin/quvchecksum) to
# measure it as users run it: a build tree's command finds its library through its RUNPATH,
# which the loader searches in several subfolders first.
#
# QUVCHECKSUM is the command to measure; without it, $QUVCHECKSUM, then the one of the
# Release tree (build/release/apps/quvchecksum/quvchecksum). Build it with
#   cmake --build build/release --target quvchecksum-cli
# Installs openssl, rhash, b3sum and bsdutils (script) from Debian when they are missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=
mib=1024
many=0
startup=0
command_path=${QUVCHECKSUM:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --many) many=1; shift ;;
    --startup) startup=1; shift ;;
    -h|--help) sed -n '2,41p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) command_path=$1; shift ;;
  esac
done
if [ -z "$command_path" ]; then
  for candidate in "$root/build/release/apps/quvchecksum/quvchecksum" \
                   "$root/build/release/apps/quvchecksum"; do
    if [ -f "$candidate" ] && [ -x "$candidate" ]; then command_path=$candidate; break; fi
  done
fi
if [ -z "$command_path" ] || [ ! -x "$command_path" ]; then
  echo "compare.sh: no quvchecksum command found; give its path, or build it with" >&2
  echo "  cmake --build build/release --target quvchecksum-cli" >&2
  exit 1
fi

source "$root/cmake/ensure_packages.sh"
ensure_packages openssl rhash b3sum bsdutils coreutils

folder=$(mktemp -d "${TMPDIR:-/tmp}/quvsum-compare-XXXXXX")
trap 'rm -rf "$folder"' EXIT INT TERM HUP
command_path=$(realpath "$command_path")  # the many-files mode runs it from other folders
quv=$(printf '%q' "$command_path")
declare -A times
source "$root/bench/compare_startup.sh"
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ "$startup" -eq 1 ]; then
  runs=${runs:-40}
  echo "Start-up: a 6-byte file, $runs runs of each command, alternating"
  startup_measure "$runs"
  echo
  echo "Start-up, median of $runs runs; $(nproc) CPUs; milliseconds"
  echo "Command: $command_path"
  for entry in "${startup_commands[@]}"; do
    IFS='|' read -r label _ _ <<< "$entry"
    printf '%-22s %8.2f\n' "$label" "$(median <<< "${times[$label]}" | awk '{ print $1 * 1000 }')"
  done
  ours=$(median <<< "${times[start-up quvchecksum]}")
  for peer in rhash sha256sum; do
    printf '%-22s %8.2f\n' "time vs $peer" \
      "$(awk -v a="$ours" -v b="$(median <<< "${times[start-up $peer]}")" 'BEGIN { print a / b }')"
  done
  ratio=$(awk -v a="$ours" -v b="$(median <<< "${times[start-up rhash]}")" 'BEGIN { printf "%.2f", a / b }')
  met=met
  awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }' || met="NOT MET"
  echo "start-up time vs rhash: $ratio, target <= 1.2 $met"
  startup_outputs_agree
  exit $?
fi
runs=${runs:-5}
file=$folder/random.bin
bytes=$((mib * 1024 * 1024))
echo "Writing $mib MiB of pseudo-random bytes to $file"
openssl rand -out "$file" "$bytes"
cat "$file" > /dev/null  # into the page cache

target=$(printf '%q' "$file")

if [ "$many" -eq 1 ]; then
  source "$root/bench/compare_many.sh"
  exit $?
fi

# ALGORITHM|LABEL|COMMAND. The first two rows of an algorithm are ours.
commands=()
add() { commands+=("$1|$2|$3"); }
for algo in sha-256 sha-1 md5 crc32 adler32 quv32; do
  add "$algo" "quvchecksum"     "$quv --no-progress -a $algo $target"
  add "$algo" "quvchecksum bar" "script -qec \"$quv -a $algo $target\" /dev/null"
done
add sha-256 "openssl dgst"   "openssl dgst -sha256 $target"
add sha-256 "sha256sum"      "sha256sum $target"
add sha-256 "rhash --sha256" "rhash --printf='%{sha-256}\n' $target"
add sha-1   "openssl dgst"   "openssl dgst -sha1 $target"
add sha-1   "sha1sum"        "sha1sum $target"
add sha-1   "rhash --sha1"   "rhash --printf='%{sha1}\n' $target"
add md5     "openssl dgst"   "openssl dgst -md5 $target"
add md5     "md5sum"         "md5sum $target"
add md5     "rhash --md5"    "rhash --printf='%{md5}\n' $target"
add crc32   "rhash --crc32"  "rhash --printf='%{crc32}\n' $target"
add limit   "cat"            "cat $target > /dev/null"

declare -A digests
for ((round = 1; round <= runs; round++)); do
  printf 'Round %d of %d\n' "$round" "$runs"
  for entry in "${commands[@]}"; do
    IFS='|' read -r algo label cmd <<< "$entry"
    out=$folder/out
    start=$EPOCHREALTIME
    eval "$cmd" > "$out" 2>/dev/null
    end=$EPOCHREALTIME
    times["$algo|$label"]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') "
    if [ "$algo" != limit ]; then
      case "$algo" in sha-256) n=64 ;; sha-1) n=40 ;; md5) n=32 ;; *) n=8 ;; esac
      # The output on a terminal holds the bar's terminal controls as well.
      digest=$(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$out" | tr '\r' '\n' |
               { grep -oiE "\\b[0-9a-f]{$n}\\b" || true; } | head -n1 | tr 'A-F' 'a-f')
      digests["$algo|$label"]=$digest
    fi
  done
done

rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.2f", b / t / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

cat_rate=$(rate "$(median <<< "${times[limit|cat]}")")
echo
echo "File: $mib MiB from the page cache; median of $runs runs; GB/s = 10^9 bytes/s"
echo "Command: $command_path"
echo
printf '%-8s %-17s %8s\n' algorithm command GB/s
for entry in "${commands[@]}"; do
  IFS='|' read -r algo label _ <<< "$entry"
  printf '%-8s %-17s %8s\n' "$algo" "$label" "$(rate "$(median <<< "${times[$algo|$label]}")")"
done

echo
printf '%-8s %7s %7s  %-16s %7s %9s %8s  %s\n' \
  algorithm ours bar "best peer" GB/s ours/peer ours/cat "target"
failed=0
mismatch=0
for algo in sha-256 sha-1 md5 crc32 adler32 quv32; do
  ours=$(rate "$(median <<< "${times[$algo|quvchecksum]}")")
  bar=$(rate "$(median <<< "${times[$algo|quvchecksum bar]}")")
  best_label=- best=0
  for entry in "${commands[@]}"; do
    IFS='|' read -r a label _ <<< "$entry"
    [ "$a" = "$algo" ] || continue
    case "$label" in quvchecksum*) continue ;; esac
    r=$(rate "$(median <<< "${times[$algo|$label]}")")
    if at_least "$r" "$best" && [ "$r" != "$best" ]; then best=$r; best_label=$label; fi
    if [ "${digests[$algo|$label]}" != "${digests[$algo|quvchecksum]}" ]; then
      echo "digest of $label differs: ${digests[$algo|$label]} against ours ${digests[$algo|quvchecksum]}"
      mismatch=1
    fi
  done
  if [ "${digests[$algo|quvchecksum bar]}" != "${digests[$algo|quvchecksum]}" ]; then
    echo "$algo: on a terminal it wrote ${digests[$algo|quvchecksum bar]}, not ${digests[$algo|quvchecksum]}"
    mismatch=1
  fi
  peer_ratio=-
  [ "$best_label" != - ] && peer_ratio=$(ratio "$ours" "$best")
  cat_ratio=$(ratio "$ours" "$cat_rate")
  case "$algo" in
    sha-256|sha-1) openssl_rate=$(rate "$(median <<< "${times[$algo|openssl dgst]}")")
                   openssl_ratio=$(ratio "$ours" "$openssl_rate")
                   goal=">= 1.05 x openssl ($openssl_ratio)"; at_least "$openssl_ratio" 1.05 ;;
    md5)           goal=">= 1.05 x best"; at_least "$peer_ratio" 1.05 ;;
    crc32)         goal=">= 5 x rhash, 0.6 x cat"
                   at_least "$peer_ratio" 5 && at_least "$cat_ratio" 0.6 ;;
    adler32)       goal=">= 0.45 x cat"; at_least "$cat_ratio" 0.45 ;;
    quv32)         goal=">= 0.5 x cat"; at_least "$cat_ratio" 0.5 ;;
  esac && met=met || { met="NOT MET"; failed=1; }
  printf '%-8s %7s %7s  %-16s %7s %9s %8s  %s %s\n' "$algo" "$ours" "$bar" "$best_label" \
    "$([ "$best_label" = - ] && echo - || echo "$best")" "$peer_ratio" "$cat_ratio" "$goal" "$met"
done
printf '%-8s %7s\n' cat "$cat_rate"
[ "$mismatch" -eq 0 ] || { echo "Some digests differ: the figures above are not to be trusted."; exit 1; }
[ "$failed" -eq 0 ] || echo "Some targets are not met (see above)."
