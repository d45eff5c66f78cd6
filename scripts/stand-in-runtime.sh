#!/usr/bin/env bash
# Makes a runtime folder with stand-ins for the speech tools and empty model files, to try the
# program without the real ones: every recording "says" the same two phrases, and speaker
# separation finds two speakers. FFmpeg is the system's (apt-get install ffmpeg).
#   ./scripts/stand-in-runtime.sh /tmp/meldo-runtime
#   TOVRIN_RUNTIME=/tmp/meldo-runtime ./scripts/run.sh
set -euo pipefail
root="${1:?usage: $0 <folder>}"
ffmpeg="$(command -v ffmpeg)" || { echo "FFmpeg is missing: apt-get install ffmpeg" >&2; exit 1; }

mkdir -p "$root/engines/ffmpeg" "$root/engines/sherpa-onnx" "$root/models/asr-gigaam-v3" \
    "$root/models/vad" "$root/models/denoise" "$root/models/diarization"
ln -sf "$ffmpeg" "$root/engines/ffmpeg/ffmpeg"
touch "$root/models/asr-gigaam-v3/"{encoder.int8.onnx,decoder.onnx,joiner.onnx,tokens.txt} \
    "$root/models/vad/silero_vad.onnx" "$root/models/denoise/gtcrn_simple.onnx" \
    "$root/models/diarization/"{segmentation.onnx,embedding.onnx}

tools="$root/engines/sherpa-onnx"
# The recogniser prints its phrases on standard error; times count the 0.5 s of silence that
# the program puts in front of the audio.
cat >"$tools/sherpa-onnx-vad-with-offline-asr" <<'TOOL'
#!/bin/sh
echo "0.600 -- 2.400: Это проверочная фраза." >&2
echo "3.000 -- 4.800: Настоящих моделей здесь нет." >&2
TOOL
# The speech enhancer hands the audio on unchanged.
cat >"$tools/sherpa-onnx-offline-denoiser" <<'TOOL'
#!/bin/sh
for arg; do
    case "$arg" in
        --input-wav=*) input="${arg#--input-wav=}" ;;
        --output-wav=*) output="${arg#--output-wav=}" ;;
    esac
done
cp "$input" "$output"
TOOL
# The diarization tool prints its speaker turns on standard output.
cat >"$tools/sherpa-onnx-offline-speaker-diarization" <<'TOOL'
#!/bin/sh
echo "Started"
echo "0.000 -- 2.700 speaker_00"
echo "2.700 -- 10.000 speaker_01"
TOOL
chmod +x "$tools/"sherpa-onnx-*
echo "Runtime folder with stand-ins: $root"
