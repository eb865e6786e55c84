#!/usr/bin/python3
"""Checks a qualification's JUnit XML as CI servers take it: valid against the JUnit schema that
Jenkins' xunit plugin checks (junit-10.xsd beside this script, by xmllint), and read by Debian's
python3-junitparser against the JSON record of the same run: one testsuite per reader named by
its serial number and device, with the station's host name and the start in local time; every
count; unique testcase names; each failure's message repeated at the start of its text, with what
the rule usually means; a marginal rule's output starting "MARGINAL:" (a failure with
--marginal-fails) and its count and the verdict in the testsuite's properties.

Usage: junit_check.py JUNIT.xml RECORD.json   (prints "junit ok" and exits 0 when all hold)"""
import datetime
import json
import os
import subprocess
import sys

from junitparser import Error, Failure, JUnitXml, Skipped

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "junit-10.xsd")


def check(holds, why):
    """Ends the check with `why` when `holds` is false (not an assert: python -O drops those)."""
    if not holds:
        sys.exit("junit check failed: %r" % (why,))


def valid(path):
    """True when xmllint finds `path` valid against the schema; says why not on stderr."""
    run = subprocess.run(["xmllint", "--noout", "--schema", SCHEMA, path],
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
    return run.returncode == 0


def printable(text):
    """The text as the reports write a reader's text: every character outside printable ASCII as
    \\xNN."""
    return "".join(c if " " <= c <= "~" else "\\x%02X" % ord(c) for c in text)


def local_second(iso):
    """The record's UTC time ("2026-12-17T15:02:11.123Z") as the machine's local time to the second,
    as a testsuite's timestamp has it."""
    utc = datetime.datetime.strptime(iso[:19], "%Y-%m-%dT%H:%M:%S")
    utc = utc.replace(tzinfo=datetime.timezone.utc)
    return utc.astimezone().strftime("%Y-%m-%dT%H:%M:%S")


def main():
    check(valid(sys.argv[1]), ("not valid against", SCHEMA))
    xml = JUnitXml.fromfile(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        record = json.load(f)
    check(record["schema"] == "torven-m1-qualify/1", record["schema"])
    marginal_fails = record["marginal_fails"]
    suites = list(xml)
    readers = record["readers"]
    check(len(suites) == len(readers), (len(suites), len(readers)))
    names = set()
    for suite, reader in zip(suites, readers):
        rules = reader["rules"]
        outcomes = [r["outcome"] for r in rules]
        for named in (reader["device"], reader["serial"] or ""):
            check(printable(named) in suite.name, (suite.name, named))
        check(suite.hostname == record["host"], (suite.hostname, record["host"]))
        check(suite.timestamp == local_second(reader["started"]),
              (suite.timestamp, reader["started"]))
        properties = {p.name: p.value for p in suite.properties()}
        check(properties["verdict"] == reader["headline"], (properties, reader["headline"]))
        check(properties["marginal"] == str(outcomes.count("marginal")), properties)
        failures = outcomes.count("fail") + (outcomes.count("marginal") if marginal_fails else 0)
        check(suite.tests == len(rules), (suite.name, suite.tests, len(rules)))
        check(suite.failures == failures, (suite.name, suite.failures, failures))
        check(suite.errors == outcomes.count("error"), (suite.name, suite.errors))
        check(suite.skipped == outcomes.count("skipped"), (suite.name, suite.skipped))
        cases = list(suite)
        check(len(cases) == len(rules), (suite.name, len(cases)))
        for case, rule in zip(cases, rules):
            key = (case.classname, case.name)
            check(key not in names, ("duplicate testcase", key))
            names.add(key)
            check(case.name.startswith(rule["id"] + " ("), (case.name, rule["id"]))
            results = case.result
            outcome = rule["outcome"]
            if outcome in ("pass", "marginal"):
                word = outcome.upper() + ": "
                check((case.system_out or "").startswith(word), (case.name, case.system_out))
            kind = {"fail": Failure, "error": Error, "skipped": Skipped}.get(outcome)
            message = rule["message"]
            if outcome == "marginal" and marginal_fails:
                kind = Failure
                message = "MARGINAL: " + message
            if kind is None:
                check(not results, (case.name, results))
                continue
            check(len(results) == 1 and isinstance(results[0], kind), (case.name, results))
            if kind is Skipped:
                continue
            check(results[0].message == message, (case.name, results[0].message, message))
            check(results[0].text.startswith(message), (case.name, results[0].text))
            if rule["hint"] is not None:
                check(rule["hint"]["means"] in results[0].text, (case.name, results[0].text))
    # The file's totals are the readers' summed, not any one reader's.
    for total in ("tests", "failures", "errors"):
        summed = sum(getattr(suite, total) for suite in suites)
        check(getattr(xml, total) == summed, (total, getattr(xml, total), summed))
    print("junit ok:", len(suites), "suites,", len(names), "testcases")


if __name__ == "__main__":
    main()
