"""Checks that docs/messages.md has a row for every message fenk can print.

The messages are taken from the sources: the format string of every call that
reports (a call of report, rep, rep_, fatal or directive_name, or any call
with a severity word sev::Warning, sev::Error, sev::Fatal or sev::Panic).
Both texts of a `cond ? "a" : "b"` format count. A format "%s" whose text is
a named constant, or a buffer filled by snprintf, is followed to that text.
The conversions of a format
(%s, %d, ...) match any word of the manual ("x", "n", "name", ...).
usage: messages_documented.py SOURCE_DIR
"""
import os
import re
import sys

# Top-level folders that are not part of the fenk binary.
NOT_PRODUCT = {'tests', 'bench', 'tools', 'docs', 'examples', 'contrib', 'packaging', 'cmake'}
# "%s" reports whose text is not fenk's own: the user's %error text.
PASS_THROUGH = {'expand_text_macros(text).c_str()', 'join_tokens(tail, false).c_str()'}
# Arguments of the functions that hand a message on (their callers are checked).
FORWARDED = {'fmt', 'message', 'severity', 'int severity', 'const char* fmt', 'const char* message'}
NAMED_CALLS = {'report': 1, 'rep': 1, 'rep_': 1, 'fatal': 0, 'directive_name': 2}
CALL = re.compile(r'\b(report|rep_?|fatal|directive_name)\s*(?:\(\))?\s*\(')
SEVERITY = re.compile(r'\bsev::(?:Warning|Error|Fatal|Panic)\b')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CONVERSION = re.compile(r'%[-#0 +]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXcsp]')


def product_sources(root):
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        top = rel.split(os.sep)[0]
        if rel != '.' and (top in NOT_PRODUCT or top.startswith(('build', '.'))):
            dirs[:] = []
            continue
        dirs.sort()
        for f in sorted(files):
            if f.endswith(('.cpp', '.h', '.hpp', '.cc')):
                yield os.path.join(d, f)


def strip_comments(text):
    """The text without comments; string and character literals are kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i)
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at text[start - 1]."""
    args, depth, i, begin = [], 0, start, start
    while i < len(text):
        c = text[i]
        if c in '"\'':
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth == 0:
                args.append(text[begin:i])
                return args
            depth -= 1
        elif c == ',' and depth == 0:
            args.append(text[begin:i])
            begin = i + 1
        elif c == ';':
            break
        i += 1
    return args


def literals(arg):
    """The strings of an argument; adjacent literals are one string."""
    found, end = [], None
    for m in LITERAL.finditer(arg):
        if end is not None and not arg[end:m.start()].strip():
            found[-1] += m.group(1)
        else:
            found.append(m.group(1))
        end = m.end()
    return found


def unescape(s):
    return re.sub(r'\\(.)', lambda m: {'n': '', 't': '\t'}.get(m.group(1), m.group(1)), s)


def parts(fmt):
    """The fixed pieces of a printf format, between its conversions."""
    pieces = ['']
    for m in re.finditer(r'%%|' + CONVERSION.pattern + r'|[^%]+|%', fmt):
        if m.group(0) == '%%':
            pieces[-1] += '%'
        elif CONVERSION.fullmatch(m.group(0)):
            pieces.append('')
        else:
            pieces[-1] += m.group(0)
    return pieces


def messages(root):
    """Yields (where, pieces, None) for each message, (where, None, expression)
    when its text cannot be found."""
    files = {}
    for path in product_sources(root):
        files[os.path.relpath(path, root).replace(os.sep, '/')] = \
            strip_comments(open(path, encoding='utf-8').read())
    constants = {}
    for text in files.values():
        for m in re.finditer(r'\b(\w+)\s*(?:\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[;,]', text):
            constants.setdefault(m.group(1), []).extend(literals(m.group(2)))
    for rel, text in files.items():
        aggregates = [s for m in re.finditer(r'=\s*\{([^{};]*)\};', text)
                      for s in literals(m.group(1))]
        # Messages composed into a buffer: snprintf(buf, sizeof buf, "format", ...).
        buffers = {}
        for m in re.finditer(r'\bsnprintf\s*\(\s*(\w+)\s*,[^,]*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)', text):
            buffers.setdefault(m.group(1), []).extend(literals(m.group(2)))
        calls, name_of = {}, {}
        for m in CALL.finditer(text):
            calls[m.end()] = NAMED_CALLS[m.group(1)]
            name_of[m.end()] = m.group(1)
        for m in SEVERITY.finditer(text):
            depth, i = 0, m.start()
            while i > 0:
                i -= 1
                if text[i] in ')]}':
                    depth += 1
                elif text[i] in '([{':
                    if depth == 0:
                        break
                    depth -= 1
            if text[i] == '(' and i + 1 not in calls:
                before = arguments(text, i + 1)
                for k, a in enumerate(before):
                    if SEVERITY.search(a):
                        calls[i + 1] = k + 1
                        break
        for start, index in sorted(calls.items()):
            args = arguments(text, start)
            if len(args) <= index:
                continue
            where = '%s:%d' % (rel, text.count('\n', 0, start) + 1)
            formats = literals(args[index])
            if not formats:
                arg = args[index].strip()
                if arg in buffers:
                    for f in buffers[arg]:
                        yield where, parts(unescape(f)), None
                elif arg not in FORWARDED:
                    yield where, None, arg
                continue
            for f in formats:
                if NAMED_CALLS.get(name_of.get(start)) == 2:
                    yield where, [unescape(f)], None  # directive_name prints its text as it is
                    continue
                if f != '%s':
                    yield where, parts(unescape(f)), None
                    continue
                value = args[index + 1].strip() if len(args) > index + 1 else ''
                if value in PASS_THROUGH or value in FORWARDED:
                    continue
                name = re.split(r'\.|->', value)[-1]
                texts = (buffers.get(name) or constants.get(name)
                         or (aggregates if name != value else []))
                if not texts:
                    yield where, None, value
                for t in texts:
                    # a buffer's text is a format; a constant's is the message itself
                    yield where, parts(unescape(t)) if name in buffers else [unescape(t)], None


def main():
    root = sys.argv[1]
    manual = open(os.path.join(root, 'docs', 'messages.md'), encoding='utf-8').read()
    manual = manual.split('\n## Every message', 1)[-1]
    manual = ' '.join(manual.replace('\\|', '|').split())
    failures, count = [], 0
    for where, pieces, expression in messages(root):
        count += 1
        if pieces is None:
            failures.append('%s: the text of this message is not a literal (%s): follow it in '
                            'this script or list it as passed through' % (where, expression))
            continue
        pieces = [' '.join(p.split()) for p in pieces]
        pattern = r'[^|]{0,60}?'.join(re.escape(p) for p in pieces)
        if not re.search(pattern, manual):
            failures.append('%s: no row in docs/messages.md for "%s"' % (where, '...'.join(pieces)))
    for f in failures:
        print(f)
    print('%d messages in the sources, %d without a row' % (count, len(failures)))
    if count < 100:
        print('so few messages found that the sources were not read right')
        return 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
