#!/usr/bin/python3
"""Builds a small voice shaped like a Russian Piper VITS voice, for tests that run the real
speech library without the real (large) voices.

    make_test_voice.py FOLDER ID [--sample-rate HZ] [--espeak-data FOLDER]

writes FOLDER/ru_RU-ID-medium.onnx, FOLDER/tokens.txt and the link FOLDER/espeak-ng-data (to
Debian's espeak-ng data unless another is given). The model takes the Piper inputs `input`
(phoneme ids, 1 x N), `input_lengths` (N) and `scales` (noise, length, noise_w) and answers a
440 Hz tone of N x 256 x length-scale samples at 22050 Hz (or the rate given) in `output`
(1 x 1 x T), so a longer text or a slower speed gives longer audio, and voices built with
different rates can be told apart by their files. Its metadata is what the library reads of a Piper
voice. The tokens are the pad, start and end marks, a blank, punctuation, and every phoneme
character espeak-ng gives for a Russian pangram.
"""

import argparse
import math
import os
import shutil
import subprocess

import onnx
from onnx import TensorProto, helper

SAMPLES_PER_ID = 256
PANGRAM = ("Съешь же ещё этих мягких французских булок, да выпей чаю. "
           "Щука, ёж, цапля, эхо; йод! Гвоздь, зверь, шило?")


def build_model(path, sample_rate):
    const = lambda name, dtype, values, dims: helper.make_tensor(name, dtype, dims, values)
    nodes = [
        # samples = round(length * 256 * length_scale)
        helper.make_node("Cast", ["input_lengths"], ["len_f"], to=TensorProto.FLOAT),
        helper.make_node("Gather", ["scales", "one"], ["length_scale"], axis=0),
        helper.make_node("Mul", ["len_f", "per_id"], ["base"]),
        helper.make_node("Mul", ["base", "length_scale"], ["count_f"]),
        helper.make_node("Round", ["count_f"], ["count_r"]),
        helper.make_node("Cast", ["count_r"], ["count_v"], to=TensorProto.INT64),
        helper.make_node("Squeeze", ["count_v"], ["count"]),
        helper.make_node("Range", ["zero", "count", "step"], ["index"]),
        helper.make_node("Cast", ["index"], ["index_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["index_f", "omega"], ["phase"]),
        helper.make_node("Sin", ["phase"], ["wave"]),
        helper.make_node("Mul", ["wave", "amplitude"], ["tone"]),
        helper.make_node("Reshape", ["tone", "shape"], ["output"]),
    ]
    initializers = [
        const("one", TensorProto.INT64, [1], []),
        const("per_id", TensorProto.FLOAT, [float(SAMPLES_PER_ID)], [1]),
        const("zero", TensorProto.INT64, [0], []),
        const("step", TensorProto.INT64, [1], []),
        const("omega", TensorProto.FLOAT, [2 * math.pi * 440 / sample_rate], []),
        const("amplitude", TensorProto.FLOAT, [0.5], []),
        const("shape", TensorProto.INT64, [1, 1, -1], [3]),
    ]
    graph = helper.make_graph(
        nodes,
        "tone",
        [
            helper.make_tensor_value_info("input", TensorProto.INT64, [1, "phonemes"]),
            helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
            helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
        ],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "samples"])],
        initializers,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    metadata = {
        "comment": "piper",
        "voice": "ru",
        "sample_rate": str(sample_rate),
        "n_speakers": "1",
        "language": "Russian",
        "add_blank": "0",
    }
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(model)
    onnx.save(model, path)


def write_tokens(path):
    espeak = shutil.which("espeak-ng") or "/usr/bin/espeak-ng"
    phonemes = subprocess.run([espeak, "-q", "--ipa", "-v", "ru", PANGRAM],
                              check=True, capture_output=True, text=True).stdout
    symbols = ["_", "^", "$", " "] + list("!'(),-.:;?")
    for char in phonemes:
        if not char.isspace() and char not in symbols:
            symbols.append(char)
    with open(path, "w", encoding="utf-8") as out:
        for number, symbol in enumerate(symbols):
            out.write(f"{symbol} {number}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("voice")
    parser.add_argument("--sample-rate", type=int, default=22050)
    parser.add_argument("--espeak-data", default="/usr/lib/x86_64-linux-gnu/espeak-ng-data")
    args = parser.parse_args()
    folder, voice, data = args.folder, args.voice, args.espeak_data
    os.makedirs(folder, exist_ok=True)
    build_model(os.path.join(folder, f"ru_RU-{voice}-medium.onnx"), args.sample_rate)
    write_tokens(os.path.join(folder, "tokens.txt"))
    link = os.path.join(folder, "espeak-ng-data")
    if not os.path.lexists(link):
        os.symlink(data, link)


if __name__ == "__main__":
    main()
