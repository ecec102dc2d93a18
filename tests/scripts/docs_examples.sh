#!/bin/bash
# Assembles every example of the manual (docs/*.md) with the real binary and
# checks the bytes, messages, listings and standard output the manual shows.
# Usage: docs_examples.sh path/to/fenk
set -e
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/docs_examples.py" "$1" "$here/../../docs"
