#!/usr/bin/env python3
"""Differential test of the platform's INI engine against the Windows
private-profile functions (run under wine64).

A generator with a fixed seed makes random INI files and operation scripts;
ini_ops_posix runs them through our engine, ini_ops_win.exe through the
Windows functions in one emulator start, and that Windows side also re-reads
the files both sides wrote. Every difference must be one of KNOWN_DIFFERENCES
below; anything else fails the run and is shown with its case.

Exit codes: 0 all results agree or differ as listed, 1 unexplained
differences, 77 wine64 or the Windows program is missing (test skipped).
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time

# Differences we keep on purpose, by kind: why ours differs from Windows.
KNOWN_DIFFERENCES = {
    "quoted_value_exact_fit": (
        "a quoted value read into a buffer it exactly fits comes back one character short under "
        "Wine (its quote removal cuts the last copied character); ours returns the whole value"),
    "line_break_in_written_text": (
        "a written section, key or value ends at its first CR or LF in ours, so a caller's text "
        "can never add lines (sections or keys) of its own to the file"),
    "unreadable_written_key": (
        "ours refuses to write a key name that would not read back (holding \"=\", starting with "
        "\";\", or starting with \"[\" where its line would hold a \"]\"); Windows writes it and later "
        "reads another key or nothing in its place"),
    "caller_name_trimmed": (
        "ours trims blanks around every section and key name a caller passes; Windows trims them "
        "for some calls (reading a value) and not for others (listing keys, deleting)"),
    "duplicate_section_listed_once": (
        "ours lists a section name once when its header appears twice; lookups only ever reach the "
        "first, so a second entry would only make callers handle the same section twice"),
    "empty_key_name_listed": (
        "a key line \"=v\" has the name \"\", which reads like any other key; the Windows list "
        "format (names ended by NUL) cannot carry it and ends the list there, losing the keys after "
        "it; our list is a vector and keeps them all"),
    "hidden_key_not_listed": (
        "a line without \"=\" hides later lines of its name from lookups on both; Windows still "
        "lists such a hidden key, ours leaves it out, so every listed key can be read by its name"),
    "windows_rewrite_drops_empty_header": (
        "Windows rewrites the whole file and leaves out a \"[]\" header, so the keys under it move "
        "into the section before; ours keeps every other line as it was"),
}

# ---------------------------------------------------------------------------
# Generator

SECTION_NAMES = ["a", "A", "b", "Sec", "sec", "Settings", "VARIABLE", "x y", "a]b", "x]"]
KEY_NAMES = ["k", "K", "key", "abc", "k0", "Debug", "x y", "Path", "m"]
VALUES = ["v", "1", "", "0", '"q"', "'s'", '"unbalanced', "'", '"', '""', 'a "mid" b', "a=b",
          "x;y", "\xe4\xf6\xfc\xe9", "caf\xe9 \xa0", "%ROOT%\\x", "C:\\Z\\In", " spaced "]
BLANKS = ["", "", "", " ", "\t", "  "]
ODD_TAILS = ["\x0b", "\x0c", "\x1a", "\t", " "]


class Case:
    def __init__(self, number):
        self.number = number
        self.content = None  # None: no file before the operations
        self.ops = []  # tuples: ("read", sec, key, size), ("keys", sec), ("sections",), ...
        self.triggers = {}  # op index -> known kind that starts there (written texts)


def pick(rng, items):
    return items[rng.randrange(len(items))]


def random_value(rng):
    roll = rng.random()
    if roll < 0.05:
        return "x" * rng.randrange(200, 1200)
    if roll < 0.1:
        return "".join(chr(rng.randrange(0x20, 0x100)) for _ in range(rng.randrange(1, 12))).replace("\x7f", "")
    return pick(rng, VALUES)


def header_line(rng):
    roll = rng.random()
    if roll < 0.06:
        return "[%s]]" % pick(rng, SECTION_NAMES)
    if roll < 0.09:
        return "[]"
    if roll < 0.11:
        return "[%s" % pick(rng, SECTION_NAMES)
    if roll < 0.14:
        return "[%s] ; note" % pick(rng, SECTION_NAMES)
    b = lambda: pick(rng, BLANKS)
    return "%s[%s%s%s]%s" % (b(), b(), pick(rng, SECTION_NAMES), b(), b())


def key_line(rng):
    roll = rng.random()
    if roll < 0.05:
        return pick(rng, KEY_NAMES)  # a line without "="
    if roll < 0.08:
        return "=" + random_value(rng)
    b = lambda: pick(rng, BLANKS)
    line = "%s%s%s=%s%s%s" % (b(), pick(rng, KEY_NAMES), b(), b(), random_value(rng), b())
    if rng.random() < 0.08:
        line += pick(rng, ODD_TAILS)
    if rng.random() < 0.03:
        line = pick(rng, ODD_TAILS) + line
    return line


def other_line(rng):
    return pick(rng, ["", " ", "\t", "; comment", ";k=v", "  ; indented", "\x1a"])


def random_file(rng):
    lines = []
    if rng.random() < 0.15:
        lines += [key_line(rng) for _ in range(rng.randrange(1, 3))]  # before the first section
    for _ in range(rng.randrange(0, 5)):
        lines.append(header_line(rng))
        for _ in range(rng.randrange(0, 5)):
            lines.append(key_line(rng) if rng.random() < 0.8 else other_line(rng))
    end = pick(rng, ["\r\n"] * 5 + ["\n"] * 3 + ["\r"])
    text = ""
    for line in lines:
        text += line + ("\r\r\n" if rng.random() < 0.04 else end)
    if text and rng.random() < 0.1:
        text = text[: -len(end)]  # last line without its end
    if rng.random() < 0.03:
        # A UTF-8 file: its letters are those of Windows-1252 that Latin-1 shares.
        text = "".join(c for c in text if not "\x80" <= c <= "\x9f")
        text = "\xef\xbb\xbf" + text.encode("utf-8").decode("latin-1")
    return text


def caller_name(rng, names):
    name = pick(rng, names)
    if rng.random() < 0.05:
        name = " " + name + " "
    return name


def read_size(rng):
    roll = rng.random()
    if roll < 0.6:
        return 255
    if roll < 0.75:
        return rng.randrange(0, 13)
    if roll < 0.85:
        return 65535
    return rng.randrange(0, 400)


def written_text(rng, names, case, index, is_key):
    text = caller_name(rng, names) if names else random_value(rng)
    roll = rng.random()
    if roll < 0.02:
        text += pick(rng, ["\r\n", "\n", "\r"]) + pick(rng, ["[b]", "k=1", "x"])
        case.triggers.setdefault(index, "line_break_in_written_text")
    elif is_key and roll < 0.05:
        text = pick(rng, [text + "=v", ";" + text, "[" + text + "]"])
        case.triggers.setdefault(index, "unreadable_written_key")
    if names and padded(text):
        case.triggers.setdefault(index, "caller_name_trimmed")
    return text


def random_case(rng, number):
    case = Case(number)
    case.content = None if rng.random() < 0.05 else random_file(rng)
    for index in range(rng.randrange(1, 7)):
        roll = rng.random()
        sec = caller_name(rng, SECTION_NAMES + [""])
        key = caller_name(rng, KEY_NAMES)
        if roll < 0.4:
            case.ops.append(("read", sec, key, read_size(rng)))
        elif roll < 0.5:
            case.ops.append(("keys", sec))
        elif roll < 0.58:
            case.ops.append(("sections",))
        elif roll < 0.85:
            case.ops.append(("write",
                             written_text(rng, SECTION_NAMES, case, index, False),
                             written_text(rng, KEY_NAMES, case, index, True),
                             written_text(rng, None, case, index, False)))
        elif roll < 0.95:
            case.ops.append(("delkey", sec, key))
        else:
            case.ops.append(("delsec", sec))
        if case.ops[-1][0] in ("delkey", "delsec") and any(padded(n) for n in names_of(case.ops[-1])):
            case.triggers.setdefault(index, "caller_name_trimmed")
    return case


def generate(seed, count):
    rng = random.Random(seed)
    return [random_case(rng, n) for n in range(count)]


# ---------------------------------------------------------------------------
# Scripts and results


def hexed(text):
    return text.encode("latin-1").hex() if text else "-"


def unhexed(token):
    return "" if token == "-" else bytes.fromhex(token).decode("latin-1")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def script_lines(case, path):
    yield "case " + path
    yield "nofile" if case.content is None else "file " + hexed(case.content)
    for op in case.ops:
        if op[0] == "read":
            yield "read %s %s %d" % (hexed(op[1]), hexed(op[2]), op[3])
        else:
            yield " ".join([op[0]] + [hexed(t) for t in op[1:]])


def write_scripts(cases, work, ours_on_windows):
    ours = os.path.join(work, "ours")
    wine = os.path.join(work, "wine")
    for folder in (ours, wine):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    with open(os.path.join(work, "posix.script"), "w", newline="\n") as posix, \
            open(os.path.join(work, "win.script"), "w", newline="\n") as win:
        for case in cases:
            our_file = os.path.join(ours, "c%d.ini" % case.number)
            wine_file = windows_path(os.path.join(wine, "c%d.ini" % case.number))
            for line in script_lines(case, windows_path(our_file) if ours_on_windows else our_file):
                posix.write(line + "\n")
            for line in script_lines(case, wine_file):
                win.write(line + "\n")
            # What each side's written file means, both read by Windows.
            win.write("dump %s\n" % wine_file)
            win.write("dump %s\n" % windows_path(our_file))


def read_results(path):
    with open(path, "r", encoding="latin-1", newline="\n") as f:
        return [line.rstrip("\n") for line in f]


def split_results(cases, lines, per_case_extra):
    results, at = [], 0
    for case in cases:
        n = len(case.ops) + per_case_extra
        results.append(lines[at:at + n])
        at += n
    return results


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return env


def find_wine():
    for candidate in (shutil.which("wine64"), "/usr/lib/wine/wine64"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


# ---------------------------------------------------------------------------
# Comparison


def listed(line):
    return [unhexed(t) for t in line.split(" ")[1:]]


def padded(name):
    return name != name.strip(" \t")


def names_of(op):
    """The section and key names an operation passes (not a written value)."""
    if op[0] in ("read", "delkey", "write"):
        return [op[1], op[2]]
    return list(op[1:2])


def unique_names(names):
    seen, kept = set(), []
    for name in names:
        if name.lower() not in seen:
            seen.add(name.lower())
            kept.append(name)
    return kept


def bare_names(content):
    """The lowercased names of the file's lines without "=" (not headers or comments)."""
    names = set()
    for line in (content or "").replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        text = line.strip(" \t\n\v\f\r\x1a")
        if text and "=" not in text and text[0] != ";" and not (text[0] == "[" and "]" in text):
            names.add(text.lower())
    return names


