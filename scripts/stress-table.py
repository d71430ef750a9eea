#!/usr/bin/env python3
"""The table scripts/stress-tests.sh ends with, read from the logs of its passes.

    scripts/stress-table.py LOGS

LOGS holds one log per pass, named <suite>-<n>.log, whose first line is "expected: <tests in
the suite>" and the rest what CTest printed. Prints per suite and test its runs, failures and
the first failure's first lines; exits 1 when a run failed or a pass gave fewer results than its
suite has tests (none at all, when CTest could not run).
"""
import os, re, sys
logs = sys.argv[1]
result = re.compile(r'^\s*\d+/\d+ Test +#\d+: (\S+) \.+\**\s*(Passed|Failed|\*\*\*\S+|Exception\S*|Not Run|Subprocess \S+)')
stats, first = {}, {}
failed_any = False
no_result = []
for name in sorted(os.listdir(logs)):
    suite = name.split('-')[0]
    lines = open(os.path.join(logs, name), errors='replace').read().split('\n')
    expected = int(lines[0].split(': ')[1]) if lines[0].startswith('expected: ') else 0
    got = sum(1 for line in lines if result.match(line))
    if expected == 0 or got < expected or not any('tests passed' in l for l in lines):
        failed_any = True
        no_result.append('%s: %d of %d tests gave a result' % (name[:-4], got, expected))
    for n, line in enumerate(lines):
        m = result.match(line)
        if not m:
            continue
        key = (suite, m.group(1))
        runs, fails = stats.get(key, (0, 0))
        ok = m.group(2) == 'Passed'
        stats[key] = (runs + 1, fails + (0 if ok else 1))
        if not ok:
            failed_any = True
            if key not in first:
                # ctest prints a failed test's output after its result line.
                after = []
                for l in lines[n + 1:n + 400]:
                    if result.match(l) or re.match(r'^\s*Start +\d+:', l):
                        break
                    if re.search(r'FAIL!|QFATAL|ERROR|[Ll]eak of|Timeout|timed out|error:', l):
                        after.append(l.strip())
                first[key] = (name + ': ' + m.group(2) + ' | ' + ' / '.join(after[:3]))[:400]
print('%-8s %-34s %5s %8s  %s' % ('suite', 'test', 'runs', 'failures', 'first failure'))
for (suite, test), (runs, fails) in sorted(stats.items()):
    print('%-8s %-34s %5d %8d  %s' % (suite, test, runs, fails, first.get((suite, test), '')))
for line in no_result:
    print('no result: ' + line)
print('logs: ' + logs)
sys.exit(1 if failed_any else 0)
