#!/usr/bin/env python3
"""Names each skipped test of ctest's JUnit report with the reason it gave: the lines between
gtest's "...: Skipped" and its "[  SKIPPED ]", or else the last line the test printed."""

import sys
import xml.etree.ElementTree as tree

skipped = []
for case in tree.parse(sys.argv[1]).iter("testcase"):
    if case.find("skipped") is None:
        continue
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
    lines = [line for line in lines if line]
    said = next((i for i, line in enumerate(lines) if line.endswith(": Skipped")), None)
    if said is not None:
        reason = []
        for line in lines[said + 1:]:
            if line.startswith("["):
                break
            reason.append(line)
    else:
        reason = lines[-1:]
    skipped.append(f"  {case.get('name')}: {' '.join(reason) or 'причина не названа'}")
if skipped:
    print(f"Пропущено тестов: {len(skipped)}", *skipped, sep="\n")