def only_hidden_keys_left_out(ours, theirs, content):
    """True when ours is theirs less some names that a bare line of the file could hide."""
    hidden, at = bare_names(content), 0
    for name in theirs:
        if at < len(ours) and ours[at] == name:
            at += 1
        elif name.lower() not in hidden:
            return False
    return at == len(ours)


def explain_op(op, ours, theirs, content=None):
    """The known kind that explains a differing result of one operation, or None."""
    if any(padded(name) for name in names_of(op)):
        return "caller_name_trimmed"
    if op[0] == "read":
        mine, wine, size = unhexed(ours[2:]), unhexed(theirs[2:]), op[3]
        if size > 0 and len(mine) == size - 1 and mine[:-1] == wine:
            return "quoted_value_exact_fit"
    if op[0] == "sections" and unique_names(listed(theirs)) == listed(ours):
        return "duplicate_section_listed_once"
    if op[0] == "keys" and "" in listed(ours) and listed(theirs) == listed(ours)[: listed(ours).index("")]:
        return "empty_key_name_listed"
    if op[0] == "keys" and only_hidden_keys_left_out(listed(ours), listed(theirs), content):
        return "hidden_key_not_listed"
    return None


def has_empty_header(content):
    """True when the file holds a "[]" header (blanks allowed inside)."""
    for line in (content or "").replace("\r\n", "\n").replace("\r", "\n").split("\n"):
        text = line.strip(" \t\v\f\x1a")
        if text.startswith("[") and "]" in text and not text[1:text.rfind("]")].strip(" \t\v\f\x1a"):
            return True
    return False


