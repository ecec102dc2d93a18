"""Runs the examples of the manual.

A fenced block whose info string is `asm example [words]` is a source. The
words are options handed to fenk (`-O0`, `-f obj`, ...), or `status=N` for the
expected exit status (default 0); an example that fails (a status other than
0) must show its messages. A block `asm file=NAME` before it writes an extra
file (an include) for the next example. The blocks right after an example state what it gives:

  bytes     the output file, as hex bytes (text after ';' is a comment); a
            line `...` at the end means the file starts with these bytes
  messages  standard error, exactly
  stdout    standard output, exactly
  listing   the listing file (-l), exactly
  map       the map file named `example.map`, exactly

A block `sh example` is a shell session: each line that starts with `$ ` is a
command, run by bash in a fresh directory with `fenk` on the PATH (the files
of the `asm file=NAME` blocks before it are there too); the other lines are
what the commands print, standard output and error together, exactly.

Every example runs in a fresh directory as `fenk [words] example.asm -o out`.
Links between the chapters must name an existing file and heading.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^```(.*)$')


def blocks(path):
    """Yields (line number, info string, text) for each fenced block."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m:
            start = i + 1
            j = start
            while j < len(lines) and not lines[j].startswith('```'):
                j += 1
            yield start, m.group(1).strip(), '\n'.join(lines[start:j]) + '\n'
            i = j + 1
        else:
            i += 1


def hexbytes(text):
    out = bytearray()
    for line in text.split('\n'):
        if line.strip() == '...':
            continue
        for word in line.split(';')[0].split():
            out += bytes.fromhex(word)
    return bytes(out)


def run_example(fenk, words, source, extra, expect):
    status = 0
    options = []
    for w in words:
        if w.startswith('status='):
            status = int(w[7:])
        else:
            options.append(w)
    with tempfile.TemporaryDirectory() as d:
        for name, text in extra:
            with open(os.path.join(d, name), 'w') as f:
                f.write(text)
        with open(os.path.join(d, 'example.asm'), 'w') as f:
            f.write(source)
        cmd = [fenk] + options + ['example.asm']
        if '-o' not in options and '-e' not in options and '-M' not in options:
            cmd += ['-o', 'out']
        if 'listing' in expect and '-l' not in options:
            cmd += ['-l', 'example.lst']
        # Output goes to files, so that a run that loops printing cannot
        # fill the memory of this script; a run that does not end in time
        # fails the example.
        out_path, err_path = os.path.join(d, '.stdout'), os.path.join(d, '.stderr')
        with open(out_path, 'wb') as out_f, open(err_path, 'wb') as err_f:
            try:
                returncode = subprocess.run(cmd, cwd=d, stdout=out_f, stderr=err_f,
                                            timeout=10).returncode
            except subprocess.TimeoutExpired:
                return ['did not finish within 10 seconds']
        stdout = open(out_path, 'rb').read(1 << 20).decode(errors='replace')
        stderr = open(err_path, 'rb').read(1 << 20).decode(errors='replace')
        problems = []
        if status != 0 and 'messages' not in expect:
            problems.append('a failing example must show its messages:\n' + stderr)
        if returncode != status:
            problems.append('status %d, expected %d' % (returncode, status))
        if 'messages' in expect and stderr != expect['messages']:
            problems.append('messages:\n' + stderr)
        elif 'messages' not in expect and status == 0 and stderr:
            problems.append('unexpected messages:\n' + stderr)
        if 'stdout' in expect and stdout != expect['stdout']:
            problems.append('stdout:\n' + stdout)
        if 'bytes' in expect:
            out = os.path.join(d, 'out')
            got = open(out, 'rb').read() if os.path.exists(out) else b''
            want = hexbytes(expect['bytes'])
            if expect['bytes'].rstrip().endswith('\n...'):
                got = got[:len(want)]
            if got != want:
                problems.append('bytes: ' + got.hex(' ').upper())
        for kind, name in (('listing', 'example.lst'), ('map', 'example.map')):
            if kind in expect:
                path = os.path.join(d, name)
                got = open(path).read() if os.path.exists(path) else '(no file)'
                if got != expect[kind]:
                    problems.append(kind + ':\n' + got)
        return problems


def run_session(fenk, text, extra):
    commands, want = [], []
    for line in text.rstrip('\n').split('\n'):
        if line.startswith('$ '):
            commands.append(line[2:])
        else:
            want.append(line + '\n')
    with tempfile.TemporaryDirectory() as d:
        bindir = os.path.join(d, '.bin')
        os.mkdir(bindir)
        os.symlink(fenk, os.path.join(bindir, 'fenk'))
        work = os.path.join(d, 'work')
        os.mkdir(work)
        for name, body in extra:
            with open(os.path.join(work, name), 'w') as f:
                f.write(body)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get('PATH', ''))
        try:
            r = subprocess.run(['bash', '-c', '\n'.join(commands) + '\n'], cwd=work, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        except subprocess.TimeoutExpired:
            return ['did not finish within 60 seconds']
        got = r.stdout.decode(errors='replace')
        return [] if got == ''.join(want) else ['session printed:\n' + got]


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = re.sub(r'[^a-z0-9 _-]', '', heading.strip().lower())
    return text.replace(' ', '-')


def check_links(docs, names):
    anchors = {}
    for name in names:
        in_fence = False
        found = set()
        for line in open(os.path.join(docs, name), encoding='utf-8'):
            if line.startswith('```'):
                in_fence = not in_fence
            elif not in_fence and line.startswith('#'):
                found.add(slug(line.lstrip('#')))
        anchors[name] = found
    bad = []
    for name in names:
        text = open(os.path.join(docs, name), encoding='utf-8').read()
        for target in re.findall(r'\]\(([^)\s]+)\)', text):
            if re.match(r'[a-z]+:', target):
                continue
            file, _, anchor = target.partition('#')
            file = file or name
            if file not in anchors:
                bad.append('%s: link to missing file %s' % (name, target))
            elif anchor and anchor not in anchors[file]:
                bad.append('%s: link to missing heading %s' % (name, target))
    return bad


def main():
    fenk, docs = os.path.abspath(sys.argv[1]), sys.argv[2]
    failed = count = 0
    for name in sorted(os.listdir(docs)):
        if not name.endswith('.md'):
            continue
        path = os.path.join(docs, name)
        items = list(blocks(path))
        extra = []
        for k, (line, info, text) in enumerate(items):
            words = info.split()
            if words[:1] == ['asm'] and len(words) > 1 and words[1].startswith('file='):
                extra.append((words[1][5:], text))
                continue
            if words == ['sh', 'example']:
                count += 1
                problems = run_session(fenk, text, extra)
                extra = []
                if problems:
                    failed += 1
                    print('%s:%d: FAILED\n  %s' % (name, line, '\n  '.join(problems)))
                continue
            if words[:2] != ['asm', 'example']:
                continue
            expect = {}
            for _, info2, text2 in items[k + 1:]:
                if info2 in ('bytes', 'messages', 'stdout', 'listing', 'map'):
                    expect[info2] = text2
                else:
                    break
            count += 1
            problems = run_example(fenk, shlex.split(' '.join(words[2:])), text, extra, expect)
            extra = []
            if problems:
                failed += 1
                print('%s:%d: FAILED\n  %s' % (name, line, '\n  '.join(problems)))
    names = sorted(n for n in os.listdir(docs) if n.endswith('.md'))
    for problem in check_links(docs, names):
        failed += 1
        print(problem)
    print('%d examples, %d failed' % (count, failed))
    return 1 if failed or count == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
