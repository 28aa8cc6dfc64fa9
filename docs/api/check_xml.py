#!/usr/bin/env python3
"""Checks the XML output of doxygen for what its own warnings leave out.

doxygen warns about every undocumented class, function, variable, typedef,
macro and parameter of a documented file, but not about an undocumented enum
value, and not at all about the members of a file that has no comment of its
own. This fails, naming each, on:
  - an installed header without its file comment (@file);
  - an enum value without a comment.
Usage: check_xml.py <xml folder> <header>...
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def described(element):
    """True when the element has a non-empty brief or detailed description."""
    for tag in ("briefdescription", "detaileddescription"):
        d = element.find(tag)
        if d is not None and "".join(d.itertext()).strip():
            return True
    return False


def main():
    xml = Path(sys.argv[1])
    headers = {Path(h).resolve() for h in sys.argv[2:]}
    problems = []
    documented_files = set()
    for path in sorted(xml.glob("*.xml")):
        if path.name in ("index.xml", "Doxyfile.xml"):
            continue
        root = ET.parse(path).getroot()
        for compound in root.iter("compounddef"):
            location = compound.find("location")
            if compound.get("kind") == "file" and location is not None and described(compound):
                # The location is relative to STRIP_FROM_PATH (the source folder).
                documented_files.add(location.get("file"))
            for member in compound.iter("memberdef"):
                # Private members are no part of the interface (EXTRACT_PRIVATE = NO).
                if member.get("kind") != "enum" or member.get("prot") != "public":
                    continue
                for value in member.iter("enumvalue"):
                    if not described(value):
                        where = member.find("location")
                        problems.append(
                            "%s:%s: enum value %s of %s is not documented"
                            % (where.get("file"), where.get("line"), value.findtext("name"),
                               member.findtext("qualifiedname") or member.findtext("name")))
    for header in sorted(h for h in headers
                         if not any(h.as_posix().endswith("/" + f) for f in documented_files)):
        problems.append("%s:1: the file has no @file comment" % header)
    for p in sorted(set(problems)):
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
