/*
 * Opens an EPUB book from a ZIP archive and keeps its metadata, manifest items, reading order and
 * table of contents in memory. Both ways of opening go through load, which finds the package
 * document, then runs parse_package, check_encryption and parse_toc in that order, because the
 * later steps look up the items and spine filled by the first. References are resolved to archive
 * member names on the way in, so items can be compared and read by file_name. After loading,
 * member contents are still read from the archive on demand, one read at a time under a mutex.
 */
#include "lexivore/document/formats/epub_book.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <fmt/format.h>
#include <libxml/parser.h>

#include "lexivore/document/formats/html.h"
#include "lexivore/document/formats/office_xml.h"
#include "lexivore/logger.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

namespace st = structured_text;

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.epub"); }

constexpr Namespace kOpf{OPF_NAMESPACE};
constexpr Namespace kDc{DC_NAMESPACE};
constexpr Namespace kContainer{"urn:oasis:names:tc:opendocument:xmlns:container"};
constexpr Namespace kXmlEnc{"http://www.w3.org/2001/04/xmlenc#"};
constexpr Namespace kNcx{"http://www.daisy.org/z3986/2005/ncx/"};

// Font obfuscation: mangles embedded fonts only and is no protection of the text.
constexpr std::string_view kFontObfuscation[] = {"http://www.idpf.org/2008/embedding",
                                                 "http://ns.adobe.com/pdf/enc#RC"};

// Tables of contents nested deeper than this are flattened at this depth: the sections built
// from them are freed recursively.
constexpr std::size_t kMaxTocDepth = 32;

// Takes the plain char range without regard to locale, unlike std::isspace, whose behaviour is
// undefined for negative char values such as UTF-8 bytes where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Narrows the view from both ends and copies once at the end; text made of whitespace alone gives
// an empty string.
std::string strip(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Splits a whitespace-separated attribute value, as used by the manifest's properties and by
// epub:type. For " nav  scripted " it gives "nav" and "scripted".
std::vector<std::string> split_tokens(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !is_space(text[end])) ++end;
        // With trailing whitespace i reaches the end of the text and end equals i, so no empty
        // token is added.
        if (end > i) out.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Package files in the wild are not always well-formed: a strict parse first, then libxml2's
// recovery, still without network, DTDs or entity expansion.
XmlTree parse_package_xml(std::string_view bytes, std::string_view what) {
    try {
        return parse_xml(bytes, what);
    } catch (const DocumentError& e) {
        logger()->warn("{}; reading what can be recovered", e.what());
    }
    // xmlReadMemory takes the length as an int, so a larger size has to be refused before the cast
    // below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw DocumentIOError(fmt::format("{} is too large", what));
    // NOCDATA turns CDATA sections into ordinary text nodes. NOERROR and NOWARNING keep libxml2
    // from reporting the damage itself, as the caught error has already been logged.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_RECOVER;
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    // Recovery can return a document that has no root element, which is useless to the callers. It
    // is freed by hand because no XmlTree owns it yet.
    if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
        if (doc != nullptr) xmlFreeDoc(doc);
        throw DocumentIOError(fmt::format("Cannot parse {}", what));
    }
    return XmlTree(doc, xmlFreeDoc);
}

// A package part, in the OPF namespace or, from careless writers, in none.
const xmlNode* package_part(const xmlNode* root, std::string_view name) {
    const xmlNode* part = find_xml_descendant(root, kOpf, name);
    return part != nullptr ? part : find_xml_descendant(root, Namespace{}, name);
}

// An absent attribute and an empty one look the same to the caller; code that must tell them
// apart, such as the choice between property and name in parse_package, uses xml_attribute
// directly.
std::string attribute_or_empty(const xmlNode* element, std::string_view name) {
    return xml_attribute(element, Namespace{}, name).value_or("");
}

// True when a colon follows a letter and then only scheme characters. "mailto:x" has a scheme;
// "text/a:b.xhtml" has none, since the slash ends the scan before the colon, and neither has
// "1:2", which starts with a digit.
bool has_scheme(std::string_view href) {
    if (href.empty() || !((href[0] >= 'a' && href[0] <= 'z') || (href[0] >= 'A' && href[0] <= 'Z'))) return false;
    for (char c : href) {
        if (c == ':') return true;
        const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '+' || c == '-' || c == '.';
        if (!scheme_char) return false;
    }
    return false;
}

