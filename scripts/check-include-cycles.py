#!/usr/bin/env python3
"""Finds include cycles between modules of a source tree.

A module is the .h and .cpp of one name in one folder. An edge A -> B means a file of A
includes a header of B (quoted includes only, resolved against the including file's folder and
the given include roots). Prints every strongly connected component of two or more modules and
exits 1 when one of them spans two folders (--strict: when there is any cycle at all).

usage: check-include-cycles.py [--strict] [--root DIR]... TREE...
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.cc')


def collect(trees):
    files = []
    for tree in trees:
        for dirpath, dirnames, filenames in os.walk(tree):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith('.'))
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXT):
                    files.append(os.path.normpath(os.path.join(dirpath, name)))
    return files


def module_of(path):
    return os.path.splitext(path)[0]


def resolve(inc, including, roots, known):
    for base in [os.path.dirname(including)] + roots:
        cand = os.path.normpath(os.path.join(base, inc))
        if cand in known:
            return cand
    # Bare names: a unique file of that name anywhere in the scanned trees.
    matches = [f for f in known if os.path.basename(f) == os.path.basename(inc)
               and f.endswith(os.path.normpath(inc))]
    return matches[0] if len(matches) == 1 else None


def graph(files, roots):
    known = set(files)
    edges = {}
    for f in files:
        with open(f, encoding='utf-8', errors='replace') as fh:
            text = fh.read()
        src = module_of(f)
        edges.setdefault(src, set())
        for inc in INCLUDE.findall(text):
            target = resolve(inc, f, roots, known)
            if target and module_of(target) != src:
                edges[src].add(module_of(target))
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm, iterative so deep graphs do not hit the recursion limit."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                if len(comp) > 1:
                    result.append(sorted(comp))
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', action='append', default=[],
                    help='include root for quoted includes (repeatable)')
    ap.add_argument('--strict', action='store_true', help='fail on any cycle')
    ap.add_argument('trees', nargs='+')
    args = ap.parse_args()
    roots = [os.path.normpath(r) for r in args.root]
    edges = graph(collect(args.trees), roots)
    failed = False
    for comp in strongly_connected(edges):
        folders = sorted({os.path.dirname(m) for m in comp})
        crossing = len(folders) > 1
        failed |= crossing or args.strict
        kind = 'across folders' if crossing else 'inside ' + folders[0]
        print(f'include cycle ({kind}): ' + ' -> '.join(comp))
    print(f'{len(edges)} modules checked')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
