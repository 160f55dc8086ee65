#!/usr/bin/python3
"""Checks a generated site: every .html file under ROOT parses without errors, and every
link and image source points at an existing file under ROOT (the pop-up methods' URL
included). Addresses with a scheme (http:, mailto:) are outside the site and skipped.
Prints one line per problem; exit status 1 when there is any."""

import os
import re
import sys
import urllib.parse

import html5lib

POPUP = re.compile(r"^javascript:openWin\('((?:[^'\\]|\\.)*)','(?:[^'\\]|\\.)*'\);$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def js_unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append(n)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def target_of(url):
    """The local path a link names, or None when it leaves the site."""
    match = POPUP.match(url)
    if match:
        url = js_unescape(match.group(1))
    elif SCHEME.match(url):
        return None
    # As a browser reads it: a fragment or query is no part of the file name.
    path = url.split("#", 1)[0].split("?", 1)[0]
    if not path:
        return None
    return urllib.parse.unquote(path, errors="strict")


def check_page(root, page, problems):
    with open(page, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    tree = parser.parse(data, transport_encoding="utf-8")
    name = os.path.relpath(page, root)
    for pos, code, info in parser.errors:
        problems.append(f"{name}:{pos[0]}:{pos[1]}: parse error {code} {info}")
    for element in tree.iter():
        for attribute in ("href", "src"):
            url = element.get(attribute)
            if url is None:
                continue
            path = target_of(url)
            if path is None:
                continue
            full = os.path.normpath(os.path.join(os.path.dirname(page), path))
            inside = os.path.commonpath([os.path.abspath(root), os.path.abspath(full)])
            if inside != os.path.abspath(root) or not os.path.isfile(full):
                problems.append(f"{name}: {element.tag} {attribute}={url!r} names no file")


def main():
    if len(sys.argv) != 2:
        print("usage: html_check.py ROOT", file=sys.stderr)
        return 2
    root = sys.argv[1]
    problems = []
    pages = 0
    for folder, _, files in os.walk(root):
        for file in sorted(files):
            if file.lower().endswith(".html"):
                pages += 1
                check_page(root, os.path.join(folder, file), problems)
    for problem in problems:
        print(problem)
    if pages == 0:
        print("no pages found")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
