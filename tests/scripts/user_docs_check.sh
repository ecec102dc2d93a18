#!/bin/bash
# Checks the man page and the bash completion against the running fenk: every
# option of the help text is an item of the man page, and the completion
# offers exactly the formats, debug formats, warning classes and message
# styles that fenk lists.
# Usage: user_docs_check.sh path/to/fenk
set -e
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/user_docs_check.py" "$1" "$here/../.."
