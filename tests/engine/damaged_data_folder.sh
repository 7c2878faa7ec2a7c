#!/bin/bash
# The engine starts beside a damaged and hostile data folder: a copy of the engine and its data
# folder in a temporary place, damaged there, started with no host. It must reach its event loop,
# leave each bad entry out (or keep it drawable) with its line, publish the rest of the catalogue
# under distinct ids, and change nothing outside its data folder.
# Usage: damaged_data_folder.sh HOSTSIM ENGINE
set -u
hostsim=$1
engine=$2
work=$(mktemp -d /tmp/tv_damaged_XXXXXX)
fifo_writer=
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

cp "$engine" "$work/turnvane-video"
cp -r "$(dirname "$engine")/data" "$work/data"
effects=$work/data/effects
echo "#version 120
void main() { gl_FragColor = vec4(1.0); }" > "$work/outside.frag"
outside_before=$(sha256sum "$work/outside.frag")

# Entries added to the shipped effects file, each damaged its own way.
deep=$(printf '<a>%.0s' $(seq 45000))$(printf '</a>%.0s' $(seq 45000))
# Each level's end tag written again in a declaration's quoted value, where it is text.
deep_declarations=$(printf '<a><?xml version="x></a>"?>%.0s' $(seq 100000))$(printf '</a>%.0s' $(seq 100000))
entry() {  # id name fragment [extra]
    echo "<effect ID=\"$1\"><name>$2</name><class>Damaged</class><vertexFile>shaders/plain.vert</vertexFile><fragmentFile>$3</fragmentFile>${4:-}</effect>"
}
ln -s /dev/zero "$effects/shaders/zero.frag"
mkfifo "$effects/textures/fifo.png"
# A PNG header claiming 16384 x 16384 pixels, then the start of its data.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x40\x00\x00\x00\x40\x00\x08\x02\x00\x00\x00\x26\xaa\x87\xd3\x00\x00\x10\x00IDAT' \
    > "$effects/textures/huge.png"
head -c 16 /dev/zero >> "$effects/textures/huge.png"
{
    echo "<effect ID=\"40900\"><name>Deep</name>$deep</effect>"
    echo "<effect ID=\"40905\"><name>DeepDeclarations</name>$deep_declarations</effect>"
    entry 40901 Escape ../../outside.frag
    entry 40902 Endless shaders/zero.frag
    entry 16777216 Collider shaders/copy.frag
    entry 40903 HugeTexture shaders/copy.frag '<textureFile>huge.png</textureFile>'
    entry 40904 FifoTexture shaders/copy.frag '<textureFile>fifo.png</textureFile>'
} > "$work/added.xml"
python3 - "$effects/effects.xml" "$work/added.xml" <<'PY'
import sys
path = sys.argv[1]
added = open(sys.argv[2]).read()
text = open(path).read()
at = text.rindex('</effects>')
open(path, 'w').write(text[:at] + added + '\n' + text[at:])
PY
# The audio effects file is a FIFO: nothing from it, and no wait.
rm "$effects/audioeffects.xml"
mkfifo "$effects/audioeffects.xml"

cat > "$work/script.hostsim" <<SCRIPT
engine start
engine wait-line 60000 Entering event loop
engine wait-line 5000 nests deeper than 64 elements; entry left out
engine wait-line 5000 which leads outside its data folder; entry left out
engine wait-line 5000 zero.frag cannot be read: it is a device, not a file
engine wait-line 5000 id 16777216 belongs to a built-in entry; it becomes
engine wait-line 5000 huge.png does not load: it has 16384 x 16384 pixels
engine wait-line 5000 fifo.png does not load: it is a pipe (FIFO), not a file
engine wait-line 5000 audioeffects.xml cannot be opened: it is a pipe (FIFO), not a file
engine wait-block 20000
effects order 0x1100000 40001 40013 40903 40904 0x1000000 41001 41005
engine stop 20000 0
SCRIPT
out=$work/hostsim.out
"$hostsim" --unique-prefix --engine "$work/turnvane-video" "$work/script.hostsim" > "$out" 2>&1
status=$?
cat "$out"
fail() { echo "damaged data folder: $*"; exit 1; }
[ $status -eq 0 ] || fail "hostsim failed ($status)"
for id in 0x9fa4 0x9fa5 0x9fa6 0x9fa9 0x9dc5 0x9dc6; do  # 40900-40902, 40905, 40101, 40102
    ! grep -q ": $id " "$out" || fail "$id is listed"
done
[ "$(grep -c ': 0x1000000 ' "$out")" -eq 1 ] || fail "0x1000000 is listed more than once"
grep -q ' Collider$' "$out" || fail "the colliding entry is not listed under an id of its own"
ids=$(grep -o 'hostsim: effect [0-9]*: 0x[0-9a-f]*' "$out" | awk '{print $4}' | sort)
[ -z "$(echo "$ids" | uniq -d)" ] || fail "two entries under one id: $(echo "$ids" | uniq -d)"
[ "$(sha256sum "$work/outside.frag")" = "$outside_before" ] || fail "a file outside the data folder changed"
echo "damaged data folder: passed"
