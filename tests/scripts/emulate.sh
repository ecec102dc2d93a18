#!/usr/bin/env bash
# Runs programs assembled by fenk in an x86 emulator.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec /usr/bin/python3 "$here/emulate.py" "$1" "$here/../.."
