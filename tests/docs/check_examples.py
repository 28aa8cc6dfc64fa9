#!/usr/bin/env python3
"""The examples the Markdown pages quote are the files under docs/examples.

A quoted example is a line `<!-- example: examples/<file> -->` right before a
fenced code block; the block's lines must equal the file's lines exactly.
Fails when a block and its file differ, when a marker names no file or has
no block after it, and when a file of docs/examples is quoted nowhere.

    check_examples.py <docs folder>
"""
import pathlib
import re
import sys

MARKER = re.compile(r"^<!-- example: (examples/[^ ]+) -->$")
FENCE = re.compile(r"^(```+)")


def quoted_blocks(page):
    """(file named by the marker, block lines, line number) of each marker."""
    lines = page.read_text(encoding="utf-8").split("\n")
    for number, line in enumerate(lines, 1):
        match = MARKER.match(line)
        if not match:
            continue
        fence = FENCE.match(lines[number]) if number < len(lines) else None
        if not fence:
            yield match.group(1), None, number
            continue
        block = []
        for inner in lines[number + 1:]:
            if inner == fence.group(1):
                break
            block.append(inner)
        else:
            block = None
        yield match.group(1), block, number


def main():
    docs = pathlib.Path(sys.argv[1])
    problems = []
    quoted = set()
    for page in sorted(docs.glob("*.md")):
        for name, block, number in quoted_blocks(page):
            where = f"{page.name}:{number}"
            path = docs / name
            if not path.is_file():
                problems.append(f"{where}: {name} does not exist")
                continue
            quoted.add(path.resolve())
            if block is None:
                problems.append(f"{where}: no fenced code block after the marker of {name}")
                continue
            text = path.read_text(encoding="utf-8")
            expected = text[:-1] if text.endswith("\n") else text
            if block != expected.split("\n"):
                problems.append(f"{where}: the block differs from {name}")
    for path in sorted((docs / "examples").iterdir()):
        if path.is_file() and path.resolve() not in quoted:
            problems.append(f"examples/{path.name} is quoted by no page")
    for problem in problems:
        print(problem)
    if not quoted:
        problems.append("no example quoted at all")
        print(problems[-1])
    print(f"{len(quoted)} examples checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