def windows_rewrote_empty_header(case, wine_results, before):
    """True when Windows rewrote a file with a "[]" header before operation number `before`."""
    wrote = any(op[0] in ("write", "delkey", "delsec") and line == "w 1"
                for op, line in zip(case.ops[:before], wine_results))
    return wrote and has_empty_header(case.content)


def explain_written_file(case, wine_results):
    """The known kind that explains a difference between the written files, or None."""
    if case.triggers:
        return case.triggers[min(case.triggers)]
    if windows_rewrote_empty_header(case, wine_results, len(case.ops)):
        return "windows_rewrite_drops_empty_header"
    return None


def compare_case(case, ours, theirs):
    """(agree, [(what, kind or None, ours, theirs)])."""
    differences = []
    excused_from = min(case.triggers) if case.triggers else None
    for index, op in enumerate(case.ops):
        if ours[index] == theirs[index]:
            continue
        kind = explain_op(op, ours[index], theirs[index], case.content)
        if kind is None and windows_rewrote_empty_header(case, theirs, index):
            kind = "windows_rewrite_drops_empty_header"
        if kind is None and excused_from is not None and index >= excused_from:
            kind = case.triggers[excused_from]
        differences.append((op, kind, ours[index], theirs[index]))
    wine_dump, our_dump = theirs[len(case.ops)], theirs[len(case.ops) + 1]
    if wine_dump != our_dump:
        differences.append((("written file",), explain_written_file(case, theirs), our_dump, wine_dump))
    return differences


