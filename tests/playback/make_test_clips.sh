#!/usr/bin/env bash
# Generates the playback test clips into <dir> with the ffmpeg tool, then writes <dir>/clips.txt:
# one line per video clip, "name width height frames rate_num rate_den first keyframes", as ffprobe
# and ffmpeg read them (frames counted by decoding, in presentation order, edit lists honoured):
# `first` is the number the first presented frame shows (a clip cut by an edit list starts later),
# `keyframes` the 1-based positions of its keyframes, comma-separated. Every frame shows its own
# 1-based frame number:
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

# One clip per container and codec a video library holds. Each has B-frames or a GOP where the
# codec allows, so reordering and keyframe distance matter. ffmpeg writes all of them; the
# GStreamer plugin sets base, good, bad, ugly and libav read them.
ff -f lavfi -i "$(src 320x240 25 100)" -vf "$barcode,format=yuv420p" -c:v mpeg4 -q:v 3 -bf 2 -g 12 mpeg4_bframes.avi
# The same with every reference picture a keyframe (as scene cuts make them): the second packet
# is already a keyframe, though the B-frames after it are shown before it.
ff -f lavfi -i "$(src 320x240 25 60)" -vf "$barcode,format=yuv420p" -c:v mpeg4 -q:v 3 -bf 2 \
   -force_key_frames 'expr:eq(mod(n,3),0)' mpeg4_bframes_keys.avi
# MPEG-TS starting late (broadcast and camera files): first time stamp ~11.4 s.
x264_gop=(-c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -bf 3 -g 25 -sc_threshold 0)
ff -f lavfi -i "$(src 320x240 25 100)" -vf "$barcode" "${x264_gop[@]}" -muxdelay 0 -muxpreload 0 \
   -output_ts_offset 11.4 -f mpegts h264_late_start.ts
# M2TS (192-byte packets), first time stamp 1.47 s, long enough for far jumps.
ff -f lavfi -i "$(src 160x120 25 300)" -vf "$barcode" "${x264_gop[@]}" -g 50 -muxdelay 0 -muxpreload 0 \
   -output_ts_offset 1.47 -f mpegts -mpegts_m2ts_mode 1 h264_offset.m2ts
# MPEG-PS: MPEG-2 with B-frames, as .mpg and as a DVD .vob. A little noise makes each picture
# larger than a PES packet, as in any real recording, so every picture starts a packet of its
# own and carries its time stamp (bare barcodes are so small that several share one packet and
# only the first is stamped). One encoder thread: the slices, and so the packets, follow the
# thread count, and on some core counts two pictures shared a packet.
ps_video=(-vf "$barcode,noise=alls=6:allf=t,format=yuv420p" -c:v mpeg2video -q:v 4 -bf 2 -g 15 -threads 1)
ff -f lavfi -i "$(src 352x288 25 60)" "${ps_video[@]}" -f mpeg mpeg2_ps.mpg
ff -f lavfi -i "$(src 352x288 25 60)" "${ps_video[@]}" -f vob mpeg2_dvd.vob
# FLV with H.264 B-frames (composition time offsets).
ff -f lavfi -i "$(src 320x240 25 60)" -vf "$barcode" "${x264_gop[@]}" h264_bframes.flv
# ASF: Windows Media Video 8.
ff -f lavfi -i "$(src 320x240 25 60)" -vf "$barcode,format=yuv420p" -c:v wmv2 -q:v 3 -g 25 wmv2.wmv
# HEVC at 50 fps with B-frames.
ff -f lavfi -i "$(src 320x240 50 100)" -vf "$barcode,format=yuv420p" -c:v libx265 -preset ultrafast \
   -x265-params log-level=error:bframes=3:keyint=25 hevc_50fps.mp4
# VP8 in WebM; VP9 at 23.976 fps with an odd size.
ff -f lavfi -i "$(src 320x240 25 60)" -vf "$barcode,format=yuv420p" -c:v libvpx -deadline realtime -cpu-used 8 \
   -crf 10 -b:v 1M -g 25 vp8.webm
ff -f lavfi -i "$(src 321x181 24000/1001 60)" -vf "$barcode,format=yuv420p" -c:v libvpx-vp9 -deadline realtime \
   -cpu-used 8 -crf 20 -b:v 0 -g 24 vp9_23976_odd.webm
# AV1 in Matroska.
ff -f lavfi -i "$(src 320x240 25 50)" -vf "$barcode,format=yuv420p" -c:v libaom-av1 -cpu-used 8 -crf 30 -g 25 \
   av1.mkv
# Intermediate codecs in QuickTime: ProRes at 29.97 fps, DNxHD (only at its broadcast sizes;
# GStreamer's QuickTime demuxer has no mapping for DNxHR's any-size variant).
ff -f lavfi -i "$(src 320x240 30000/1001 60)" -vf "$barcode,format=yuv422p10le" -c:v prores_ks -profile:v 0 \
   prores_2997.mov
