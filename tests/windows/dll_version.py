#!/usr/bin/env python3
"""Prints the version resource of a Windows DLL, one line each: its fixed file
version ("fixed 1.2.3.0") and its FileVersion, ProductVersion and
OriginalFilename texts. Read with pefile from the file itself, so it needs
neither wine nor Windows. Exit status 1 when the DLL has no version resource."""
import sys

import pefile


def main():
    pe = pefile.PE(sys.argv[1], fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        print("no version resource")
        return 1
    ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
    print("fixed %d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
    texts = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    texts[key.decode()] = value.decode()
    for key in ("FileVersion", "ProductVersion", "OriginalFilename"):
        if key in texts:
            print(key, texts[key])
    return 0


if __name__ == "__main__":
    sys.exit(main())
