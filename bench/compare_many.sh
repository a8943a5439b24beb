# The many-files mode of compare.sh (--many), sourced by it: $quv, $folder, $file, $bytes,
# $runs and $command_path are set. Times whole commands in rounds that alternate them, and
# prints medians, ratios and the targets.

cpus=$(nproc)
small=$folder/small    # 2,000 files of 512 KiB
pair=$folder/pair      # 2 files of 256 MiB
tiny=$folder/tiny      # 20,000 files of 4 KiB
wee=$folder/wee        # 20,000 files of 100 bytes
mkdir -p "$small" "$tiny" "$wee" "$pair"
head -c $((256 << 20)) "$file" > "$pair/a"
tail -c $((256 << 20)) "$file" > "$pair/b"
echo "Writing 2,000 files of 512 KiB, 20,000 files of 4 KiB and 20,000 files of 100 bytes"
openssl rand -out "$folder/pool" $((512 * 1024 * 2 + 4096 * 2))
python3 - "$folder/pool" "$small" "$tiny" "$wee" <<'PY'
import os, sys
pool = open(sys.argv[1], "rb").read()
for i in range(2000):
    with open(os.path.join(sys.argv[2], "f%04d" % i), "wb") as f:
        f.write(i.to_bytes(4, "little") + pool[i % 97: i % 97 + 512 * 1024 - 4])
for i in range(20000):
    with open(os.path.join(sys.argv[3], "f%05d" % i), "wb") as f:
        f.write(i.to_bytes(4, "little") + pool[i % 997: i % 997 + 4096 - 4])
    with open(os.path.join(sys.argv[4], "f%05d" % i), "wb") as f:
        f.write(i.to_bytes(4, "little") + pool[i % 991: i % 991 + 96])
