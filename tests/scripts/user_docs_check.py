"""Compares docs/fenk.1 and contrib/fenk.bash-completion with what the fenk
binary prints for -h, -hf, -y and -v. usage: user_docs_check.py FENK SOURCE_DIR"""
import re
import subprocess
import sys

fenk, source = sys.argv[1], sys.argv[2]
man_path = f"{source}/docs/fenk.1"
completion_path = f"{source}/contrib/fenk.bash-completion"
failures = []


def run(*args):
    return subprocess.run([fenk, *args], capture_output=True, text=True, check=True).stdout


help_text = run("-h")
# Option words of the help text: "-x" and "-xy" at the start of a word (not
# the hyphen inside "16-bit" or "-w-foo"), and the lone "--".
help_options = set(re.findall(r"(?<![\w\-+])(--(?=[\s\]])|-[A-Za-z@][a-z]*)", help_text + run("-hf")))
classes = re.findall(r"^    (\S+) +.* \(default (?:on|off)\)$", help_text, re.M)
styles = re.search(r"error reporting format \((\w+) or (\w+)\)", help_text).groups()


def listed(text, heading):
    """The names of a format list: the lines "  * name  description" after the heading."""
    return re.findall(r"^  [* ] (\S+)", text.split(heading, 1)[1], re.M)


formats = listed(run("-hf"), "valid output formats")
debug_formats = {f: listed(run("-f", f, "-y"), "valid debug formats") for f in formats}
version = re.match(r"FENK version (\S+) ", run("-v")).group(1)
if not (help_options and classes and formats and all(debug_formats.values())):
    sys.exit(f"could not read the lists from {fenk}'s help texts")

# The man page: each option is the tag of an item (the line after .TP).
man = open(man_path).read()
tags = set()
lines = man.splitlines()
for i, line in enumerate(lines[:-1]):
    if line == ".TP":
        tag = re.sub(r"\\f[BIRP]", "", lines[i + 1].replace("\\-", "-"))
        tags.update(re.findall(r"(?<![\w\-+])(--[a-z]*|-[A-Za-z@][a-z]*|@)", tag))
for option in sorted(help_options - tags):
    failures.append(f"the man page has no item for {option}")
for name in classes:
    if not re.search(rf"^\.TP\n\.B {re.escape(name.replace('-', chr(92) + '-'))}\n", man, re.M) and \
       not re.search(rf"^\.TP\n\.B {re.escape(name)}\n", man, re.M):
        failures.append(f"the man page does not describe the warning class {name}")
th = re.search(r'^\.TH FENK 1 "[^"]*" "fenk ([^"]+)"', man, re.M)
if not th or th.group(1) != version:
    failures.append(f"the man page's title line does not name version {version}")


# The completion, asked as bash would ask it.
def complete(*words):
    script = (f"source '{completion_path}'; COMP_WORDS=({' '.join(repr(w) for w in words)}); "
              f"COMP_CWORD={len(words) - 1}; _fenk; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout
    return sorted(w for w in out.split("\n") if w)


def expect(words, want):
    got = complete(*words)
    if got != sorted(want):
        failures.append(f"completing {' '.join(words)!r} gives {got}, fenk lists {sorted(want)}")


expect(["fenk", "-f", ""], formats)
expect(["fenk", "-F", ""], debug_formats[formats[0]])
for f in formats:
    expect(["fenk", "-f", f, "-F", ""], debug_formats[f])
    expect(["fenk", f"-f{f}", "-F", ""], debug_formats[f])
expect(["fenk", "-X", ""], styles)
expect(["fenk", "-w+"], [f"-w+{c}" for c in classes])
expect(["fenk", "-w-"], [f"-w-{c}" for c in classes])
# The completion offers -w as -w+ and -w-, which take the class joined.
offered = set(complete("fenk", "-"))
offered_options = {"-w" if o in ("-w+", "-w-") else o for o in offered}
for option in sorted(help_options - offered_options):
    failures.append(f"completing '-' does not offer {option}")
for option in sorted(offered_options):
    # Every offered option is one fenk knows: the man page describes it.
    if option not in tags:
        failures.append(f"completing '-' offers {option}, which the man page does not describe")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
