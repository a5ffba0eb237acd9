#!/usr/bin/env bash
# Writes a small seed corpus per fuzz program into the folder given, made with the tools the
# tests use (pandoc, mutool, python3's zipfile). A missing tool leaves its folders empty.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
for name in document_uri ini_codec html_renderer epub_package ooxml_decryption archive_member_names \
  document_txt document_html document_markdown document_epub document_pdf document_cbz document_xps \
  document_docx document_odt document_pptx document_odp document_mobi document_archive; do
  mkdir -p "$name"
done
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
cat >"$src/book.md" <<'MD'
---
title: Seed Book
author: A. Writer
date: 2001-03-02
lang: en
---
# One

Some *text* with [a link](#two) and <https://example.com>.

## One point one

- a list
- of items

# Two {#two}

| a | b |
|---|---|
| 1 | 2 |
MD
printf 'Plain text seed.\r\n\r\n\r\nhttps://example.com and more.\n' >document_txt/plain.txt
cp "$src/book.md" document_markdown/book.md
printf '<html><head><title>T</title></head><body><h1 id="a">H</h1><p>x <a href="#a">y</a></p><table><tr><td>1</td></tr></table><ol><li>i</li></ol></body></html>' \
  >document_html/page.html
cp document_html/page.html html_renderer/page.html
printf 'pdf://%s\nfile:///tmp/a%%20b.epub?page=3#x\nepub:///book.epub?openner_args=%%7B%%7D\n' '/x.pdf' >document_uri/uris
printf '[general]\nlanguage = "en"\nlist = a, "b, c", d\n# comment\n[reading]\nspeak_page_number = True ; note\n' \
  >ini_codec/settings.ini
printf '../a/./b\\c' >archive_member_names/name
printf '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>t</dc:title></metadata><manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine toc="ncx"><itemref idref="c"/></spine></package>\n--ncx--\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap><navPoint><navLabel><text>x</text></navLabel><content src="c.xhtml#a"/></navPoint></navMap></ncx>' \
  >epub_package/package
python3 - "$PWD/document_archive/seed.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as f:
    f.writestr('inside/seed.txt', 'A text inside an archive.\n')
PY
if command -v pandoc >/dev/null; then
  pandoc "$src/book.md" -o document_epub/book.epub
  pandoc "$src/book.md" -o document_docx/book.docx
  pandoc "$src/book.md" -o document_odt/book.odt
  pandoc "$src/book.md" -o document_pptx/book.pptx
fi
if command -v mutool >/dev/null; then
  printf '%%%%MediaBox 0 0 300 200\nBT /F1 12 Tf 20 150 Td (Seed page) Tj ET\n' >"$src/page.txt"
  printf '%%%%MediaBox 0 0 300 200\nBT /F1 12 Tf 20 150 Td (Second page) Tj ET\n' >"$src/page2.txt"
  mutool create -o document_pdf/seed.pdf "$src/page.txt" "$src/page2.txt" >/dev/null 2>&1 || true
  if [ -f document_pdf/seed.pdf ]; then
    mutool convert -o document_cbz/seed.cbz document_pdf/seed.pdf >/dev/null 2>&1 || true
  fi
fi
