#!/usr/bin/env python3
"""Reports the longest sources and functions of the player's own code.

Usage: source_sizes.py [--check] [--max-file N] [--max-function N] [--all]

Counts every line of a file, and for a function the lines from its signature's first line to its
closing brace. Functions are found by brace matching: an opening brace that follows a closing
parenthesis (optionally with const, noexcept, override, a trailing return type or a constructor's
initialiser list) opens a function body; lambdas and local blocks count toward the function that
holds them. Tests are not measured (nor are the voice kernels, whose loops are long by design).
"""
import argparse, os, re, subprocess, sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIRS = ("engine", "shell", "ui", "tools", "bench", "fuzz", "compat/clap")
# The voice render kernels: the lane kernel, and the scalar voice's run (MVoice::renderRunWith),
# the per-sample reference that the lanes match bit for bit, kept in one function so the
# compiler keeps the voice's state in registers for the whole run.
KERNELS = {"engine/dsp/VoiceLanesKernel.h", "engine/dsp/MVoiceRun.cpp"}

def sources():
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others", "--exclude-standard", "--", *DIRS],
                         capture_output=True, text=True, check=True).stdout.split()
    return sorted(f for f in out if f.endswith((".cpp", ".h")) and f not in KERNELS and os.path.exists(os.path.join(ROOT, f)))

def strip(text):
    # Blanks comments, strings and characters, keeping line breaks, so braces in them don't count.
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)

HEAD = re.compile(r'\)\s*(const|noexcept|override|final|mutable|->\s*[\w:<>,\s&*]+|\s)*$|\)\s*:\s*[^;{}]*$|\)\s*[\w\s]*$')
KEYWORDS = re.compile(r'\b(if|for|while|switch|catch|return)\s*\($')

def functions(path):
    text = strip(open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read())
    results, i, n = [], 0, len(text)
    while i < n:
        if text[i] == '{':
            before = text[max(0, i - 400):i]
            # The text since the last statement or block boundary is the candidate signature.
            cut = max(before.rfind(';'), before.rfind('}'), before.rfind('{'))
            head = before[cut + 1:]
            stripped = head.strip()
            if stripped.endswith(')') or HEAD.search(stripped) and '(' in stripped and not stripped.startswith(('namespace', 'class', 'struct', 'enum', 'union', 'extern')):
                first = stripped.split('(')[0].split()
                name = first[-1] if first else '?'
                if name not in ('if', 'for', 'while', 'switch', 'catch', '=', 'return') and not re.search(r'=\s*\[', stripped) and not stripped.startswith('['):
                    depth, j = 0, i
                    while j < n:
                        if text[j] == '{': depth += 1
                        elif text[j] == '}':
                            depth -= 1
                            if depth == 0: break
                        j += 1
                    start = text.count('\n', 0, i - len(head) + (len(head) - len(head.lstrip()))) + 1
                    end = text.count('\n', 0, j) + 1
                    results.append((end - start + 1, name, start))
                    i = j + 1
                    continue
        i += 1
    return results

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true", help="exit 1 when a limit is passed")
    ap.add_argument("--max-file", type=int, default=600)
    ap.add_argument("--max-function", type=int, default=120)
    ap.add_argument("--all", action="store_true", help="list every file and function, not only the largest")
    a = ap.parse_args()
    files, funcs = [], []
    for f in sources():
        lines = open(os.path.join(ROOT, f), encoding="utf-8", errors="replace").read().count('\n')
        files.append((lines, f))
        funcs += [(size, f"{f}:{line} {name}") for size, name, line in functions(f)]
    files.sort(reverse=True); funcs.sort(reverse=True)
    show = (lambda rows, limit: rows) if a.all else (lambda rows, limit: [r for r in rows[:10]] + [r for r in rows[10:] if r[0] >= limit])
    print(f"files ({len(files)}), longest first:")
    for size, f in show(files, a.max_file): print(f"  {size:5d}  {f}")
    print(f"functions ({len(funcs)}), longest first:")
    for size, f in show(funcs, a.max_function): print(f"  {size:5d}  {f}")
    over = [f for s, f in files if s >= a.max_file] + [f for s, f in funcs if s >= a.max_function]
    if over:
        print(f"{len(over)} over the limits ({a.max_file} lines a file, {a.max_function} a function)")
    return 1 if a.check and over else 0

if __name__ == "__main__":
    sys.exit(main())
