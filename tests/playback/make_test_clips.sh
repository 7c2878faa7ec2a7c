#!/usr/bin/env bash
# Generates the playback test clips into <dir> with the ffmpeg tool, then writes <dir>/clips.txt:
# one line per video clip, "name width height frames rate_num rate_den", as ffprobe reads them
# (frames counted by decoding). Every frame shows its own 1-based frame number:
#   barcode clips: 10 vertical bands, band i (from the left) white when bit i of the number is set;
#   flat clips: the whole frame one colour, R = n, G = 255 - n, B = (7 n) mod 256.
# Regenerates only when this script changed since the last run.
set -euo pipefail
dir=$1
mkdir -p "$dir"
stamp="$dir/.stamp"
sum=$(sha1sum "$0" | cut -d' ' -f1)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" && -f "$dir/clips.txt" ]]; then
  exit 0
fi
rm -f "$stamp"
cd "$dir"

ff() { ffmpeg -nostdin -v error -y "$@"; }
barcode="format=gray,geq=lum='255*mod(floor((N+1)/pow(2\,floor(X*10/W)))\,2)'"
flat="format=rgb24,geq=r='mod(N+1\,256)':g='255-mod(N+1\,256)':b='mod(7*(N+1)\,256)'"
# src <size> <rate> <frames>
src() { echo "nullsrc=s=$1:r=$2,trim=end_frame=$3"; }
x264_long_gop=(-c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -bf 3 -g 600 -keyint_min 600
               -sc_threshold 0)

# H.264 with B-frames and one keyframe for the whole clip.
ff -f lavfi -i "$(src 320x240 25 150)" -vf "$barcode" "${x264_long_gop[@]}" h264_long_gop.mp4
# Intra-only MJPEG.
ff -f lavfi -i "$(src 320x240 25 60)" -vf "$barcode,format=yuvj420p" -c:v mjpeg -q:v 2 mjpeg_intra.avi
# 29.97 fps: Matroska stores millisecond time stamps, MP4 exact ones.
ff -f lavfi -i "$(src 320x240 30000/1001 90)" -vf "$barcode" "${x264_long_gop[@]}" ntsc_2997.mkv
ff -f lavfi -i "$(src 320x240 30000/1001 90)" -vf "$barcode" "${x264_long_gop[@]}" ntsc_2997.mp4
# Lossless flat colours.
ff -f lavfi -i "$(src 64x48 25 30)" -vf "$flat" -c:v ffv1 -pix_fmt bgr0 flat_lossless.mkv
# Odd width and height (4:4:4, since 4:2:0 needs even sizes).
ff -f lavfi -i "$(src 321x181 25 40)" -vf "$barcode,format=yuv444p" -c:v libx264 -preset veryfast -crf 18 \
   -bf 2 -g 600 odd_width.mkv
# Very short clips.
for n in 1 5 12; do
  ff -f lavfi -i "$(src 160x120 25 $n)" -vf "$barcode" "${x264_long_gop[@]}" frames_$n.mp4
done
# Audio running 3 s past the 2 s of video.
ff -f lavfi -i "$(src 160x120 25 50)" -f lavfi -i "sine=frequency=440:duration=5" -vf "$barcode" \
   "${x264_long_gop[@]}" -c:a flac audio_longer.mkv
# Only audio.
ff -f lavfi -i "sine=frequency=440:duration=2" -c:a flac audio_only.mka
# Not a movie: two seconds of white noise as bytes.
ff -f lavfi -i "anoisesrc=duration=2:seed=7:sample_rate=32000" -ac 1 -f u8 garbage.mp4
# An HLS playlist whose segment is a local file: playable only if adaptive demuxers were allowed.
ff -f lavfi -i "$(src 160x120 25 25)" -vf "$barcode" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
   -f mpegts segment0.ts
cat > playlist.m3u8 <<'EOF'
#EXTM3U
#EXT-X-VERSION:3
#EXT-X-TARGETDURATION:1
#EXT-X-MEDIA-SEQUENCE:0
#EXTINF:1.0,
segment0.ts
#EXT-X-ENDLIST
EOF

manifest=clips.txt.new
: > "$manifest"
for f in h264_long_gop.mp4 mjpeg_intra.avi ntsc_2997.mkv ntsc_2997.mp4 flat_lossless.mkv odd_width.mkv \
         frames_1.mp4 frames_5.mp4 frames_12.mp4 audio_longer.mkv; do
  IFS=, read -r w h rate frames < <(ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 "$f")
  echo "$f $w $h $frames ${rate%/*} ${rate#*/}" >> "$manifest"
done
mv "$manifest" clips.txt
echo "$sum" > "$stamp"
