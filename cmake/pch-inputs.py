#!/usr/bin/env python3
# Keeps a precompiled header honest about the system headers it was made
# from. clang refuses a precompiled header whose input files changed size,
# but ninja only rebuilds one when an input is newer, and a package update
# keeps its files' dates: after one, every compile of the tree failed with
# "file ... has been modified since the precompiled header ... was built"
# until the tree was removed.
#
# Each build runs this first. It looks at every header the precompiled
# headers read (size, inode and date; the list made by the compiler itself)
# and rewrites STAMP, a header that each precompiled header includes, only
# when one of them changed: ninja then rebuilds those precompiled headers and
# what uses them, and nothing else. A file left untouched keeps its date, so
# a build with nothing changed stays a build of nothing.
#
#   pch-inputs.py STAMP LIST HEADERS -- COMPILER [ARG...]
# LIST: the headers read, one per line, kept beside STAMP. HEADERS: the
# precompiled headers' own, "|"-separated, as an include names them
# ("<QtCore>", or a path). COMPILER and ARGs: the compiler with the include
# folders and macros of the precompiled headers' compile.
import hashlib
import os
import re
import subprocess
import sys


def headers_read(compiler, includes):
    # The files a compile of the headers reads, as the compiler lists them.
    out = subprocess.run(compiler + ["-x", "c++", "-M", "-MT", "x", "-"], input=includes, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"pch-inputs: listing the headers failed:\n{out.stderr}")
    names = re.split(r"(?<!\\)\s+", out.stdout.replace("\\\n", " "))
    return sorted({os.path.realpath(n.replace("\\ ", " ")) for n in names[1:] if n and n != "-"})


def digest(files):
    h = hashlib.sha256()
    for f in files:
        try:
            st = os.stat(f)
            h.update(f"{f}\0{st.st_size}\0{st.st_ino}\0{st.st_mtime_ns}\n".encode())
        except OSError:
            h.update(f"{f}\0missing\n".encode())
    return h.hexdigest()


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        sys.exit("usage: pch-inputs.py STAMP LIST HEADERS -- COMPILER [ARG...]")
    stamp, listing, compiler = sys.argv[1], sys.argv[2], sys.argv[5:]
    includes = "".join(
        f"#include {h}\n" if h.startswith("<") else f'#include "{h}"\n' for h in sys.argv[3].split("|") if h
    )
    try:
        with open(listing, encoding="utf-8") as f:
            files = f.read().splitlines()
        with open(stamp, encoding="utf-8") as f:
            said = f.read()
    except OSError:
        files, said = [], ""
    line = f"// headers read: {digest(files)}\n"
    if files and said == line:
        return
    # Something changed (or nothing is known yet): the list may have changed
    # with the headers, so it is made again before the new digest is taken.
    files = headers_read(compiler, includes)
    with open(listing + ".new", "w", encoding="utf-8") as f:
        f.write("".join(n + "\n" for n in files))
    os.replace(listing + ".new", listing)
    line = f"// headers read: {digest(files)}\n"
    if said != line:
        with open(stamp + ".new", "w", encoding="utf-8") as f:
            f.write(line)
        os.replace(stamp + ".new", stamp)


main()
