#!/usr/bin/python3
"""Merges the JUnit files of several QA stations into one, as a CI server gathers them: the merge of
Debian's python3-junitparser (`python3 -m junitparser merge`), then without the `skipped` count
that it puts on `testsuites`, which the JUnit schema of Jenkins' xunit plugin refuses (each
testsuite keeps its own). Every testsuite keeps its station's host name.

Usage: merge-junit.py OUT.xml STATION.xml...   (exit status 0 when merged)"""
import sys
import xml.etree.ElementTree as ElementTree

from junitparser import cli


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[-1].strip())
    out, stations = sys.argv[1], sys.argv[2:]
    cli.merge(stations, out, None)
    tree = ElementTree.parse(out)
    tree.getroot().attrib.pop("skipped", None)
    tree.write(out, encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()
