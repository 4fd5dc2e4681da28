#!/usr/bin/env python3
"""Replaces one benchmark's section of bench/README.md with the text on
standard input (adds the section when it is new). Each benchmark script
writes its own section, so the file can be regenerated script by script.

  some_table_printer | put_table.py NAME
"""
import os
import sys

HEADER = """# Benchmarks

Each section below is written by the script it names (`bench/NAME.sh`), with
the machine, date and command of its run. Ratios compare our whole commands
or code with peers measured in the same run; run a script again to refresh
its section.
"""


def main():
    name = sys.argv[1]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")
    begin = "<!-- begin %s -->" % name
    end = "<!-- end %s -->" % name
    body = sys.stdin.read().rstrip("\n")
    section = "%s\n%s\n%s" % (begin, body, end)
    text = open(path).read() if os.path.exists(path) else HEADER
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        _, tail = rest.split(end, 1)
        text = head + section + tail
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
