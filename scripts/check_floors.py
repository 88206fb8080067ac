#!/usr/bin/env python3
"""Fails on an include in src/ that runs up or across the floors of src/floors.txt.

    scripts/check_floors.py [SRC_DIR]

Prints each offending include as FILE:LINE: the include, and why. Exit 0 when
every include runs down or stays in its folder, 1 otherwise, 2 when the rules
or the tree cannot be read.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
SOURCES = ('.h', '.hpp', '.cpp', '.cc')


def read_floors(path):
    floors = {}
    with open(path, encoding='utf-8') as f:
        for level, line in enumerate(l for l in (raw.split('#', 1)[0].split() for raw in f) if l):
            for folder in line:
                if folder in floors:
                    raise ValueError(f'{path}: {folder} stands on two floors')
                floors[folder] = level
    return floors


def check(src):
    rules = os.path.join(src, 'floors.txt')
    floors = read_floors(rules)
    problems = []
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        if folder not in floors:
            problems.append(f'{top}: folder has no floor in {rules}')
            continue
        for root, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m or m.group(1) == folder:
                            continue
                        target = m.group(1)
                        if target not in floors:
                            why = f'{target}/ has no floor in {rules}'
                        elif floors[target] > floors[folder]:
                            why = f'{target}/ is above {folder}/'
                        elif floors[target] == floors[folder]:
                            why = f'{target}/ shares the floor of {folder}/'
                        else:
                            continue
                        problems.append(f'{path}:{number}: {text.strip()}  ({why})')
    return problems


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
    try:
        problems = check(os.path.normpath(src))
    except (OSError, ValueError) as e:
        print(f'check_floors: {e}', file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print(f'check_floors: {len(problems)} include(s) against the floors', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
