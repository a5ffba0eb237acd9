#!/usr/bin/python3
"""Reading peers: time until a book's first text is readable over AT-SPI (as a screen reader
gets it) and the memory 10 s later, Lexivore against Evince (PDF) and Foliate (EPUB), for three
book sizes, first and second open; start-up against the minimal wx frame; a whole-book search
for a word on the last page against pdftotext | grep. Books are generated here, the same text
as PDF and as EPUB. Run by bench/reading_peers.sh, on a display with an accessibility bus."""
import os
import shutil
import signal
import subprocess
import sys
import time
import zipfile

import pyatspi

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
WORK = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/reading-peers")
SIZES = [int(s) for s in os.environ.get("PAGES", "328,659,1314").split(",")]
RUNS = int(os.environ.get("RUNS", "3"))
SETTLE = float(os.environ.get("SETTLE", "10"))
# KINDS=EPUB (or PDF) times one format only and leaves out start-up and search.
KINDS = os.environ.get("KINDS", "PDF,EPUB").split(",")
FIRST_WORDS = "Quillwort opens the book"
SENTINEL = "zygomorphicsentinel"
LINES_PER_PAGE = 46

WORDS = ("the of and a to in is was that for it with as on be at by this had not are but from "
         "or have an they which one you were her all she there would their we him been has when "
         "who will more no if out so said what up its about into than them can only other new "
         "some could time these two may then do first any my now such like our over man me even "
         "most made after also did many before must through back years where much your way well "
         "down should because each just those people how too little state good very make world "
         "still own see men work long get here between both life being under never day same "
         "another know while last might us great old year off come since against go came right "
         "used take three").split()


def book_lines(pages):
    """The book's lines, page by page: deterministic words, the first and last words fixed."""
    seed = 12345
    result = []
    for page in range(pages):
        lines = []
        for _ in range(LINES_PER_PAGE):
            words, length = [], 0
            while length < 78:
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                word = WORDS[seed % len(WORDS)]
                words.append(word)
                length += len(word) + 1
            lines.append(" ".join(words))
        result.append(lines)
    result[0][0] = FIRST_WORDS + " " + result[0][0]
    result[-1][-3] = result[-1][-3] + " " + SENTINEL
    return result


def write_pdf(path, pages):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    tree = add(None)
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    kids = []
    for lines in pages:
        content = b"BT /F1 10 Tf 14 TL 54 760 Td\n" + b"".join(
            b"(" + line.encode("latin-1") + b") Tj T*\n" for line in lines) + b"ET"
        stream = add(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] "
                        b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                        % (tree, font, stream)))
    objects[tree - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info << /Title (Reading peers) >> >>\n" % (
        len(objects) + 1, catalog)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as f:
        f.write(out)


def write_epub(path, pages):
    chapters = [pages[i:i + 20] for i in range(0, len(pages), 20)]
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:'
                   'opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" '
                   'media-type="application/oebps-package+xml"/></rootfiles></container>',
                   zipfile.ZIP_DEFLATED)
        items, spine, nav = [], [], []
        for n, chapter in enumerate(chapters, 1):
            body = "".join("<p>" + " ".join(lines) + "</p>\n" for lines in chapter)
            z.writestr(f"c{n}.xhtml",
                       '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/'
                       f'xhtml"><head><title>Chapter {n}</title></head><body>{body}</body></html>',
                       zipfile.ZIP_DEFLATED)
            items.append(f'<item id="c{n}" href="c{n}.xhtml" media-type="application/xhtml+xml"/>')
            spine.append(f'<itemref idref="c{n}"/>')
            nav.append(f'<li><a href="c{n}.xhtml">Chapter {n}</a></li>')
        z.writestr("nav.xhtml",
                   '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
                   'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head>'
                   f'<body><nav epub:type="toc"><ol>{"".join(nav)}</ol></nav></body></html>',
                   zipfile.ZIP_DEFLATED)
        z.writestr("content.opf",
                   '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/'
                   'opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/'
                   'dc/elements/1.1/"><dc:identifier id="id">reading-peers</dc:identifier>'
                   '<dc:title>Reading peers</dc:title><dc:language>en</dc:language>'
                   '<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata>'
                   '<manifest><item id="nav" href="nav.xhtml" properties="nav" media-type='
                   f'"application/xhtml+xml"/>{"".join(items)}</manifest><spine>{"".join(spine)}'
                   '</spine></package>', zipfile.ZIP_DEFLATED)


def app_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


# The longest single AT-SPI call since the last reset: how long the program's main loop kept a
# screen reader waiting while it opened the book.
longest_wait = [0.0]


def waited(call):
    start = time.monotonic()
    try:
        return call()
    finally:
        longest_wait[0] = max(longest_wait[0], time.monotonic() - start)


def tree_has(node, test, budget=4000):
    stack = [node]
    while stack and budget > 0:
        budget -= 1
        current = stack.pop()
        try:
            if waited(lambda: test(current)):
                return True
            count = waited(lambda: current.childCount)
            stack.extend(waited(lambda: current.getChildAtIndex(i))
                         for i in range(count - 1, -1, -1))
        except Exception:
            continue
    return False


def has_first_words(node):
    if node is None:
        return False
    try:
        text = node.queryText()
    except NotImplementedError:
        return False
    return FIRST_WORDS in text.getText(0, min(text.characterCount, 400))


def is_shown_frame(node):
    return (node is not None and node.getRole() == pyatspi.ROLE_FRAME
            and node.getState().contains(pyatspi.STATE_SHOWING))