PY
cat "$small"/* "$tiny"/* "$wee"/* > /dev/null
(cd "$small" && sha256sum f* > "$folder/manifest")
(cd "$tiny" && sha256sum f* > "$folder/manifest4k")

# LABEL|FOLDER|COMMAND, run in FOLDER with its files as f*. A FOLDER "cold:DIR" is DIR's
# files dropped from the page cache first (posix_fadvise DONTNEED, as no drop_caches is at
# hand), so that they are read from the disk.
commands=(
  "2x256m sha-256 jobs|$pair|$quv --no-progress -a sha-256 a b"
  "2x256m sha-256 -j1|$pair|$quv --no-progress -j 1 -a sha-256 a b"
  "cold 512k sha-256 jobs|cold:$small|$quv --no-progress -a sha-256 f*"
  "cold 512k 64 cats|cold:$small|printf '%s\\0' f* | xargs -0 -n 32 -P 64 cat > /dev/null"
  "512k sha-256 jobs|$small|$quv --no-progress -a sha-256 f*"
  "512k sha-256 -j1|$small|$quv --no-progress -j 1 -a sha-256 f*"
  "512k rhash sha256|$small|rhash --printf='%{sha-256}  %p\\n' f*"
  "512k b3sum|$small|b3sum f*"
  "512k md5 jobs|$small|$quv --no-progress -a md5 f*"
  "512k md5sum|$small|md5sum f*"
  "512k sha-1 jobs|$small|$quv --no-progress -a sha-1 f*"
  "512k rhash sha1|$small|rhash --printf='%{sha1}  %p\\n' f*"
  "512k --all jobs|$small|$quv --no-progress --all f*"
  "512k rhash four|$small|rhash --crc32 --md5 --sha1 --sha256 f*"
  "512k -c jobs|$small|$quv --no-progress -c $folder/manifest"
  "512k -c -j1|$small|$quv --no-progress -j 1 -c $folder/manifest"
  "4k sha-256 jobs|$tiny|$quv --no-progress -a sha-256 f*"
  "4k sha-256 -j1|$tiny|$quv --no-progress -j 1 -a sha-256 f*"
  "4k rhash sha256|$tiny|rhash --printf='%{sha-256}  %p\\n' f*"
  "4k sha256sum|$tiny|sha256sum f*"
  "4k b3sum|$tiny|b3sum f*"
  "4k -c jobs|$tiny|$quv --no-progress -c $folder/manifest4k"
  "4k rhash -c|$tiny|rhash --sha256 -c $folder/manifest4k"
  "100b sha-256 jobs|$wee|$quv --no-progress -a sha-256 f*"
  "100b rhash sha256|$wee|rhash --printf='%{sha-256}  %p\\n' f*"
  # What every command of a set pays before it runs: the shell's expansion and sorting of
  # the names and the exec of a program with them all.
  "4k names|$tiny|/bin/true f*"
  "100b names|$wee|/bin/true f*"
)
command -v b3sum > /dev/null || echo "b3sum is not installed (Debian's b3sum): its rows stay empty"
for algo in adler32 crc32 sha-256 sha-1 md5 quv32; do
  commands+=("1g $algo|$folder|$quv --no-progress -a $algo $(basename "$file")")
done
commands+=("1g --all|$folder|$quv --no-progress --all $(basename "$file")")

declare -A outputs
for ((round = 1; round <= runs; round++)); do
  printf 'Round %d of %d\n' "$round" "$runs"
  for entry in "${commands[@]}"; do
    IFS='|' read -r label where cmd <<< "$entry"
    # Into the page cache again: a kernel that pages out what was not used for a while
    # (DAMON's reclaim) may have dropped it since the last round.
    if [ "${where#cold:}" != "$where" ]; then
      where=${where#cold:}
      # Written back first: the kernel keeps dirty pages whatever it is advised.
      python3 -c 'import os, sys
os.sync()
for name in os.listdir(sys.argv[1]):
    fd = os.open(os.path.join(sys.argv[1], name), os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$where"
    elif [ "$where" = "$folder" ]; then cat "$file" > /dev/null
    else cat "$where"/* > /dev/null
    fi
    start=$EPOCHREALTIME
    (cd "$where" && eval "$cmd") > "$folder/out" 2>/dev/null || true
    end=$EPOCHREALTIME
    times[$label]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') "
    outputs[$label]=$(md5sum < "$folder/out" | cut -c1-32)
  done
done

# Start-up: a 6-byte file, 40 runs of each command, alternating (compare_startup.sh).
startup_measure 40
t() { median <<< "${times[$1]}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

echo
echo "Many files from the page cache; median of $runs runs; $cpus CPUs; seconds"
echo "Command: $command_path"
echo
for entry in "${commands[@]}"; do
  IFS='|' read -r label _ _ <<< "$entry"
  printf '%-20s %8.3f\n' "$label" "$(t "$label")"
done
for label in "start-up quvchecksum" "start-up rhash" "start-up sha256sum"; do
  printf '%-20s %8.4f\n' "$label" "$(t "$label")"
done

mismatch=0
same() {
  if [ "${outputs[$1]}" != "${outputs[$2]}" ]; then
    echo "the output of '$1' differs from that of '$2'"; mismatch=1
  fi
}
same "512k sha-256 jobs" "512k sha-256 -j1"
same "2x256m sha-256 jobs" "2x256m sha-256 -j1"
same "cold 512k sha-256 jobs" "512k sha-256 jobs"
same "512k sha-256 jobs" "512k rhash sha256"
same "512k md5 jobs" "512k md5sum"
same "512k -c jobs" "512k -c -j1"
same "4k sha-256 jobs" "4k sha-256 -j1"
same "4k sha-256 jobs" "4k sha256sum"

failed=0
row() {  # WHAT RATIO TARGET met?
  local met=met
  "$4" "$2" "$3" || { met="NOT MET"; failed=1; }
  printf '%-44s %6s  %s %s\n' "$1" "$2" "${5:->=} $3" "$met"
}
vs() {  # OTHER OURS TARGET: a row of time(OTHER) / time(OURS)
  row "$2 vs $1" "$(ratio "$(t "$1")" "$(t "$2")")" "$3" at_least
}
echo
printf '%-44s %6s  %s\n' "ratio (time of the other / ours)" value target
vs "4k rhash sha256" "4k sha-256 -j1" 1.7
vs "4k rhash sha256" "4k sha-256 jobs" 2.5
vs "4k b3sum" "4k sha-256 jobs" 2
vs "100b rhash sha256" "100b sha-256 jobs" 1.9
vs "4k rhash sha256" "4k -c jobs" 2.5
vs "4k rhash -c" "4k -c jobs" 3
# The same ratios net of the shell's part, which no command can make shorter.
net() {  # OTHER OURS NAMES
  awk -v a="$(t "$1")" -v b="$(t "$2")" -v n="$(t "$3")" \
    'BEGIN { printf "%.2f", (a - n) / (b - n) }'
}
net_row() {  # WHAT OTHER OURS NAMES
  printf '%-44s %6s\n' "$1, net of the names" "$(net "$2" "$3" "$4")"
}
net_row "4k sha-256 jobs vs rhash" "4k rhash sha256" "4k sha-256 jobs" "4k names"
net_row "4k sha-256 -j1 vs rhash" "4k rhash sha256" "4k sha-256 -j1" "4k names"
net_row "4k sha-256 jobs vs b3sum" "4k b3sum" "4k sha-256 jobs" "4k names"
net_row "100b sha-256 jobs vs rhash" "100b rhash sha256" "100b sha-256 jobs" "100b names"
vs "512k rhash sha256" "512k sha-256 jobs" 4
vs "512k b3sum" "512k sha-256 jobs" 2
vs "512k md5sum" "512k md5 jobs" 7
vs "512k rhash sha1" "512k sha-1 jobs" 4
vs "512k rhash four" "512k --all jobs" 3
row "2 x 256 MiB sha-256 jobs vs -j 1, time" \
  "$(ratio "$(t "2x256m sha-256 jobs")" "$(t "2x256m sha-256 -j1")")" 0.6 at_most "<="
row "cold 2,000 x 512 KiB jobs vs 64 cats, time" \
  "$(ratio "$(t "cold 512k sha-256 jobs")" "$(t "cold 512k 64 cats")")" 1.2 at_most "<="
row "start-up (6 bytes, median of 40), time vs rhash" \
  "$(ratio "$(t "start-up quvchecksum")" "$(t "start-up rhash")")" 1.2 at_most "<="
row "512k sha-256 jobs vs $cpus x our -j 1" \
  "$(ratio "$(t "512k sha-256 -j1")" "$(awk -v a="$(t "512k sha-256 jobs")" -v c="$cpus" 'BEGIN { print a * c }')")" 0.9 at_least
slowest=0 slowest_label=-
for algo in adler32 crc32 sha-256 sha-1 md5 quv32; do
  v=$(t "1g $algo")
  if at_least "$v" "$slowest"; then slowest=$v; slowest_label=$algo; fi
done
row "--all vs its slowest algorithm ($slowest_label), time" \
  "$(ratio "$(t "1g --all")" "$slowest")" 1.3 at_most "<="
startup_outputs_agree || mismatch=1
[ "$mismatch" -eq 0 ] || { echo "Some outputs differ: the figures above are not to be trusted."; exit 1; }
[ "$failed" -eq 0 ] || echo "Some targets are not met (see above)."
exit 0
