#!/usr/bin/env bash
# check_gobject_exports.sh LIBRARY HEADER
# The GObject library exports exactly the functions its public header declares (those
# written out, and the _get_type of each G_DECLARE_FINAL_TYPE): no C++ symbol, no helper.
set -euo pipefail
library=$1 header=$2
declared=$( { grep -oE '^[A-Za-z_ ]*[ *](quv_[a-z0-9_]+) \(' "$header" | grep -oE 'quv_[a-z0-9_]+'
              grep -oE 'G_DECLARE_FINAL_TYPE \([A-Za-z]+, [a-z_]+' "$header" |
                sed -E 's/.*, ([a-z_]+)$/\1_get_type/'; } | sort -u)
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "exported (>) and declared (<) differ:"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "$(wc -l <<< "$exported") functions exported, as declared"
