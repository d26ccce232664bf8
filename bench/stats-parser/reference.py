#!/usr/bin/env python3
"""The reference for bench_stats_parser --parse: the same decoding and the same
classification in plain Python: Python's re for the line head, the player
token and the score line, the rest read by hand in the same order and with
the same rules as the launcher (a player's line from its first token, words
allowed after a line's last field).

  reference.py FILE [--digest]

Prints the same lines as bench_stats_parser --parse: lines per second of the
timed pass (decode and parse every line of a file already in memory), the
count of each event type and, with --digest, the hash of every field
extracted (FNV-1a over UTF-8; fields joined by 0x1F, events ended by 0x1E).
"""
import re
import sys
import time

A = re.ASCII  # \d is an ASCII digit, as in the launcher's patterns
LINE_HEAD = re.compile(r'^L (\d{2}/\d{2}/\d{4} - \d{2}:\d{2}:\d{2}): (.*)$', A)
PID = re.compile(r'^"(.*)<(\d+)><([^>]*)><([^>]*)>"$', A)
TEAM_SCORE = re.compile(r'^Team "(.*)" scored "(\d+)" with "\d+" players(?: .*)?$', A)

EMPTY = ('', '', '', '', '')
# Qt 6 reads the system's 8-bit text as UTF-8 on Linux; a part that is not
# valid UTF-8 comes out with replacement characters either way.
LOCAL = 'utf-8'


def team(t):
    return 'ct' if t == 'CT' else 't' if t in ('TERRORIST', 'T') else ''


def pid(token):
    m = PID.match(token)
    if not m:
        return EMPTY
    return (m.group(1), m.group(2), m.group(3), team(m.group(4)), '')


def ends_field(s, i):
    # A quoted field ends at the line's end or before a blank.
    return i == len(s) or s[i] == ' '


def uid_start(s, e):
    """Where "<uid>" starts in a token "...<uid><auth><team>" closing at e; -1 when none."""
    if e < 2 or s[e] != '"' or s[e - 1] != '>':
        return -1
    team_open = s.rfind('>', 0, e - 1) + 1
    if team_open < 2 or s[team_open] != '<':
        return -1
    auth_open = s.rfind('>', 0, team_open - 1) + 1
    if auth_open < 3 or s[auth_open] != '<':
        return -1
    d = auth_open - 2
    while d >= 0 and '0' <= s[d] <= '9':
        d -= 1
    if d == auth_open - 2 or d < 0 or s[d] != '<':
        return -1
    return d


def token_end(s, open_at):
    e = s.find('"', open_at + 1)
    while e >= 0:
        if ends_field(s, e + 1) and uid_start(s, e) > open_at:
            return e + 1
        e = s.find('"', e + 1)
    return -1


def field_from(s, start):
    q = s.find('"', start)
    while q >= 0:
        if ends_field(s, q + 1):
            return s[start:q]
        q = s.find('"', q + 1)
    return None


def field_after(s, prefix):
    return field_from(s, len(prefix)) if s.startswith(prefix) else None


def player_line(body, ev):
    actor_end = token_end(body, 0)
    if actor_end < 0:
        return
    rest = body[actor_end:]
    actor = body[:actor_end]
    if (f := field_after(rest, ' connected, address "')) is not None:
        ev[0], ev[2] = 3, pid(actor)[:4] + (f,)
    elif rest.startswith(' killed "'):
        victim_open = actor_end + 8
        with_ = '" with "'
        q = body.find(with_, victim_open + 1)
        while q >= 0:
            if uid_start(body, q) > victim_open:
                f = field_from(body, q + len(with_))
                if f is not None:
                    ev[0], ev[2], ev[3], ev[4] = 6, pid(actor), pid(body[victim_open:q + 1]), f
                break
            q = body.find(with_, q + 1)
    elif (f := field_after(rest, ' committed suicide with "')) is not None:
        ev[0], ev[2], ev[4] = 7, pid(actor), f
    elif (f := field_after(rest, ' joined team "')) is not None:
        a = pid(actor)
        ev[0], ev[2] = 8, a[:3] + (team(f), a[4])
    elif (f := field_after(rest, ' changed name to "')) is not None:
        ev[0], ev[2], ev[8] = 9, pid(actor), f
    elif rest.startswith(' entered the game') and ends_field(rest, 17):
        ev[0], ev[2] = 4, pid(actor)
    elif rest.startswith(' disconnected') and ends_field(rest, 13):
        ev[0], ev[2] = 5, pid(actor)


TRIGGERS = {'Round_Start': 11, 'Round_End': 12, 'Intermission': 13, 'Game_Commencing': 16}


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
    elif body.startswith('"'):
        player_line(body, ev)
    elif (f := field_after(body, 'Loading map "')) is not None:
        ev[0], ev[5] = 2, f
    elif body.startswith('Team "') and '" scored "' in body:
        if (m := TEAM_SCORE.match(body)):
            score = int(m.group(2))
            ev[0], ev[6], ev[7] = 10, m.group(1), score if score <= 2147483647 else 0
    elif (f := field_after(body, 'World triggered "')) is not None:
        ev[0] = 15 if f.startswith('Restart_Round_') else TRIGGERS.get(f, 0)
    return tuple(ev)


def decode(raw):
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        pass
    # One line can name one player in UTF-8 and another in the code page:
    # every quoted part is read on its own.
    parts = []
    for part in raw.split(b'"'):
        try:
            parts.append(part.decode('utf-8'))
        except UnicodeDecodeError:
            parts.append(part.decode(LOCAL, errors='replace'))
    return '"'.join(parts)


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
    types = [0] * 17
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