def show_case(case):
    print("  file:", "(none)" if case.content is None else repr(case.content))
    for op in case.ops:
        print("  op:", repr(op))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--posix-runner", required=True, help="our engine's runner (ini_ops_posix)")
    parser.add_argument("--ours-emulator", default="",
                        help="runs our engine's runner when it is the Windows build (wine-run); "
                             "the engine then works on Windows paths")
    parser.add_argument("--win-exe", required=True)
    parser.add_argument("--work", required=True, help="folder for scripts, files and the Wine prefix")
    parser.add_argument("--cases", type=int, default=400)
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--show", type=int, default=5, help="unexplained cases to show")
    args = parser.parse_args()

    wine = find_wine()
    if wine is None or not os.path.exists(args.win_exe):
        print("SKIP: wine64 or the mingw-w64 Windows program is missing", file=sys.stderr)
        return 77
    os.makedirs(args.work, exist_ok=True)
    cases = generate(args.seed, args.cases)
    on_windows = bool(args.ours_emulator)
    write_scripts(cases, args.work, on_windows)

    started = time.monotonic()
    posix_results = os.path.join(args.work, "posix.results")
    ours_path = windows_path if on_windows else (lambda path: path)
    emulator = [args.ours_emulator] if on_windows else []
    subprocess.run(emulator + [args.posix_runner, ours_path(os.path.join(args.work, "posix.script")),
                               ours_path(posix_results)], check=True)
    win_results = os.path.join(args.work, "win.results")
    with open(os.path.join(args.work, "wine.log"), "wb") as log:
        subprocess.run([wine, args.win_exe, windows_path(os.path.join(args.work, "win.script")),
                        windows_path(win_results)],
                       env=wine_environment(os.path.abspath(os.path.join(args.work, "wineprefix"))),
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
    ours = split_results(cases, read_results(posix_results), 0)
    theirs = split_results(cases, read_results(win_results), 2)

    agree, by_kind, unexplained = 0, {}, []
    for case, mine, wine_lines in zip(cases, ours, theirs):
        differences = compare_case(case, mine, wine_lines)
        if not differences:
            agree += 1
            continue
        kinds = {kind for _, kind, _, _ in differences}
        if None in kinds:
            unexplained.append((case, differences))
        for kind in kinds - {None}:
            by_kind[kind] = by_kind.get(kind, 0) + 1

    print("%d cases (seed %d): %d agree completely, %d differ as listed, %d differ unexplained (%.1f s)"
          % (len(cases), args.seed, agree, len(cases) - agree - len(unexplained), len(unexplained),
             time.monotonic() - started))
    for kind, count in sorted(by_kind.items()):
        print("  listed %-28s %5d cases: %s" % (kind, count, KNOWN_DIFFERENCES[kind]))
    for case, differences in unexplained[: args.show]:
        print("UNEXPLAINED case %d:" % case.number)
        show_case(case)
        for what, kind, mine, wine_line in differences:
            if kind is None:
                print("  at %r\n    ours: %s\n    wine: %s" % (what, mine, wine_line))
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
