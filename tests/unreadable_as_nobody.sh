#!/usr/bin/env bash
# A file that the user may not read, as an unprivileged user would meet it: the control
# reports error 5 for the synchronous method and for a background job, and goes on.
# Needs root (to become nobody); skipped (77) otherwise.
set -euo pipefail
library=$1
[ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
echo "secret" > "$work/secret" && chmod 0600 "$work/secret"
echo "open" > "$work/open" && chmod 0644 "$work/open"
mkdir -m 0700 "$work/runtime" && chown nobody "$work/runtime"

runuser -u nobody -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" \
  python3 - "$library" "$work" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
work = sys.argv[2]

class Variant(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int32), ("int32", ctypes.c_int32),
                ("text", ctypes.c_char_p), ("length", ctypes.c_size_t)]

CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Variant), ctypes.c_size_t)
events = []
def on_event(_user, number, args, count):
    events.append((number, [args[i].int32 if args[i].type == 1 else ctypes.string_at(args[i].text, args[i].length) for i in range(count)]))
callback = CALLBACK(on_event)
lib.quvchecksum_create.restype = ctypes.c_void_p
lib.quvchecksum_invoke.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Variant), ctypes.c_size_t, ctypes.POINTER(Variant)]
lib.quvchecksum_advise.argtypes = [ctypes.c_void_p, CALLBACK, ctypes.c_void_p]
lib.quvchecksum_destroy.argtypes = [ctypes.c_void_p]
control = lib.quvchecksum_create()
lib.quvchecksum_advise(control, callback, None)

def call(number, *texts, expect=0):
    args = (Variant * len(texts))(*[Variant(2, 0, t.encode(), len(t.encode())) for t in texts])
    result = Variant()
    assert lib.quvchecksum_invoke(control, number, args, len(texts), ctypes.byref(result)) == expect
    return ctypes.string_at(result.text, result.length) if result.type == 2 else None

# The call fails with the event's number, 5.
assert call(0x6003000B, work + "/secret", expect=5) == b"", "CRC32File read a file it may not"
assert call(0x6003000B, work + "/open") != b""
call(0x60030015, "crc32", work + "/secret", expect=5)
expected = [(3, [5, b"The input file or path is invalid"]), (2, [0]),
            (3, [5, b"The input file or path is invalid"]), (1, [b""])]
assert events == expected, events
lib.quvchecksum_destroy(control)
print("unreadable file refused as nobody")
PY
