#!/usr/bin/env python3
"""The reference for bench_stats_parser --parse: the same decoding and the same
classification, with the same regular expressions tried in the same order,
written plainly with Python's re module.

  reference.py FILE [--digest]

Prints the same lines as bench_stats_parser --parse: lines per second of the
timed pass (decode and parse every line of a file already in memory), the
count of each event type and, with --digest, the hash of every field
extracted (FNV-1a over UTF-8; fields joined by 0x1F, events ended by 0x1E).
"""
import locale
import re
import sys
import time

A = re.ASCII  # \d is an ASCII digit, as in the launcher's patterns
LINE_HEAD = re.compile(r'^L (\d{2}/\d{2}/\d{4} - \d{2}:\d{2}:\d{2}): (.*)$', A)
PID = re.compile(r'^"(.*)<(\d+)><([^>]*)><([^>]*)>"$', A)
KILL = re.compile(r'^(".*?<\d+><[^>]*><[^>]*>") killed (".*?<\d+><[^>]*><[^>]*>") with "(.*)"$', A)
SUICIDE = re.compile(r'^(".*?<\d+><[^>]*><[^>]*>") committed suicide with "(.*)"$', A)
CONNECT = re.compile(r'^(".*?<\d+><[^>]*><[^>]*>") connected, address "(.*)"$', A)
JOIN_TEAM = re.compile(r'^(".*?<\d+><[^>]*><[^>]*>") joined team "(.*)"$', A)
CHANGE_NAME = re.compile(r'^(".*?<\d+><[^>]*><[^>]*>") changed name to "(.*)"$', A)
TEAM_SCORE = re.compile(r'^Team "(.*)" scored "(\d+)" with "\d+" players$', A)
MAP = re.compile(r'^Loading map "(.*)"$', A)
WORLD = re.compile(r'^World triggered "(.*)"$', A)

EMPTY = ('', '', '', '', '')
LOCAL = locale.getpreferredencoding(False)


def team(t):
    return 'ct' if t == 'CT' else 't' if t in ('TERRORIST', 'T') else ''


def pid(token):
    m = PID.match(token)
    if not m:
        return EMPTY
    return (m.group(1), m.group(2), m.group(3), team(m.group(4)), '')


def parse(line):
    """(type, time, actor, victim, weapon, map, team, score, new name)"""
    m = LINE_HEAD.match(line)
    if not m:
        return (0, '', EMPTY, EMPTY, '', '', '', -1, '')
    t, body = m.group(1), m.group(2)
    ev = [0, t, EMPTY, EMPTY, '', '', '', -1, '']
    if body.startswith('Log file started'):
        ev[0] = 1
    elif body == 'Log file closed':
        ev[0] = 14
    elif body.startswith('Server cvar') or body.startswith('Server say'):
        pass
    elif (m := MAP.match(body)):
        ev[0], ev[5] = 2, m.group(1)
    elif (m := CONNECT.match(body)):
        ev[0], ev[2] = 3, pid(m.group(1))[:4] + (m.group(2),)
    elif (m := KILL.match(body)):
        ev[0], ev[2], ev[3], ev[4] = 6, pid(m.group(1)), pid(m.group(2)), m.group(3)
    elif (m := SUICIDE.match(body)):
        ev[0], ev[2], ev[4] = 7, pid(m.group(1)), m.group(2)
    elif (m := JOIN_TEAM.match(body)):
        a = pid(m.group(1))
        ev[0], ev[2] = 8, a[:3] + (team(m.group(2)), a[4])
    elif (m := CHANGE_NAME.match(body)):
        ev[0], ev[2], ev[8] = 9, pid(m.group(1)), m.group(2)
    elif (m := TEAM_SCORE.match(body)):
        score = int(m.group(2))
        ev[0], ev[6], ev[7] = 10, m.group(1), score if score <= 2147483647 else 0
    elif (m := WORLD.match(body)):
        trigger = m.group(1)
        if trigger == 'Round_Start':
            ev[0] = 11
        elif trigger == 'Round_End':
            ev[0] = 12
        elif trigger == 'Intermission':
            ev[0] = 13
        elif trigger.startswith('Restart_Round_'):
            ev[0] = 15
    elif body.endswith('entered the game') or body.endswith('disconnected'):
        suffix = '" entered the game' if body.endswith('entered the game') else '" disconnected'
        first = body.find('"')
        at = body.rfind(suffix)
        if first >= 0 and at > first:
            ev[0] = 4 if suffix == '" entered the game' else 5
            ev[2] = pid(body[first:at + 1])
    return tuple(ev)


def decode(raw):
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw.decode(LOCAL, errors='replace')


def digest(events):
    h = 1469598103934665603
    for ev in events:
        fields = [str(ev[0]), ev[1], *ev[2], *ev[3], ev[4], ev[5], ev[6], str(ev[7]), ev[8]]
        for b in ('\x1f'.join(fields) + '\x1e').encode('utf-8'):
            h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    if data.endswith(b'\n'):
        data = data[:-1]
    lines = data.split(b'\n')
    types = [0] * 16
    start = time.perf_counter()
    for raw in lines:
        types[parse(decode(raw))[0]] += 1
    seconds = time.perf_counter() - start
    print(f'parser=python-re lines={len(lines)} seconds={seconds:.4f} lines_per_s={len(lines) / seconds:.0f}')
    print('types=' + ','.join(f'{i}:{n}' for i, n in enumerate(types)))
    if '--digest' in sys.argv[2:]:
        print(f'digest={digest(parse(decode(raw)) for raw in lines):016x}')


if __name__ == '__main__':
    main()