// Collects a nested list (nav "ol", NCX "navMap") without recursion. `entries_of` lists the
// entries of a list node as (entry, nested list or null).
template <class EntriesOf>
std::vector<EpubTocEntry> collect_toc(const xmlNode* top, EntriesOf&& entries_of) {
    std::vector<EpubTocEntry> result;
    struct Pending {
        const xmlNode* list;
        std::vector<EpubTocEntry>* out;
        std::size_t depth;
    };
    std::vector<Pending> pending{{top, &result, 1}};
    while (!pending.empty()) {
        // Copied rather than referenced: pop_back destroys the element, and the pushes below may
        // reallocate the stack.
        const Pending job = pending.back();
        pending.pop_back();
        // Runs parallel to the entries just appended, nulls included, so that nested[i] belongs to
        // entry first + i.
        std::vector<const xmlNode*> nested;
        for (auto& [entry, sublist] : entries_of(job.list)) {
            job.out->push_back(std::move(entry));
            nested.push_back(sublist);
        }
        // The level is complete: its elements stay where they are from here on.
        const std::size_t first = job.out->size() - nested.size();
        // Pushed in reverse so that the stack hands the sublists back in document order. This
        // decides the order of the entries where sublists are flattened into one vector. The i-- >
        // 0 form also copes with an empty list, as i is unsigned.
        for (std::size_t i = nested.size(); i-- > 0;) {
            if (nested[i] == nullptr) continue;
            // At depth 32 a sublist goes into the same vector, after all entries of the list that
            // holds it, and stays at depth 32. That vector may grow and reallocate again, which is
            // harmless to pending jobs because no pointer to the children of its entries is taken
            // at this depth.
            if (job.depth >= kMaxTocDepth) {
                pending.push_back({nested[i], job.out, job.depth});
            } else {
                // The pointer into the vector stays valid because a vector above the depth limit
                // is filled by one job only and that job has finished appending.
                pending.push_back({nested[i], &(*job.out)[first + i].children, job.depth + 1});
            }
        }
    }
    return result;
}

}  // namespace

// The shifts count in MiB: 128 << 20 is 134,217,728 bytes for one member, and 512 << 20 is
// 536,870,912 bytes in total.
ZipLimits epub_zip_limits() {
    ZipLimits limits;
    limits.max_member_bytes = 128ull << 20;
    limits.max_total_bytes = 512ull << 20;
    return limits;
}

// Turns a reference found in base_member into a member name, keeping any fragment with its '#'.
// From "OEBPS/nav.xhtml", "#ch2" gives "OEBPS/nav.xhtml#ch2". References with a scheme or a
// leading "//" point outside the book and give nullopt, as does a path that resolve_part_name
// rejects.
std::optional<std::string> resolve_epub_href(std::string_view base_member, std::string_view href) {
    if (has_scheme(href) || href.starts_with("//")) return std::nullopt;
    const std::size_t hash = href.find('#');
    // Without a '#', hash is npos and substr takes the whole reference.
    const std::string_view path = href.substr(0, hash);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : href.substr(hash);
    std::string target;
    // A bare fragment or query refers to the file that contains it. The query itself is dropped,
    // since it is no part of a member name.
    if (path.empty() || path.front() == '?') {
        target = std::string(base_member);
    } else {
        auto resolved = resolve_part_name(base_member, path);
        if (!resolved) return std::nullopt;
        target = std::move(*resolved);
    }
    return target + std::string(fragment);
}

bool EpubItem::has_property(std::string_view property) const {
    return std::find(properties.begin(), properties.end(), property) != properties.end();
}

// Media types are compared in lower case, so "Text/HTML" counts as well. The spelling in
// media_type is left as the book has it.
bool EpubItem::is_document() const {
    const std::string type = utils::ascii_lower(media_type);
    return type == "application/xhtml+xml" || type == "text/html";
}

bool EpubItem::is_image() const { return utils::ascii_lower(media_type).starts_with("image/"); }

