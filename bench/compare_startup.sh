# The start-up measure of compare.sh, sourced by it: the command on a 6-byte file against
# rhash --sha256 and sha256sum on the same file, one run of each in turn, so that whatever
# else the machine does falls on all three alike. $quv and $folder are set; the times go
# into the array `times` under "start-up quvchecksum", "start-up rhash", "start-up sha256sum",
# in seconds, and the outputs of the last runs into $folder/startup.<name>.
#
# What is timed is the whole command as a user runs it: exec, the dynamic loader (libraries
# and relocations), the C++ and GLib run times, the engine's deployment check (the copy in
# the private folder compared with the image), its sealed memfd and load, one file and
# the line. The private folder's copy is made by a first run before the timing.

startup_commands=(
  "start-up quvchecksum|quvchecksum|$quv --no-progress six"
  "start-up rhash|rhash|rhash --sha256 six"
  "start-up sha256sum|sha256sum|sha256sum six"
)

startup_measure() {  # RUNS
  local run entry label name cmd start end
  printf 'hello\n' > "$folder/six"
  (cd "$folder" && eval "$quv --no-progress six") > /dev/null 2>&1 || true
  for ((run = 1; run <= $1; run++)); do
    for entry in "${startup_commands[@]}"; do
      IFS='|' read -r label name cmd <<< "$entry"
      start=$EPOCHREALTIME
      (cd "$folder" && eval "$cmd") > "$folder/startup.$name" 2>/dev/null || true
      end=$EPOCHREALTIME
      times[$label]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') "
    done
  done
}

# The lines of the three commands name the same digest of the same file.
startup_outputs_agree() {
  local ours theirs
  ours=$(cut -d' ' -f1 "$folder/startup.quvchecksum")
  for theirs in rhash sha256sum; do
    if [ "$ours" != "$(cut -d' ' -f1 "$folder/startup.$theirs")" ]; then
      echo "start-up: the digest of quvchecksum differs from that of $theirs"; return 1
    fi
  done
}