def tree_pids(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    result, stack = [], [root]
    while stack:
        pid = stack.pop()
        result.append(pid)
        stack.extend(children.get(pid, []))
    return result


def rss_mb(root):
    total = 0
    for pid in tree_pids(root):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def run(argv, env, test, measure_rss=True, timeout=90):
    """Seconds until `test` holds somewhere in the program's accessible tree, and its RSS (MB,
    with its children) SETTLE seconds later."""
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        elapsed = None
        while time.monotonic() - start < timeout and process.poll() is None:
            app = app_of(process.pid)
            if app is not None and tree_has(app, test):
                elapsed = time.monotonic() - start
                break
            time.sleep(0.02)
        rss = None
        if elapsed is not None and measure_rss:
            time.sleep(SETTLE)
            rss = rss_mb(process.pid)
        return elapsed, rss
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


def fresh_env(name):
    home = os.path.join(WORK, "home-" + name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
               XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_STATE_HOME=home + "/state", LEXIVORE_TEST_DATA_DIR=home + "/lexivore",
               LEXIVORE_TEST_RUNTIME_DIR=home + "/runtime")
    env.pop("NO_AT_BRIDGE", None)
    env["GNOME_ACCESSIBILITY"] = "1"
    return env


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def open_pair(argv, name):
    """Median first and second open: each first open in a fresh home, its second in the same."""
    first, second, first_rss, waits = [], [], [], []
    for _ in range(RUNS):
        env = fresh_env(name)
        longest_wait[0] = 0.0
        t, rss = run(argv, env, has_first_words)
        waits.append(longest_wait[0])
        first.append(t)
        first_rss.append(rss)
        t, _ = run(argv, env, has_first_words, measure_rss=False)
        second.append(t)
    return median(first), median(second), median(first_rss), median(waits)


def fmt(value, unit="s"):
    return "n/a" if value is None else (f"{value:.2f} {unit}" if unit == "s" else f"{value:.0f} MB")


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else f"{a / b:.2f}x"


def main():
    os.makedirs(WORK, exist_ok=True)
    lexivore = os.path.join(BUILD, "lexivore")
    rows = []
    books = {}
    for pages in SIZES:
        lines = book_lines(pages)
        pdf, epub = os.path.join(WORK, f"book{pages}.pdf"), os.path.join(WORK, f"book{pages}.epub")
        write_pdf(pdf, lines)
        write_epub(epub, lines)
        books[pages] = pdf
        for kind, path, peer_name, peer in (("PDF", pdf, "Evince", ["evince", pdf]),
                                            ("EPUB", epub, "Foliate", ["foliate", epub])):
            if kind not in KINDS:
                continue
            if shutil.which(peer[0]) is None:
                rows.append((f"{kind} {pages} pages", "peer missing", "", "", "", "", ""))
                continue
            lex = open_pair([lexivore, "launcher", path], "lexivore")
            other = open_pair(peer, peer[0])
            rows.append((f"{kind} {pages} pages vs {peer_name}",
                         f"{fmt(lex[0])} / {fmt(other[0])} = {ratio(lex[0], other[0])}",
                         f"{fmt(lex[1])} / {fmt(other[1])} = {ratio(lex[1], other[1])}",
                         f"second/first {ratio(lex[1], lex[0])}",
                         f"{fmt(lex[2], 'MB')} / {fmt(other[2], 'MB')} = {ratio(lex[2], other[2])}",
                         f"longest AT-SPI wait {fmt(lex[3])} / {fmt(other[3])}"))
            print(" | ".join(rows[-1]), flush=True)

    if KINDS != ["PDF", "EPUB"]:
        return
    # Start-up to a shown window, and memory with no document.
    frame = [run([os.path.join(BUILD, "bench", "minimal_wx_frame")],
                 dict(fresh_env("frame"), PEER_STAY="1"), is_shown_frame) for _ in range(RUNS)]
    lex = [run([lexivore], fresh_env("lexivore"), is_shown_frame) for _ in range(RUNS)]
    f_t, f_rss = median([r[0] for r in frame]), median([r[1] for r in frame])
    l_t, l_rss = median([r[0] for r in lex]), median([r[1] for r in lex])
    print(f"start-up to a shown window | {fmt(l_t)} / minimal frame {fmt(f_t)} = {ratio(l_t, f_t)}"
          f" | idle {fmt(l_rss, 'MB')} / {fmt(f_rss, 'MB')} = {ratio(l_rss, f_rss)}", flush=True)

    # Search for the word on the last page: the peer pipeline, timed with hyperfine.
    pdf = books[max(SIZES)]
    result = subprocess.run(
        ["hyperfine", "-N", "--style", "basic", "--runs", str(RUNS), "--export-json",
         os.path.join(WORK, "search.json"),
         f"sh -c 'pdftotext {pdf} - | grep -c {SENTINEL}'",
         f"sh -c 'mutool draw -F txt {pdf} 2>/dev/null | grep -c {SENTINEL}'"],
        capture_output=True, text=True)
    try:
        import json
        means = [r["mean"] for r in json.load(open(os.path.join(WORK, "search.json")))["results"]]
        print(f"search of {max(SIZES)} pages | pdftotext|grep {means[0]:.2f} s, "
              f"mutool|grep {means[1]:.2f} s (Lexivore's search through the window: not timed "
              "here)", flush=True)
    except (OSError, ValueError, IndexError, KeyError):
        print("search: " + (result.stderr.strip().splitlines() or ["not measured"])[-1])


if __name__ == "__main__":
    main()
