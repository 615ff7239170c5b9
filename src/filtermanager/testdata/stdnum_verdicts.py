#!/usr/bin/python3
"""Prints a table of valid and corrupted numbers with python-stdnum's verdicts.

One line per number: kind, number and 1 or 0, separated by tabs. The kinds are
iban (checksum and national structure, no national rules), luhn, ssn and rtn.
The table is the same on every run (fixed seed), so a failure can be repeated.
"""
import random

from stdnum import iban, luhn
from stdnum.us import rtn, ssn

rng = random.Random(44)


def digits(n):
    return ''.join(rng.choice('0123456789') for _ in range(n))


def letters(n):
    return ''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ') for _ in range(n))


def alnum(n):
    return ''.join(rng.choice('ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789') for _ in range(n))


def corrupt_digit(number):
    """Changes one digit; the layout (separators, letters) stays."""
    places = [i for i, c in enumerate(number) if c.isdigit()]
    i = rng.choice(places)
    new = rng.choice([d for d in '0123456789' if d != number[i]])
    return number[:i] + new + number[i + 1:]


def swap_digits(number):
    """Swaps two neighbouring different digits, the classic typing slip."""
    places = [i for i in range(len(number) - 1)
              if number[i].isdigit() and number[i + 1].isdigit() and number[i] != number[i + 1]]
    if not places:
        return corrupt_digit(number)
    i = rng.choice(places)
    return number[:i] + number[i + 1] + number[i] + number[i + 2:]


def variants(number):
    yield number
    yield corrupt_digit(number)
    yield swap_digits(number)


def ibans():
    bbans = {
        'DE': lambda: digits(18),
        'NL': lambda: letters(4) + digits(10),
        'GB': lambda: letters(4) + digits(14),
        'CH': lambda: digits(5) + alnum(12),
        'FR': lambda: digits(10) + alnum(11) + digits(2),
        'BE': lambda: digits(12),
    }
    for _ in range(60):
        cc = rng.choice(sorted(bbans))
        bban = bbans[cc]()
        number = cc + iban.calc_check_digits(cc + '00' + bban) + bban
        for v in variants(number):
            yield v
        yield iban.format(number)
        yield number[:2] + '%02d' % rng.randrange(100) + number[4:]


def luhns():
    for _ in range(120):
        body = digits(rng.randrange(12, 19))
        for v in variants(body + luhn.calc_check_digit(body)):
            yield v


def rtns():
    for _ in range(120):
        body = digits(8)
        for v in variants(body + rtn.calc_check_digit(body)):
            yield v


def ssns():
    blacklisted = {'078051120', '219099999'}
    areas = ['000', '666', '9' + digits(2)] + [None] * 5
    for _ in range(300):
        area = rng.choice(areas) or digits(3)
        group = rng.choice(['00', None, None, None]) or digits(2)
        serial = rng.choice(['0000', None, None, None]) or digits(4)
        if area + group + serial in blacklisted:
            continue
        yield rng.choice([area + group + serial, '-'.join((area, group, serial))])


for kind, numbers, verdict in (
        ('iban', ibans(), lambda n: iban.is_valid(n, check_country=False)),
        ('luhn', luhns(), luhn.is_valid),
        ('rtn', rtns(), rtn.is_valid),
        ('ssn', ssns(), ssn.is_valid)):
    for number in numbers:
        print('%s\t%s\t%d' % (kind, number, 1 if verdict(number) else 0))