// Keeps the mutex beside the archive it guards. A std::mutex cannot be moved, so the book holds
// this struct by pointer, which lets the book itself move; a moved-from book has no archive left
// to read.
struct EpubBook::Archive {
    explicit Archive(ZipArchive a) : zip(std::move(a)) {}
    std::mutex mutex;
    ZipArchive zip;
};

// The moves and the destructor are defaulted after Archive's definition, because deleting through
// a std::unique_ptr needs the complete type.
EpubBook::EpubBook(EpubBook&&) noexcept = default;
EpubBook& EpubBook::operator=(EpubBook&&) noexcept = default;
EpubBook::~EpubBook() = default;

EpubBook EpubBook::open(const std::filesystem::path& path, ZipLimits limits) {
    return load(ZipArchive::open_file(path, limits));
}

EpubBook EpubBook::open_buffer(std::string bytes, ZipLimits limits) {
    return load(ZipArchive::open_buffer(std::move(bytes), limits));
}

// The archive must be in place before anything is read, and package_path_ before parse_package,
// which resolves manifest references against it. check_encryption comes before parse_toc so that a
// restricted book is refused before its navigation document is read. Errors in the table of
// contents are logged and leave it empty, while a missing or unusable package document ends the
// load.
EpubBook EpubBook::load(ZipArchive archive) {
    EpubBook book;
    book.archive_ = std::make_unique<Archive>(std::move(archive));
    std::string package_path;
    if (const auto container = book.read_member("META-INF/container.xml")) {
        const XmlTree tree = parse_package_xml(*container, "META-INF/container.xml");
        const xmlNode* rootfiles = first_xml_child(xml_root(tree), kContainer, "rootfiles");
        std::string first;
        for (const xmlNode* rootfile : xml_children(rootfiles, kContainer, "rootfile")) {
            const std::string full_path = attribute_or_empty(rootfile, "full-path");
            if (full_path.empty()) continue;
            // The first usable path is remembered in case no rootfile carries the package media
            // type; one that does wins even when it comes later.
            if (first.empty()) first = full_path;
            if (attribute_or_empty(rootfile, "media-type") == "application/oebps-package+xml") {
                package_path = full_path;
                break;
            }
        }
        if (package_path.empty()) package_path = first;
    } else {
        // Some tools leave the container out; the package document is then the only .opf.
        for (const auto& name : book.archive_->zip.names()) {
            if (utils::ascii_lower(name).ends_with(".opf")) {
                logger()->warn("The book has no META-INF/container.xml; reading {}", name);
                package_path = name;
                break;
            }
        }
    }
    if (package_path.empty()) throw DocumentIOError("Not an EPUB book: no package document");
    // Brings the path into the form used for member names; if it cannot be resolved, the path is
    // tried as written.
    book.package_path_ = resolve_part_name("", package_path).value_or(package_path);
    const auto package = book.read_member(book.package_path_);
    if (!package) throw DocumentIOError(fmt::format("Not an EPUB book: {} is missing", book.package_path_));
    book.parse_package(*package);
    book.check_encryption();
    book.parse_toc();
    return book;
}

