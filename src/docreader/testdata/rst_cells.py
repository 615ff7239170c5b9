#!/usr/bin/env python3
"""The cells of each table docutils reads in the reStructuredText on standard input.

One line per row, cells separated by tabs, white space in a cell collapsed; a cell
that spans rows or columns stands in its first row and column, the cells it covers
are empty. A blank line ends each table.
"""
import sys

import docutils.core
import docutils.nodes as nodes

doc = docutils.core.publish_doctree(sys.stdin.read(), settings_overrides={"report_level": 5})
for table in doc.findall(nodes.table):
    cols = table.next_node(nodes.tgroup)["cols"]
    rows = list(table.findall(nodes.row))
    grid = [[""] * cols for _ in rows]
    taken = [[False] * cols for _ in rows]
    for r, row in enumerate(rows):
        c = 0
        for entry in row.children:
            while taken[r][c]:
                c += 1
            grid[r][c] = " ".join(entry.astext().split())
            for dr in range(entry.get("morerows", 0) + 1):
                for dc in range(entry.get("morecols", 0) + 1):
                    taken[r + dr][c + dc] = True
            c += entry.get("morecols", 0) + 1
    for row in grid:
        print("\t".join(row))
    print()