ff -f lavfi -i "$(src 1280x720 25 20)" -vf "$barcode,format=yuv422p" -c:v dnxhd -b:v 60M dnxhd.mov
# Colour pictures (not numbered, so not in the list below): H.264 tagged BT.709, and full-range
# 4:2:2 Motion JPEG.
colour="testsrc2=s=320x240:r=25,trim=end_frame=4"
ff -f lavfi -i "$colour" -vf format=yuv420p -c:v libx264 -preset veryfast -crf 8 -colorspace bt709 \
   -color_primaries bt709 -color_trc bt709 colour_bt709.mp4
ff -f lavfi -i "$colour" -vf format=yuvj422p -c:v mjpeg -q:v 2 colour_full.avi
# Theora in Ogg.
ff -f lavfi -i "$(src 320x240 25 60)" -vf "$barcode,format=yuv420p" -c:v libtheora -q:v 8 -g 25 theora.ogv
# MP4 with an edit list that hides the first 12 frames (a cut copied without re-encoding, from
# the frame after a keyframe): its first presented frame shows 13.
ff -f lavfi -i "$(src 320x240 25 100)" -vf "$barcode" "${x264_gop[@]}" edit_source.mp4
ff -ss 0.48 -i edit_source.mp4 -c copy h264_edit_list.mp4
rm -f edit_source.mp4
# Written to a pipe, as browser and screen recorders write them: no duration in the header and
# no cue index.
ff -f lavfi -i "$(src 160x120 25 150)" -vf "$barcode,format=yuv420p" -c:v libvpx -deadline realtime -cpu-used 8 \
   -crf 10 -b:v 1M -g 30 -f webm - > streamed_vp8.webm
ff -f lavfi -i "$(src 160x120 25 150)" -vf "$barcode,format=yuv420p" -c:v libvpx-vp9 -deadline realtime \
   -cpu-used 8 -crf 20 -b:v 0 -g 30 -f webm - > streamed_vp9.webm
ff -f lavfi -i "$(src 160x120 25 150)" -vf "$barcode" "${x264_gop[@]}" -f matroska - > streamed_h264.mkv
# H.264 open GOP in MP4: a keyframe every 24 frames whose leading B-frames (the three shown just
# before it) refer to the GOP before; MP4's index finds a keyframe by decode time, so a seek to a
# leading frame lands on the keyframe after it.
ff -f lavfi -i "$(src 320x240 25 150)" -vf "$barcode" -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p \
   -bf 3 -g 24 -keyint_min 24 -sc_threshold 0 -x264-params open-gop=1 h264_open_gop.mp4
# Not written here, since ffmpeg has no writer for them: VP6 in FLV, WMV3/VC-1 in ASF.

# The number the first presented frame shows: its ten bands averaged down to ten grey pixels.
first_shown() {
  ffmpeg -nostdin -v error -i "$1" -frames:v 1 -vf "scale=10:1:flags=area,format=gray" -f rawvideo - |
    od -An -v -tu1 | awk '{ for (i = 1; i <= NF; i++) { if ($i > 127) n += 2 ^ b; b++ } } END { print n }'
}

# The 1-based positions of a clip's keyframes among its decoded frames, comma-separated.
keyframes() {
  ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of default=nw=1 "$1" |
    awk -F= '$1 == "key_frame" { n++ } $0 == "key_frame=1" { k = k (k == "" ? "" : ",") n } END { print k }'
}

manifest=clips.txt.new
: > "$manifest"
for f in h264_long_gop.mp4 mjpeg_intra.avi ntsc_2997.mkv ntsc_2997.mp4 flat_lossless.mkv odd_width.mkv \
         frames_1.mp4 frames_5.mp4 frames_12.mp4 audio_longer.mkv \
         mpeg4_bframes.avi mpeg4_bframes_keys.avi h264_late_start.ts h264_offset.m2ts mpeg2_ps.mpg mpeg2_dvd.vob h264_bframes.flv \
         wmv2.wmv hevc_50fps.mp4 vp8.webm vp9_23976_odd.webm av1.mkv prores_2997.mov dnxhd.mov theora.ogv \
         h264_edit_list.mp4 streamed_vp8.webm streamed_vp9.webm streamed_h264.mkv \
         h264_open_gop.mp4; do
  IFS=, read -r w h rate frames < <(ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 "$f")
  first=1
  [[ $f == flat_* ]] || first=$(first_shown "$f")
  echo "$f $w $h $frames ${rate%/*} ${rate#*/} $first $(keyframes "$f")" >> "$manifest"
done
mv "$manifest" clips.txt

