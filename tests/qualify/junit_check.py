#!/usr/bin/python3
"""Reads a qualification's JUnit XML with Debian's python3-junitparser, as a CI server would, and
checks it against the JSON record of the same run: one testsuite per reader, every count, unique
testcase names, and each failure's message repeated at the start of its text.

Usage: junit_check.py JUNIT.xml RECORD.json   (prints "junit ok" and exits 0 when all hold)"""
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped


def check(holds, why):
    """Ends the check with `why` when `holds` is false (not an assert: python -O drops those)."""
    if not holds:
        sys.exit("junit check failed: %r" % (why,))


def main():
    xml = JUnitXml.fromfile(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        record = json.load(f)
    suites = list(xml)
    readers = record["readers"]
    check(len(suites) == len(readers), (len(suites), len(readers)))
    names = set()
    for suite, reader in zip(suites, readers):
        rules = reader["rules"]
        outcomes = [r["outcome"] for r in rules]
        check(suite.tests == len(rules), (suite.name, suite.tests, len(rules)))
        check(suite.failures == outcomes.count("fail"), (suite.name, suite.failures))
        check(suite.errors == outcomes.count("error"), (suite.name, suite.errors))
        check(suite.skipped == outcomes.count("skipped"), (suite.name, suite.skipped))
        cases = list(suite)
        check(len(cases) == len(rules), (suite.name, len(cases)))
        for case, rule in zip(cases, rules):
            key = (case.classname, case.name)
            check(key not in names, ("duplicate testcase", key))
            names.add(key)
            check(case.name.startswith(rule["id"]), (case.name, rule["id"]))
            results = case.result
            kind = {"fail": Failure, "error": Error, "skipped": Skipped}.get(rule["outcome"])
            if kind is None:
                check(not results, (case.name, results))
                continue
            check(len(results) == 1 and isinstance(results[0], kind), (case.name, results))
            if kind is Skipped:
                continue
            message = results[0].message
            check(message == rule["message"], (case.name, message, rule["message"]))
            check(results[0].text.startswith(message), (case.name, results[0].text))
    print("junit ok:", len(suites), "suites,", len(names), "testcases")


if __name__ == "__main__":
    main()
