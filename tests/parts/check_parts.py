#!/usr/bin/env python3
"""Checks the program's parts against the dependencies that src/parts.txt allows.

An edge is a quoted #include of another part's header ("audio/engine.h" from src/sound), an angle
#include of an outside library's header (<QWidget> is qt), or a target_link_libraries item of a
part's library (quillora_audio, Qt6::Widgets). Every edge must be listed for its part; the script
prints each one that is not and exits 1.

    check_parts.py SOURCE_ROOT
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LINK = re.compile(r'target_link_libraries\s*\(\s*(\S+)([^)]*)\)', re.S)
# Outside libraries, by header and by link name.
HEADERS = [(re.compile(r'^Q[A-Za-z]|^Qt[A-Za-z]*/'), 'qt'), (re.compile(r'^SDL'), 'sdl'),
           (re.compile(r'^sndfile'), 'sndfile'), (re.compile(r'^dbus/'), 'dbus'), (re.compile(r'^pulse/'), 'pulse'),
           (re.compile(r'^jack/'), 'jack'),
           (re.compile(r'^(pipewire|spa)/'), 'pipewire'),
           (re.compile(r'^alsa/'), 'alsa'),
           (re.compile(r'^(ableton|asio)[/.]'), 'link')]
LINKS = {'Qt6::': 'qt', 'SDL2::': 'sdl', 'PkgConfig::SNDFILE': 'sndfile', 'PkgConfig::DBUS': 'dbus',
         'PkgConfig::PULSE': 'pulse', 'PkgConfig::JACK': 'jack', 'PkgConfig::PIPEWIRE': 'pipewire', 'PkgConfig::ALSA': 'alsa', 'Ableton::Link': 'link', 'Threads::Threads': None, '${CMAKE_DL_LIBS}': None}


def read_parts(path):
    """part name -> set of allowed parts; lines are `part: uses...`, # starts a comment."""
    parts = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        name, sep, uses = line.partition(':')
        if not sep:
            raise SystemExit(f'{path}:{number}: expected "part: uses..."')
        parts[name.strip()] = set(uses.split())
    return parts


def include_edges(root, part, parts):
    for file in sorted((root / part).rglob('*')):
        if file.suffix not in ('.h', '.cpp'):
            continue
        for kind, target in INCLUDE.findall(file.read_text(errors='replace')):
            if kind == '"':
                head = target.split('/', 1)[0] if '/' in target else part
                if head in parts and head != part:
                    yield file, head, target
            else:
                for pattern, library in HEADERS:
                    if pattern.search(target):
                        yield file, library, target


def link_edges(root, part):
    cmake = root / part / 'CMakeLists.txt'
    if not cmake.exists():
        return
    for target, items in LINK.findall(cmake.read_text()):
        if target != f'quillora_{part}':
            continue
        for item in items.split():
            if item in ('PUBLIC', 'PRIVATE', 'INTERFACE'):
                continue
            if item.startswith('quillora_'):
                yield cmake, item[len('quillora_'):], item
                continue
            for prefix, library in LINKS.items():
                if item.startswith(prefix):
                    if library:
                        yield cmake, library, item
                    break
            else:
                yield cmake, item, item


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / 'src'
    parts = read_parts(root / 'parts.txt')
    missing = sorted(p for p in (d.name for d in root.iterdir() if d.is_dir()) if p not in parts)
    faults = [f'{root / p}: folder is not a part in parts.txt' for p in missing]
    for part in parts:
        if not (root / part).is_dir():
            faults.append(f'{root / "parts.txt"}: part {part} has no folder')
            continue
        edges = list(include_edges(root, part, parts)) + list(link_edges(root, part))
        for where, used, what in edges:
            if used not in parts[part]:
                faults.append(f'{where}: {part} may not use {used} ({what})')
    for fault in faults:
        print(fault)
    print(f'{len(parts)} parts checked, {len(faults)} forbidden edges')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