void EpubBook::parse_package(std::string_view bytes) {
    const XmlTree tree = parse_package_xml(bytes, package_path_);
    const xmlNode* root = xml_root(tree);
    // The root is accepted by local name in whatever namespace, in line with the tolerance of
    // package_part for the sections below it.
    if (!is_xml_element(root, kOpf, "package") && local_name(root) != "package") {
        throw DocumentIOError(fmt::format("Not an EPUB book: {} holds no package", package_path_));
    }
    version_ = attribute_or_empty(root, "version");

    std::string cover_id;
    if (const xmlNode* metadata = package_part(root, "metadata")) {
        // OPF 2.0 files may group the elements in dc-metadata and x-metadata.
        std::vector<const xmlNode*> elements;
        // Grouped elements are lifted into one flat list in document order, so the loop below need
        // not know about the wrappers.
        for (const xmlNode* child : xml_element_children(metadata)) {
            if (local_name(child) == "dc-metadata" || local_name(child) == "x-metadata") {
                for (const xmlNode* inner : xml_element_children(child)) elements.push_back(inner);
            } else {
                elements.push_back(child);
            }
        }
        for (const xmlNode* element : elements) {
            EpubMetadataValue value;
            value.namespace_uri = std::string(namespace_uri(element));
            for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
                if (attr->name == nullptr) continue;
                // libxml2 keeps the local name here, so opf:role is stored under "role".
                value.attributes[reinterpret_cast<const char*>(attr->name)] =
                    xml_attribute_any(element, reinterpret_cast<const char*>(attr->name)).value_or("");
            }
            // A meta element is named by its attribute, not its tag. With property, the EPUB 3
            // form, the value is the element's text; with name, the EPUB 2 form, it is the content
            // attribute. One that has neither is dropped.
            if (local_name(element) == "meta" && !in_namespace(element, kDc)) {
                if (const auto property = xml_attribute(element, Namespace{}, "property")) {
                    value.name = *property;
                    value.value = strip(xml_text(element));
                } else if (const auto name = xml_attribute(element, Namespace{}, "name")) {
                    value.name = *name;
                    value.value = strip(attribute_or_empty(element, "content"));
                    // Only remembered here, because the manifest it refers to has not been read
                    // yet. With several such entries the last one counts.
                    if (*name == "cover") cover_id = value.value;
                } else {
                    continue;
                }
            } else {
                value.name = std::string(local_name(element));
                value.value = strip(xml_text(element));
            }
            metadata_.push_back(std::move(value));
        }
    }

    if (const xmlNode* manifest = package_part(root, "manifest")) {
        for (const xmlNode* node : xml_element_children(manifest)) {
            if (local_name(node) != "item") continue;
            EpubItem item;
            item.id = attribute_or_empty(node, "id");
            item.href = attribute_or_empty(node, "href");
            item.media_type = attribute_or_empty(node, "media-type");
            item.properties = split_tokens(attribute_or_empty(node, "properties"));
            if (item.href.empty()) continue;
            const auto file_name = resolve_epub_href(package_path_, item.href);
            // resolve_epub_href keeps fragments, but file_name has to name a whole archive member,
            // both for read and for the comparisons in find_item.
            if (!file_name || file_name->find('#') != std::string::npos) {
                logger()->warn("Skipping the manifest item {} with the unusable href {}", item.id, item.href);
                continue;
            }
            item.file_name = *file_name;
            item.is_cover = item.has_property("cover-image");
            items_.push_back(std::move(item));
        }
    }
    if (!cover_id.empty()) {
        // EPUB 2 names the cover by item id; some writers put its href there instead.
        const auto file_name = resolve_epub_href(package_path_, cover_id);
        // The id is tried first. The fallback compares resolved names, so the cover value has to
        // be resolved against package_path_ just as the items were.
        auto named = std::find_if(items_.begin(), items_.end(), [&](const EpubItem& item) { return item.id == cover_id; });
        if (named == items_.end() && file_name) {
            named = std::find_if(items_.begin(), items_.end(),
                                 [&](const EpubItem& item) { return item.file_name == *file_name; });
        }
        // The image test keeps a reference to an XHTML cover page from being marked as the cover
        // image.
        if (named != items_.end() && named->is_image()) named->is_cover = true;
    }

    if (const xmlNode* spine = package_part(root, "spine")) {
        // Only the id is stored; parse_toc looks it up in the manifest when it needs the NCX.
        ncx_id_ = attribute_or_empty(spine, "toc");
        for (const xmlNode* node : xml_element_children(spine)) {
            if (local_name(node) != "itemref") continue;
            EpubSpineEntry entry;
            entry.idref = attribute_or_empty(node, "idref");
            // A missing linear attribute counts as linear; only the exact value "no" takes an
            // entry out of the main reading order.
            entry.linear = attribute_or_empty(node, "linear") != "no";
            if (!entry.idref.empty()) spine_.push_back(std::move(entry));
        }
    }
}

