#!/usr/bin/env bash
# Regenerates the program's icon files from icons/icon.svg. The results are committed;
# the build only reads them. Needs rsvg-convert (librsvg2-bin), icotool (icoutils), python3.
set -euo pipefail
cd "$(dirname "$0")/.."

svg=icons/icon.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png "$svg" --output "$2"; }

render 32 icons/32x32.png
render 128 icons/128x128.png
render 256 icons/128x128@2x.png

# Directory order matters: the first entry is the 32 x 32 image.
ico_sizes=(32 16 24 48 64 256)
ico_inputs=()
for size in "${ico_sizes[@]}"; do
  render "$size" "$work/$size.png"
  ico_inputs+=(--raw="$work/$size.png")
done
icotool --create --output=icons/icon.ico "${ico_inputs[@]}"

# Raw RGBA of the 32 x 32 image exactly as stored in icon.ico (rows top to bottom,
# not premultiplied), which the program compiles in as its default window icon.
python3 - icons/icon.ico icons/32x32.rgba <<'PY'
import struct, sys, zlib

ico = open(sys.argv[1], "rb").read()
_, kind, count = struct.unpack_from("<HHH", ico, 0)
assert kind == 1, "not an icon file"
png = None
for i in range(count):
    w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
    if (w, h, bits) == (32, 32, 32):
        png = ico[offset:offset + size]
        break
assert png is not None and png[:8] == b"\x89PNG\r\n\x1a\n", "no 32x32 PNG entry"

pos, idat, header = 8, b"", None
while pos < len(png):
    length, tag = struct.unpack_from(">I4s", png, pos)
    body = png[pos + 8:pos + 8 + length]
    if tag == b"IHDR":
        header = struct.unpack(">IIBBBBB", body)
    elif tag == b"IDAT":
        idat += body
    pos += 12 + length
width, height, depth, colour, _, _, interlace = header
assert (width, height, depth, colour, interlace) == (32, 32, 8, 6, 0), header

raw, stride, bpp = zlib.decompress(idat), width * 4, 4
out, prev = bytearray(), bytearray(stride)
for y in range(height):
    kind = raw[y * (stride + 1)]
    line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b = prev[x]
        c = prev[x - bpp] if x >= bpp else 0
        if kind == 1:
            line[x] = (line[x] + a) & 0xFF
        elif kind == 2:
            line[x] = (line[x] + b) & 0xFF
        elif kind == 3:
            line[x] = (line[x] + (a + b) // 2) & 0xFF
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            line[x] = (line[x] + pred) & 0xFF
        else:
            assert kind == 0, f"bad filter {kind}"
    out += line
    prev = line
assert len(out) == 4096
open(sys.argv[2], "wb").write(out)
PY

echo "icons regenerated"
