#!/bin/bash
# Cross-checks the instruction template table against independent decoders:
# every template is assembled by fenk (in 16- and 32-bit mode) and the bytes
# are compared with the code string and decoded with objdump and llvm-mc.
# Usage: decoder_check.sh path/to/fenk
set -e
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/decoder_check.py" "$1" "$here/../.."