# Variable frame rate: pictures 40 ms apart plus 0-30 ms of jitter, and gaps of 2 s and 1.5 s,
# on a millisecond clock (MP4, Matroska). Each clip's <name>.times lists its pictures' times in
# seconds from the first, in presentation order.
vfr="settb=1/1000,setpts='(N*0.04+0.015*(1+sin(N*1.7))+2.0*gte(N\\,40)+1.5*gte(N\\,70))/TB'"
for f in vfr.mp4 vfr.mkv; do
  ff -f lavfi -i "$(src 320x240 25 100)" -vf "$barcode,$vfr" -fps_mode passthrough -enc_time_base 1/1000 \
     "${x264_gop[@]}" -g 50 "$f"
  ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 "$f" |
    awk -F, '$1 == "" { next } !seen++ { t0 = $1 } { printf "%.6f\n", $1 - t0 }' > "$f.times"
done
echo "$sum" > "$stamp"

# Clips for the FFmpeg back-end, listed in ffmpeg_clips.txt (same columns as clips.txt; none is
# cut by an edit list).
rm -f "$stamp"
# VP9 with alternate reference frames (hidden frames inside superframes), 29.97 fps.
ff -f lavfi -i "$(src 320x240 30000/1001 90)" -vf "$barcode,format=yuv420p" -c:v libvpx-vp9 -b:v 0 -crf 20 \
   -auto-alt-ref 1 -lag-in-frames 16 -g 60 -deadline good -cpu-used 8 -row-mt 1 vp9_altref.webm
# ProRes 4:2:2 10-bit.
ff -f lavfi -i "$(src 320x240 25 30)" -vf "$barcode" -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le prores_10bit.mov
# One H.264 stream that changes size half-way (frames 26-50 are 160x120), in Matroska.
barcode_from() { echo "format=gray,geq=lum='255*mod(floor((N+$1)/pow(2\,floor(X*10/W)))\,2)'"; }
ff -f lavfi -i "$(src 320x240 25 25)" -vf "$(barcode_from 1)" -c:v libx264 -preset veryfast -crf 18 \
   -pix_fmt yuv420p -bf 0 -g 25 -f h264 size_a.h264
ff -f lavfi -i "$(src 160x120 25 25)" -vf "$(barcode_from 26)" -c:v libx264 -preset veryfast -crf 18 \
   -pix_fmt yuv420p -bf 0 -g 25 -f h264 size_b.h264
cat size_a.h264 size_b.h264 > two_sizes.h264
ff -framerate 25 -f h264 -i two_sizes.h264 -c copy two_sizes.mkv
rm -f size_a.h264 size_b.h264 two_sizes.h264
# The long-GOP clip with its index first, cut to 70 % and with runs of its picture bytes overwritten.
ff -i h264_long_gop.mp4 -c copy -movflags +faststart damaged_long_gop.mp4
size=$(stat -c %s damaged_long_gop.mp4)
truncate -s $((size * 7 / 10)) damaged_long_gop.mp4
for at in 35 40 45 50 55 60 65; do
  printf '\xff\x00\xa5\x5a%.0s' {1..16} | dd of=damaged_long_gop.mp4 bs=1 seek=$((size * at / 100)) conv=notrunc status=none
done
# H.264 with B-frames and keyframes forced at irregular places, two of them side by side: 1, 18,
# 40, 41, 77.
ff -f lavfi -i "$(src 320x240 25 100)" -vf "$barcode" "${x264_long_gop[@]}" \
   -force_key_frames 'expr:eq(n,17)+eq(n,39)+eq(n,40)+eq(n,76)' h264_keys_irregular.mp4
# MPEG-4 in AVI with its index chunk cut off: the demuxer learns keyframes only as it reads
# (not listed: without the index FFmpeg counts 96 of its 100 frames and cannot seek in it).
ff -f lavfi -i "$(src 320x240 25 100)" -vf "$barcode,format=yuv420p" -c:v mpeg4 -q:v 3 -bf 0 -g 25 no_index.avi
truncate -s "$(grep -obUa idx1 no_index.avi | tail -1 | cut -d: -f1)" no_index.avi
# An empty file.
: > empty.mp4
# A file whose name reads as a concatenation of the two files beside it: it must show its own
# 60 frames, not the 5 of "a" followed by "b".
cp frames_5.mp4 a
cp frames_12.mp4 b
cp mjpeg_intra.avi 'concat:a|b'

manifest=ffmpeg_clips.txt.new
: > "$manifest"
for f in vp9_altref.webm prores_10bit.mov two_sizes.mkv 'concat:a|b' h264_keys_irregular.mp4; do
  IFS=, read -r w h rate frames < <(ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 "file:$PWD/$f")
  echo "$f $w $h $frames ${rate%/*} ${rate#*/} 1 $(keyframes "file:$PWD/$f")" >> "$manifest"
done
mv "$manifest" ffmpeg_clips.txt
echo "$sum" > "$stamp"
