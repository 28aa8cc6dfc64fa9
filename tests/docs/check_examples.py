#!/usr/bin/env python3
"""The examples the Markdown pages quote are the files under docs/examples,
and the pages' links lead somewhere.

A quoted example is a line `<!-- example: examples/<file> -->` right before a
fenced code block; the block's lines must equal the file's lines exactly.
Fails when a block and its file differ, when a marker names no file or has
no block after it, when a file of docs/examples is quoted nowhere, and when
a relative link names a file that does not exist or a heading its page lacks
(headings become anchors as on GitHub).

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


LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+ (.*)$")


def anchor(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(docs):
    """(page, link) of every relative link that leads nowhere."""
    anchors = {}
    pages = sorted(docs.glob("*.md"))
    for page in pages:
        lines = page.read_text(encoding="utf-8").split("\n")
        anchors[page.name] = {anchor(m.group(1)) for m in map(HEADING.match, lines) if m}
    for page in pages:
        for link in LINK.findall(page.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", link):
                continue
            name, _, fragment = link.partition("#")
            name = name or page.name
            if not (docs / name).exists():
                yield page.name, link
            elif fragment and name in anchors and fragment not in anchors[name]:
                yield page.name, link


def version_problems(docs, version):
    """The index names the release it describes: the project's version."""
    said = re.findall(r"^This reference describes release ([0-9][0-9.]*)\.$",
                      (docs / "README.md").read_text(encoding="utf-8"), re.MULTILINE)
    if said != [version]:
        yield f"README.md: names release {said or 'none'}, the project is {version}"


def main():
    docs = pathlib.Path(sys.argv[1])
    problems = []
    if len(sys.argv) > 2:
        problems.extend(version_problems(docs, sys.argv[2]))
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
    for page, link in broken_links(docs):
        problems.append(f"{page}: the link {link} leads nowhere")
    for problem in problems:
        print(problem)
    if not quoted:
        problems.append("no example quoted at all")
        print(problems[-1])
    print(f"{len(quoted)} examples checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