// Throws DocumentRestrictedError as soon as one encrypted entry belongs to the text. Encrypted
// fonts, images and other extras do not stop the book from opening.
void EpubBook::check_encryption() {
    const auto bytes = read_member("META-INF/encryption.xml");
    if (!bytes) return;
    XmlTree tree;
    try {
        tree = parse_package_xml(*bytes, "META-INF/encryption.xml");
    } catch (const DocumentError& e) {
        logger()->warn("Ignoring an unreadable META-INF/encryption.xml: {}", e.what());
        return;
    }
    // Spine files count as text whatever media type the manifest gives them, so an SVG page in the
    // reading order is covered too.
    std::vector<std::string> spine_files;
    for (const auto& entry : spine_) {
        if (const EpubItem* item = find_item_by_id(entry.idref)) spine_files.push_back(item->file_name);
    }
    for (const xmlNode* data : xml_children(xml_root(tree), kXmlEnc, "EncryptedData")) {
        const xmlNode* method = first_xml_child(data, kXmlEnc, "EncryptionMethod");
        const std::string algorithm = attribute_or_empty(method, "Algorithm");
        // An entry without an algorithm matches neither font method and goes on to the text test.
        if (std::find(std::begin(kFontObfuscation), std::end(kFontObfuscation), algorithm) !=
            std::end(kFontObfuscation)) {
            continue;
        }
        const xmlNode* cipher = first_xml_child(first_xml_child(data, kXmlEnc, "CipherData"), kXmlEnc,
                                                "CipherReference");
        // References are relative to the root of the container.
        const auto file_name = resolve_part_name("", attribute_or_empty(cipher, "URI"));
        if (!file_name) continue;
        const EpubItem* item = find_item(*file_name);
        const bool is_text = (item != nullptr && item->is_document()) ||
                             std::find(spine_files.begin(), spine_files.end(), *file_name) != spine_files.end();
        if (is_text) {
            logger()->info("{} is encrypted with {}", *file_name, algorithm.empty() ? "an unnamed method" : algorithm);
            throw DocumentRestrictedError("Document is encrypted with DRM");
        }
    }
}

