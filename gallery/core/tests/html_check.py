#!/usr/bin/python3
"""Checks a generated site: every .html file under ROOT parses without errors, and every
link and image source points at an existing file under ROOT, decoded as a browser does
(entities, then for a javascript: address percent-decoding and the script's string, then the
URL's own percent-encoding). So does every url() and @import of the CSS the pages hold in
style blocks and style attributes and of the stylesheets they link, read in turn, each
relative to the stylesheet's own folder. A javascript: address that does anything but call openWin with
a file of the site is a problem; other addresses with a scheme (http:, mailto:) are outside
the site and skipped. Prints one line per problem; exit status 1 when there is any. With
--list and no problem, prints each link as "page TAB target" (paths relative to ROOT)."""

import os
import re
import sys
import urllib.parse

import html5lib

# What a pop-up link's script may be, once the browser has percent-decoded it: one call of
# openWin with two string literals.
POPUP = re.compile(r"^openWin\('((?:[^'\\\r\n]|\\.)*)','(?:[^'\\\r\n]|\\.)*'\);$")
SCHEME = re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*):")


class Problem(Exception):
    pass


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
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def url_text(url):
    """The address as the URL parser sees it: blanks and controls at the ends and every tab
    and line break removed."""
    url = url.strip("".join(chr(c) for c in range(0x21)))
    return re.sub("[\t\n\r]", "", url)


def target_of(url):
    """The local path (bytes) a link names, or None when it leaves the site; raises Problem
    for a link that would run script."""
    url = url_text(url)
    scheme = SCHEME.match(url)
    if scheme and scheme.group(1).lower() == "javascript":
        # The browser percent-decodes a javascript: address, then runs it.
        script = urllib.parse.unquote(url[scheme.end():], errors="replace")
        match = POPUP.match(script)
        if not match:
            raise Problem(f"runs script {script!r}")
        url = url_text(js_unescape(match.group(1)))
        scheme = SCHEME.match(url)
        if scheme and scheme.group(1).lower() == "javascript":
            raise Problem(f"opens script {url!r}")
    if scheme:
        return None
    # As a browser reads it on a web or file address: a fragment or query is no part of the
    # file name, and "\\" separates folders as "/" does.
    path = url.split("#", 1)[0].split("?", 1)[0].replace("\\", "/")
    if not path:
        return None
    return urllib.parse.unquote_to_bytes(path)


CSS_COMMENT = re.compile(r"/\*.*?(?:\*/|\Z)", re.S)
CSS_REFERENCE = re.compile(
    r"""@import\s*(?:"([^"]*)"|'([^']*)')"""
    r"""|(?<![\w-])url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s"']*))\s*\)?""",
    re.I)


def inside_file(root, full):
    root = os.path.abspath(os.fsencode(root))
    return os.path.commonpath([root, os.path.abspath(full)]) == root and os.path.isfile(full)


def check_css(root, text, folder, where, problems, seen):
    """Checks the addresses of CSS text that stands in folder (bytes), reading the
    stylesheets it imports."""
    for match in CSS_REFERENCE.finditer(CSS_COMMENT.sub("", text)):
        url = url_text(next((g for g in match.groups() if g is not None), ""))
        if not url or url.startswith(("//", "#")) or SCHEME.match(url):
            continue
        path = url.split("#", 1)[0].split("?", 1)[0]
        full = os.path.normpath(os.path.join(folder, urllib.parse.unquote_to_bytes(path)))
        if not inside_file(root, full):
            problems.append(f"{where}: url({url!r}) names no file")
        elif full.lower().endswith(b".css"):
            check_stylesheet(root, full, problems, seen)


def check_stylesheet(root, sheet, problems, seen):
    if sheet in seen:
        return
    seen.add(sheet)
    with open(sheet, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    where = os.fsdecode(os.path.relpath(sheet, os.fsencode(root)))
    check_css(root, text, os.path.dirname(sheet), where, problems, seen)


def check_page(root, page, problems, links, seen):
    with open(page, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    tree = parser.parse(data, transport_encoding="utf-8")
    name = os.path.relpath(page, root)
    for pos, code, info in parser.errors:
        problems.append(f"{name}:{pos[0]}:{pos[1]}: parse error {code} {info}")
    folder = os.fsencode(os.path.dirname(page))
    for element in tree.iter():
        if element.tag == "style":
            check_css(root, element.text or "", folder, f"{name}: style", problems, seen)
        if element.get("style") is not None:
            check_css(root, element.get("style"), folder, f"{name}: {element.tag} style",
                      problems, seen)
        for attribute in ("href", "src"):
            url = element.get(attribute)
            if url is None:
                continue
            try:
                path = target_of(url)
            except Problem as problem:
                problems.append(f"{name}: {element.tag} {attribute}={url!r} {problem}")
                continue
            if path is None:
                continue
            full = os.path.normpath(os.path.join(folder, path))
            if not inside_file(root, full):
                problems.append(f"{name}: {element.tag} {attribute}={url!r} names no file")
                continue
            links.append((os.fsencode(name), os.path.relpath(full, os.fsencode(root))))
            rel = (element.get("rel") or "").lower()
            if element.tag == "link" and ("stylesheet" in rel or full.lower().endswith(b".css")):
                check_stylesheet(root, full, problems, seen)


def main():
    args = sys.argv[1:]
    listing = args[:1] == ["--list"]
    if listing:
        args = args[1:]
    if len(args) != 1:
        print("usage: html_check.py [--list] ROOT", file=sys.stderr)
        return 2
    root = args[0]
    problems, links, seen = [], [], set()
    pages = 0
    for folder, _, files in os.walk(root):
        for file in sorted(files):
            if file.lower().endswith(".html"):
                pages += 1
                check_page(root, os.path.join(folder, file), problems, links, seen)
    for problem in problems:
        print(problem)
    if pages == 0:
        print("no pages found")
        return 1
    if listing and not problems:
        sys.stdout.flush()
        for page, target in links:
            sys.stdout.buffer.write(page + b"\t" + target + b"\n")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
