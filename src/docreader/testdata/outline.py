#!/usr/bin/env python3
"""The headings, table cells and code blocks of the document on standard input, as a reader
finds them.

  outline.py rst        docutils reads reStructuredText
  outline.py gfm        pandoc reads GitHub Markdown
  outline.py markdown   pandoc reads its own Markdown

One line per heading: "#" as many times as its level, a space and its text. One line per table
row, cells separated by tabs, and a blank line after each table. White space in a text is
collapsed; a cell that spans rows or columns stands in its first row and column, the cells it
covers are empty. A code block (a literal block for docutils) as a line "```", its lines as they
are but for blank ones at either end, and a line "```".
"""
import json
import subprocess
import sys
import unicodedata


def words(text):
    # pandoc composes characters (e and a combining acute accent read as é); docutils does not.
    return unicodedata.normalize("NFC", " ".join(text.split()))


def table_lines(rows, columns):
    """rows: lists of (text, rows spanned, columns spanned)."""
    grid = [[""] * columns for _ in rows]
    taken = [[False] * columns for _ in rows]
    for r, row in enumerate(rows):
        c = 0
        for text, down, across in row:
            while taken[r][c]:
                c += 1
            grid[r][c] = words(text)
            for dr in range(down):
                for dc in range(across):
                    taken[r + dr][c + dc] = True
            c += across
    return ["\t".join(row) for row in grid] + [""]


def code_lines(text):
    return ["```"] + text.strip("\n").split("\n") + ["```"]


def docutils_outline(source):
    import docutils.core
    import docutils.nodes as nodes

    doc = docutils.core.publish_doctree(
        source, settings_overrides={"report_level": 5, "doctitle_xform": False})
    lines = []

    def is_heading(node):
        return isinstance(node, nodes.title) and isinstance(node.parent, nodes.section)

    def is_code(node):
        # docutils quotes the source of a directive it does not know in its error message.
        return isinstance(node, nodes.literal_block) and not isinstance(node.parent,
                                                                        nodes.system_message)

    for node in doc.findall(lambda n: is_heading(n) or isinstance(n, nodes.table) or is_code(n)):
        if isinstance(node, nodes.literal_block):
            lines += code_lines(node.astext())
            continue
        if isinstance(node, nodes.title):
            depth, parent = 0, node.parent
            while parent is not None:
                depth += isinstance(parent, nodes.section)
                parent = parent.parent
            lines.append("#" * depth + " " + words(node.astext()))
            continue
        rows = [[(entry.astext(), entry.get("morerows", 0) + 1, entry.get("morecols", 0) + 1)
                 for entry in row.children] for row in node.findall(nodes.row)]
        lines += table_lines(rows, node.next_node(nodes.tgroup)["cols"])
    return lines


def inline_text(inlines):
    out = []
    for i in inlines:
        kind, content = i["t"], i.get("c")
        if kind == "Str":
            out.append(content)
        elif kind in ("Space", "SoftBreak", "LineBreak"):
            out.append(" ")
        elif kind in ("Code", "Math", "RawInline"):
            out.append(content[1])
        elif kind in ("Emph", "Strong", "Strikeout", "Underline", "Superscript", "Subscript",
                      "SmallCaps"):
            out.append(inline_text(content))
        elif kind in ("Link", "Image", "Span", "Quoted", "Cite"):
            out.append(inline_text(content[1]))
    return "".join(out)


def block_text(blocks):
    parts = []
    for b in blocks:
        if b["t"] in ("Plain", "Para"):
            parts.append(inline_text(b["c"]))
        elif b["t"] == "CodeBlock":
            parts.append(b["c"][1])
    return " ".join(parts)


def pandoc_outline(source, reader):
    doc = json.loads(subprocess.run(["pandoc", "-f", reader, "-t", "json"], input=source,
                                    capture_output=True, text=True, check=True).stdout)
    lines = []

    def cells(row):
        return [(block_text(cell[4]), cell[2], cell[3]) for cell in row[1]]

    def walk(blocks):
        for b in blocks:
            kind, content = b["t"], b.get("c")
            if kind == "CodeBlock":
                lines.extend(code_lines(content[1]))
            elif kind == "Header":
                lines.append("#" * content[0] + " " + words(inline_text(content[2])))
            elif kind == "Table":
                _, _, colspecs, head, bodies, foot = content
                rows = [cells(r) for r in head[1]]
                for body in bodies:
                    rows += [cells(r) for r in body[2] + body[3]]
                rows += [cells(r) for r in foot[1]]
                lines.extend(table_lines(rows, len(colspecs)))
            elif kind in ("BlockQuote", "Div"):
                walk(content if kind == "BlockQuote" else content[1])
            elif kind in ("BulletList", "OrderedList"):
                for item in (content if kind == "BulletList" else content[1]):
                    walk(item)

    walk(doc["blocks"])
    return lines


source = sys.stdin.read()
kind = sys.argv[1]
outline = docutils_outline(source) if kind == "rst" else pandoc_outline(source, kind)
print("\n".join(outline))