// Tries the EPUB 3 navigation document first and turns to the NCX when that is absent, unreadable
// or yields no entries. A book with neither simply keeps an empty toc_.
void EpubBook::parse_toc() {
    const EpubItem* nav = nullptr;
    for (const auto& item : items_) {
        if (item.is_navigation() && item.is_document()) {
            nav = &item;
            break;
        }
    }
    if (nav != nullptr) {
        try {
            const st::HtmlTree tree = st::parse_html_tree(decode_html_bytes(read(*nav)));
            const xmlNode* root = reinterpret_cast<const xmlNode*>(xmlDocGetRootElement(tree.get()));
            const xmlNode* chosen = nullptr;
            for (const xmlNode* node = root; node != nullptr; node = st::next_in_tree(node, root)) {
                if (!st::is_element(node, "nav")) continue;
                // The first nav element serves as a fallback; one whose epub:type includes the
                // token "toc" replaces it and ends the search. Splitting into tokens makes "toc x"
                // match but not "toc-brief".
                if (chosen == nullptr) chosen = node;
                const auto type = st::attribute(node, "epub:type");
                if (type && std::ranges::count(split_tokens(*type), "toc") > 0) {
                    chosen = node;
                    break;
                }
            }
            const xmlNode* list = nullptr;
            for (const xmlNode* node = chosen; node != nullptr; node = st::next_in_tree(node, chosen)) {
                if (st::is_element(node, "ol") || st::is_element(node, "ul")) {
                    list = node;
                    break;
                }
            }
            if (list != nullptr) {
                const std::string& base = nav->file_name;
                // Assigned only once collection has succeeded, so an exception leaves toc_ empty
                // and the NCX is tried next.
                toc_ = collect_toc(list, [&](const xmlNode* ol) {
                    std::vector<std::pair<EpubTocEntry, const xmlNode*>> entries;
                    for (const xmlNode* li = ol->children; li != nullptr; li = li->next) {
                        if (!st::is_element(li, "li")) continue;
                        EpubTocEntry entry;
                        const xmlNode* sublist = nullptr;
                        for (const xmlNode* child = li->children; child != nullptr; child = child->next) {
                            if (st::is_element(child, "ol") || st::is_element(child, "ul")) {
                                // Only the first list in an item is taken as its sublist.
                                if (sublist == nullptr) sublist = child;
                            } else if (child->type == XML_ELEMENT_NODE && entry.title.empty()) {
                                entry.title = st::collapsed_text(child);
                                if (st::is_element(child, "a")) {
                                    const std::string href = st::attribute(child, "href").value_or("");
                                    // A reference that does not resolve into the book, such as a
                                    // web address, is kept as written.
                                    if (!href.empty()) entry.href = resolve_epub_href(base, href).value_or(href);
                                }
                            }
                        }
                        entries.emplace_back(std::move(entry), sublist);
                    }
                    return entries;
                });
            }
        } catch (const std::exception& e) {
            log_exception(*logger(), fmt::format("Cannot read the navigation document {}", nav->file_name), e);
        }
        if (!toc_.empty()) return;
    }

    // The spine's toc attribute takes precedence; without a matching item the first one with the
    // NCX media type is used.
    const EpubItem* ncx = ncx_id_.empty() ? nullptr : find_item_by_id(ncx_id_);
    if (ncx == nullptr) {
        for (const auto& item : items_) {
            if (utils::ascii_lower(item.media_type) == "application/x-dtbncx+xml") {
                ncx = &item;
                break;
            }
        }
    }
    if (ncx == nullptr) return;
    try {
        const XmlTree tree = parse_package_xml(read(*ncx), ncx->file_name);
        const xmlNode* nav_map = find_xml_descendant(xml_root(tree), kNcx, "navMap");
        if (nav_map == nullptr) nav_map = find_xml_descendant(xml_root(tree), Namespace{}, "navMap");
        if (nav_map == nullptr) return;
        const std::string& base = ncx->file_name;
        // navMap and navPoint both hold their navPoint children directly, so one function can list
        // either. A point that has nested points is returned as its own sublist, and a leaf gets
        // null.
        toc_ = collect_toc(nav_map, [&](const xmlNode* parent) {
            std::vector<std::pair<EpubTocEntry, const xmlNode*>> entries;
            for (const xmlNode* point : xml_element_children(parent)) {
                if (local_name(point) != "navPoint") continue;
                EpubTocEntry entry;
                // Children are looked up in the point's own namespace, so this works for an NCX
                // with or without the usual one.
                if (const xmlNode* label = first_xml_child(point, namespace_uri(point), "navLabel")) {
                    entry.title = st::collapse_html_space(xml_text(first_xml_child(label, namespace_uri(point), "text")));
                }
                const std::string src = attribute_or_empty(first_xml_child(point, namespace_uri(point), "content"), "src");
                if (!src.empty()) entry.href = resolve_epub_href(base, src).value_or(src);
                const bool nested = std::ranges::any_of(xml_element_children(point), [](const xmlNode* child) {
                    return local_name(child) == "navPoint";
                });
                entries.emplace_back(std::move(entry), nested ? point : nullptr);
            }
            return entries;
        });
    } catch (const std::exception& e) {
        log_exception(*logger(), fmt::format("Cannot read the NCX {}", ncx->file_name), e);
    }
}

// The first Dublin Core title in document order. The namespace test leaves out a meta entry that
// happens to be named "title".
std::string EpubBook::title() const {
    for (const auto& value : metadata_) {
        if (value.namespace_uri == DC_NAMESPACE && value.name == "title") return value.value;
    }
    return "";
}

// With duplicate ids the first manifest item wins. The pointer refers into items_ and is null when
// nothing matches.
const EpubItem* EpubBook::find_item_by_id(std::string_view id) const {
    for (const auto& item : items_) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

const EpubItem* EpubBook::find_item(std::string_view file_name) const {
    for (const auto& item : items_) {
        if (item.file_name == file_name) return &item;
    }
    return nullptr;
}

// Both the cover-image property and the EPUB 2 meta entry can mark an item; if they mark different
// ones, the earlier in the manifest is returned.
const EpubItem* EpubBook::cover_item() const {
    for (const auto& item : items_) {
        if (item.is_cover) return &item;
    }
    return nullptr;
}

// For items that must be present, whereas read_member reports an absent member as nullopt, which
// load and check_encryption rely on. Both lock the same non-recursive mutex, so neither may be
// called while it is held.
std::string EpubBook::read(const EpubItem& item) const {
    std::lock_guard lock(archive_->mutex);
    return archive_->zip.read_required(item.file_name);
}

std::optional<std::string> EpubBook::read_member(std::string_view name) const {
    std::lock_guard lock(archive_->mutex);
    return archive_->zip.read(name);
}

}  // namespace lexivore::document::formats
