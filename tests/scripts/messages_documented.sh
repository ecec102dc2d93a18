#!/bin/bash
# Checks that every message in the sources has a row in docs/messages.md.
# Usage: messages_documented.sh path/to/fenk (the binary is not used)
set -e
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/messages_documented.py" "$here/../.."
