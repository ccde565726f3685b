#!/usr/bin/env bash
# Renders the application icon from resources/teiler.svg and
# resources/teiler-small.svg into OUT_DIR:
#   teiler-<N>.png  for N in 256 128 48 40 32 24 20 16 (32-bit RGBA)
#   teiler.ico      all eight sizes at 32 bits per pixel; the 256 px image is
#                   stored as PNG, the others as BMP entries.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
#
# Usage: tools/render-icons.sh OUT_DIR
set -euo pipefail

die() {
  echo "render-icons.sh: $*" >&2
  exit 1
}

[[ $# -eq 1 && -n $1 ]] || die "usage: render-icons.sh OUT_DIR"
out_dir=$1

script=${BASH_SOURCE[0]}
if [[ $script == */* ]]; then here=${script%/*}; else here=.; fi
res_dir=$(cd "$here/../resources" && pwd) || die "resources folder not found beside $here"
svg_large=$res_dir/teiler.svg
svg_small=$res_dir/teiler-small.svg

RSVG_CONVERT=${RSVG_CONVERT:-rsvg-convert}
ICOTOOL=${ICOTOOL:-icotool}
command -v "$RSVG_CONVERT" >/dev/null 2>&1 ||
  die "rsvg-convert not found (Debian package librsvg2-bin)"
command -v "$ICOTOOL" >/dev/null 2>&1 ||
  die "icotool not found (Debian package icoutils)"
for f in "$svg_large" "$svg_small"; do
  [[ -f $f ]] || die "missing artwork: $f"
done

# The detailed artwork stays readable down to 48 px; below that the divisor
# digits turn to mush, so the smaller sizes use the simplified drawing.
sizes=(256 128 48 40 32 24 20 16)
source_for() {
  if (($1 >= 48)); then echo "$svg_large"; else echo "$svg_small"; fi
}

mkdir -p "$out_dir"

# A PNG's IHDR holds the bit depth at byte 24 and the colour type at byte 25;
# 8 bits with colour type 6 means 8-bit RGBA, i.e. 32 bits per pixel.
png_is_rgba32() {
  local depth type
  depth=$(od -An -tu1 -j24 -N1 "$1" | tr -d ' ')
  type=$(od -An -tu1 -j25 -N1 "$1" | tr -d ' ')
  [[ $depth == 8 && $type == 6 ]]
}

pngs=()
for n in "${sizes[@]}"; do
  png=$out_dir/teiler-$n.png
  "$RSVG_CONVERT" --width="$n" --height="$n" \
    --format=png --output="$png.tmp" "$(source_for "$n")"
  png_is_rgba32 "$png.tmp" || die "$png is not 32-bit RGBA"
  mv -f "$png.tmp" "$png"
  pngs+=("$png")
done

# 256 px goes in as raw PNG (-r); the rest become 32-bit BMP entries.
ico=$out_dir/teiler.ico
bmp_inputs=()
for png in "${pngs[@]}"; do
  [[ $png == "$out_dir/teiler-256.png" ]] || bmp_inputs+=("$png")
done
"$ICOTOOL" --create --bit-depth=32 --output="$ico.tmp" \
  --raw="$out_dir/teiler-256.png" "${bmp_inputs[@]}"

# Check what was written: eight icons, each 32 bits per pixel.
listing=$("$ICOTOOL" --list "$ico.tmp")
for n in "${sizes[@]}"; do
  grep -Eq -- "--width=$n --height=$n --bit-depth=32( |\$)" <<<"$listing" ||
    die "teiler.ico lacks the ${n}x${n} 32-bit image; icotool listed:
$listing"
done
count=$(grep -c -- '--icon' <<<"$listing")
[[ $count -eq ${#sizes[@]} ]] ||
  die "teiler.ico holds $count images, expected ${#sizes[@]}"
mv -f "$ico.tmp" "$ico"
