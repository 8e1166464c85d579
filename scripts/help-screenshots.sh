#!/usr/bin/env bash
# Retakes the help file's screenshots (docs/help/images/*.png) from the window tests that show each
# view and command with real data, under Wine and Xvfb, and stores them recompressed: the tests
# write plain uncompressed PNG files, a few hundred kilobytes to a few megabytes each.
#   scripts/help-screenshots.sh        (after scripts/test.sh or a windows build with its tests)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT

# A display of its own, ready before Wine first connects to it.
display=:98
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
source scripts/wine-env.sh
trap 'quarvel_wine_stop; kill "$xvfb" 2>/dev/null; rm -rf "$shots"' EXIT
for _ in $(seq 100); do [ -S /tmp/.X11-unix/X${display#:} ] && break; sleep 0.1; done
export DISPLAY=$display
quarvel_wine_stop  # a Wine server of another display would keep its desktop there
quarvel_wine_prepare

(cd build/windows/tests/ui && QUARVEL_SCREENSHOT_DIR=$shots "$root/scripts/wine-run.sh" \
  ./main_window_tests.exe \
  --gtest_filter='MainWindow.AWholeRun*:MainWindow.Compare*:MainWindow.Export*:AttachDialog.*:MainWindow.F9*:MainWindow.StartAndStop*')

# name in the tests -> name in the help
declare -A images=(
  [help_call_tree]=call_tree [help_callers_callees]=callers_callees [help_flame_graph]=flame_graph
  [help_my_code]=my_code [main_compare]=compare [export_dialog]=export_dialog [attach_dialog]=attach_dialog
  [main_after_run]=results_tree [main_project_page]=project_page
)
for shot in "${!images[@]}"; do
  python3 - "$shots/$shot.png" "docs/help/images/${images[$shot]}.png" <<'PY'
import struct
import sys
import zlib

# The PNG's chunks; IDAT recompressed, each row with the Sub filter (screenshots' flat runs of one
# colour become runs of zeros).
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, chunks, idat = 8, [], b""
while pos < len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    pos += 12 + size
    if kind == b"IDAT":
        idat += body
    else:
        chunks.append((kind, body))
width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
assert depth == 8 and colour == 2, "8-bit RGB screenshots"
raw = zlib.decompress(idat)
stride = width * 3
rows = []
for y in range(height):
    row = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
    sub = bytes((row[i] - (row[i - 3] if i >= 3 else 0)) & 0xFF for i in range(stride))
    rows.append(b"\x01" + sub)
out = b"\x89PNG\r\n\x1a\n"
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
for kind, body in chunks:
    if kind == b"IEND":
        out += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    out += chunk(kind, body)
open(sys.argv[2], "wb").write(out)
PY
  echo "docs/help/images/${images[$shot]}.png"
done
