#!/usr/bin/python3
"""Checks a qualification's page as Chromium printed it to PDF, page by page in the text that
poppler's pdftotext reads from it: the overview of the readers whole on the first page, the rules
table's header on every page that has rows of it, no row cut by a page's end, and no heading as the
last line of a page.

Usage: print_check.py PAGE.pdf RECORD.json   (prints "print ok" and exits 0 when all hold)"""
import json
import re
import subprocess
import sys


def check(holds, why):
    """Ends the check with `why` when `holds` is false (not an assert: python -O drops those)."""
    if not holds:
        sys.exit("print check failed: %r" % (why,))


def pages(pdf):
    """Each page's lines, in reading order, empty lines dropped."""
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True,
                          check=True).stdout
    return [[line for line in page.split("\n") if line.strip()] for page in text.split("\f")
            if page.strip()]


def main():
    printed = pages(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        record = json.load(f)
    readers = record["readers"]
    ids = sorted({rule["id"] for reader in readers for rule in reader["rules"]}, key=len,
                 reverse=True)
    row = re.compile(r"^\s*(%s)\s+[a-z]+\s+(PASS|MARGINAL|FAIL|ERROR|SKIPPED)\b" %
                     "|".join(re.escape(i) for i in ids))
    header = re.compile(r"^\s*Rule\s+Group\s+Outcome\s+Measured")
    outcome = r"(PASS|MARGINAL|FAIL|ERROR)"
    headings = [re.compile(p) for p in (
        r"^\s*Overview\s*$", r"^\s*\d+\. Reader ", r"^\s*Reader \S+ on ", r"^\s*Rules\s*$",
        r"^\s*Timing per command\s*$", r"^\s*Failed and marginal rules: what to check\s*$",
        r"^.*\(keys masked\)\.\s*$",
        r"^\s*%s (%s)\s*$" % (outcome, "|".join(re.escape(i) for i in ids)))]

    # The overview: a row per reader, all on the first page.
    if len(readers) > 1:
        first = "\n".join(printed[0])
        check("Overview" in first, printed[0][:5])
        for number, reader in enumerate(readers, 1):
            check(re.search(r"^\s*%d\s+%s\s" % (number, re.escape(reader["serial"])), first,
                            re.MULTILINE), ("overview row not on page 1", number, reader["serial"]))
    for number, lines in enumerate(printed, 1):
        rows = [i for i, line in enumerate(lines) if row.match(line)]
        heads = [i for i, line in enumerate(lines) if header.match(line)]
        if rows:
            check(heads and heads[0] < rows[0], ("rules without their header", number,
                                                 lines[:rows[0] + 1]))
        # A row goes to the next page whole: below a header comes the start of a row, never the
        # rest of one cut at the page before.
        for h in heads:
            check(h + 1 < len(lines) and row.match(lines[h + 1]), ("a row cut", number,
                                                                   lines[h:h + 2]))
        last = lines[-1]
        check(not any(h.match(last) for h in headings), ("a heading ends the page", number, last))
    print("print ok:", len(printed), "pages")


if __name__ == "__main__":
    main()
