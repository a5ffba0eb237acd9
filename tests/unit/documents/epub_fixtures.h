// EPUB books made at test time: small EPUB 2 packages with an NCX zipped by hand, where a case
// needs a fault that no writing program makes, and EPUB 3 books written by pandoc.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "office_fixtures.h"

namespace lexivore::testing::epub {

struct Chapter {
    std::string id;    // manifest id
    std::string href;  // as the manifest writes it (relative to OEBPS/)
    std::string member;  // ZIP member; "OEBPS/" + href when empty
    std::string html;    // the file's bytes; the member is left out of the ZIP when empty
    bool in_spine = true;
};

struct NavPoint {
    std::string label;
    std::string src;
    std::vector<NavPoint> children;
};

struct Book {
    std::string metadata = "<dc:title>Hand Book</dc:title><dc:language>en</dc:language>";
    std::vector<Chapter> chapters;
    std::vector<NavPoint> toc;
    std::vector<std::string> spine_order;  // chapter ids; the chapters' order when empty
    std::string manifest_extra;  // more <item> elements
    std::vector<std::pair<std::string, std::string>> members;  // more ZIP members
};

// An XHTML file with that title and body.
inline std::string xhtml(const std::string& title, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

inline std::string nav_points(const std::vector<NavPoint>& points) {
    std::string out;
    for (const auto& point : points) {
        out += "<navPoint><navLabel><text>" + point.label + "</text></navLabel><content src=\"" + point.src + "\"/>" +
               nav_points(point.children) + "</navPoint>";
    }
    return out;
}

inline std::vector<std::pair<std::string, std::string>> members(const Book& book) {
    std::string manifest = "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    std::string spine;
    for (const auto& chapter : book.chapters) {
        manifest += "<item id=\"" + chapter.id + "\" href=\"" + chapter.href +
                    "\" media-type=\"application/xhtml+xml\"/>";
        if (chapter.in_spine && book.spine_order.empty()) spine += "<itemref idref=\"" + chapter.id + "\"/>";
    }
    for (const auto& id : book.spine_order) spine += "<itemref idref=\"" + id + "\"/>";
    manifest += book.manifest_extra;
    std::vector<std::pair<std::string, std::string>> out{
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
         "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
         "unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\">" + book.metadata + "</metadata><manifest>" + manifest +
             "</manifest><spine toc=\"ncx\">" + spine + "</spine></package>"},
        {"OEBPS/toc.ncx",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
         "version=\"2005-1\"><head/><docTitle><text>Hand Book</text></docTitle><navMap>" + nav_points(book.toc) +
             "</navMap></ncx>"},
    };
    for (const auto& chapter : book.chapters) {
        if (!chapter.html.empty()) out.emplace_back(chapter.member.empty() ? "OEBPS/" + chapter.href : chapter.member, chapter.html);
    }
    out.insert(out.end(), book.members.begin(), book.members.end());
    return out;
}

inline std::filesystem::path make_epub(const std::filesystem::path& path, const Book& book) {
    return office::make_zip(path, members(book));
}

// Headings over three chapters, a link across chapters, a by-line and a date.
inline const char* kPandocSource = R"(---
title: Pandoc Book
author: By Jane Doe
date: 2001-03-02
lang: fr
---

# Chapter One {#one}

Le premier chapitre commence ici. [Vers le deux](#two)

## Part A {#part-a}

Texte de la partie A.

# Chapter Two {#two}

Le deuxième chapitre.

# Chapter Three {#three}

Le dernier chapitre finit ici.
)";

// An EPUB 3 book written by pandoc; empty when pandoc is not there.
inline std::filesystem::path pandoc_epub(const std::string& markdown = kPandocSource) {
    return office::pandoc_fixture("epub", markdown, "book");
}

}  // namespace lexivore::testing::epub
