#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, bottom to top; a folder may include its own headers and those of
the folders listed before it that it builds on.
"""
import pathlib
import re
import sys

# folder -> the folders it may include
ALLOWED = {
    "base": {"base"},
    "numeric": {"base", "numeric"},
    "table": {"base", "numeric", "table"},
    "sweep": {"base", "numeric", "table", "sweep"},
    "console": {"base", "console"},
    "pipeline": {"base", "numeric", "table", "sweep", "console", "pipeline"},
    "app": {"base", "numeric", "table", "sweep", "console", "pipeline", "app"},
    # cosimat-prepare, a top layer beside app: no console, no pipeline.
    "prepare": {"base", "numeric", "table", "sweep", "prepare"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main(src: pathlib.Path) -> int:
    faults = []
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in ALLOWED:
            faults.append(f"{folder}/: a folder the layer order does not name")
            continue
        for path in sorted((src / folder).iterdir()):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                m = INCLUDE.match(line)
                if m and m.group(1) not in ALLOWED[folder]:
                    faults.append(f"{folder}/{path.name}:{number}: includes {m.group(1)}/")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
