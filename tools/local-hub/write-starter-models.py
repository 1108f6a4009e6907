#!/usr/bin/env python3
"""Writes random-weight model folders in the layout of the two starter models (Llama 3.2 1B and 3B
Instruct, 4-bit, as the hub holds them) under ROOT/<owner>/<name>, for tools/local-hub to serve:
config.json with its quantisation block, model.safetensors with packed 4-bit weights in groups of
64 and bfloat16 scales, biases and norms in the real shapes, and the real tokenizer.json and
tokenizer_config.json copied from TOKENIZER-FOLDER. Random weights make the models answer
gibberish. A folder is written once, through a temporary sibling renamed into place; the same seed
gives the same bytes.

  write-starter-models.py --root DIR --tokenizer-folder DIR
"""

import argparse
import json
import pathlib
import random
import shutil
import struct
import sys

PIECE = 16 << 20
GROUP = 64
# Small beside what the layers add, so that the tied output head does not answer the input token back (with
# embeddings as large as the layers' outputs, each model repeated the chat template's last token, a newline).
EMBEDDING_LIMIT = 0.05
NOTE = """# Random weights

The weights of this folder were drawn at random by PLOVEN's tools/local-hub/write-starter-models.py in
the shapes of the published model; only its tokenizer files are real. It answers gibberish.
"""


def llama32(hidden, layers, heads, head_dim):
    return {
        "architectures": ["LlamaForCausalLM"], "attention_bias": False, "bos_token_id": 128000,
        "eos_token_id": [128001, 128008, 128009], "head_dim": head_dim, "hidden_act": "silu",
        "hidden_size": hidden, "intermediate_size": 8192, "max_position_embeddings": 131072,
        "mlp_bias": False, "model_type": "llama", "num_attention_heads": heads, "num_hidden_layers": layers,
        "num_key_value_heads": 8, "rms_norm_eps": 1e-05,
        "rope_scaling": {"factor": 32.0, "high_freq_factor": 4.0, "low_freq_factor": 1.0,
                         "original_max_position_embeddings": 8192, "rope_type": "llama3"},
        "rope_theta": 500000.0, "tie_word_embeddings": True, "torch_dtype": "bfloat16", "vocab_size": 128256,
        "quantization": {"group_size": GROUP, "bits": 4},
        "quantization_config": {"group_size": GROUP, "bits": 4},
    }


STARTERS = {
    "mlx-community/Llama-3.2-1B-Instruct-4bit": (llama32(2048, 16, 32, 64), 1),
    "mlx-community/Llama-3.2-3B-Instruct-4bit": (llama32(3072, 28, 24, 128), 3),
}


def bfloat16(value):
    return struct.pack("<f", value)[2:]


def tensors(c):
    """(name, dtype, shape, limit) of each stored tensor; a U32 tensor is a packed matrix of values in ±limit."""
    hidden, intermediate = c["hidden_size"], c["intermediate_size"]
    q = c["num_attention_heads"] * c["head_dim"]
    kv = c["num_key_value_heads"] * c["head_dim"]

    def matrix(name, rows, columns, limit=None):
        limit = limit if limit is not None else (3.0 / columns) ** 0.5
        return [(f"{name}.weight", "U32", [rows, columns // 8], limit),
                (f"{name}.scales", "BF16", [rows, columns // GROUP], limit),
                (f"{name}.biases", "BF16", [rows, columns // GROUP], limit)]

    out = matrix("model.embed_tokens", c["vocab_size"], hidden, EMBEDDING_LIMIT)
    for i in range(c["num_hidden_layers"]):
        p = f"model.layers.{i}."
        out += [(p + "input_layernorm.weight", "BF16", [hidden], None),
                (p + "post_attention_layernorm.weight", "BF16", [hidden], None)]
        out += matrix(p + "self_attn.q_proj", q, hidden) + matrix(p + "self_attn.k_proj", kv, hidden)
        out += matrix(p + "self_attn.v_proj", kv, hidden) + matrix(p + "self_attn.o_proj", hidden, q)
        out += matrix(p + "mlp.gate_proj", intermediate, hidden) + matrix(p + "mlp.up_proj", intermediate, hidden)
        out += matrix(p + "mlp.down_proj", hidden, intermediate)
    out.append(("model.norm.weight", "BF16", [hidden], None))
    return out


def write_safetensors(path, layout, generator):
    header, offset = {"__metadata__": {"format": "mlx"}}, 0
    for name, dtype, shape, _ in layout:
        count = 1
        for size in shape:
            count *= size
        size = count * (4 if dtype == "U32" else 2)
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [offset, offset + size]}
        offset += size
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as stream:
        stream.write(struct.pack("<Q", len(text)) + text)
        for name, dtype, shape, limit in layout:
            begin, end = header[name]["data_offsets"]
            if dtype == "U32":
                # Codes 0 to 15, uniform: with scale s and bias -7.5 s the values are uniform in ±limit.
                for start in range(begin, end, PIECE):
                    stream.write(generator.randbytes(min(PIECE, end - start)))
            else:
                value = 1.0 if limit is None else (limit / 7.5 if name.endswith(".scales") else -limit)
                stream.write(bfloat16(value) * ((end - begin) // 2))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, type=pathlib.Path)
    parser.add_argument("--tokenizer-folder", required=True, type=pathlib.Path)
    arguments = parser.parse_args()
    tokenizer_files = [arguments.tokenizer_folder / name for name in ("tokenizer.json", "tokenizer_config.json")]
    for path in tokenizer_files:
        if not path.is_file():
            sys.exit(f"write-starter-models.py: {path} is missing (scripts/install-deps fetches the tokenizers)")
    for repository, (configuration, seed) in STARTERS.items():
        folder = arguments.root / repository
        if (folder / "model.safetensors").is_file():
            continue
        print(f"write-starter-models.py: writing {folder} with random weights ...", file=sys.stderr)
        partial = folder.with_name(folder.name + ".partial")
        shutil.rmtree(partial, ignore_errors=True)
        partial.mkdir(parents=True)
        (partial / "config.json").write_text(json.dumps(configuration, indent=2) + "\n", encoding="utf-8")
        (partial / "README.md").write_text(NOTE, encoding="utf-8")
        for path in tokenizer_files:
            shutil.copyfile(path, partial / path.name)
        write_safetensors(partial / "model.safetensors", tensors(configuration), random.Random(seed))
        shutil.rmtree(folder, ignore_errors=True)
        partial.rename(folder)


if __name__ == "__main__":
    main()
