// The EPUB container: META-INF/container.xml, the package document (metadata, manifest, spine),
// the table of contents (the EPUB 3 navigation document, else the NCX navMap), the cover item
// and the DRM check. Members are read on demand, so a book whose HTML is cached opens without
// inflating its chapters.
//
// Every file name here is a ZIP member path ("OEBPS/text/ch1.xhtml"): hrefs of the package, the
// NCX and the navigation document are percent-decoded and resolved against the file that holds
// them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/document/errors.h"
#include "lexivore/document/zip_archive.h"

namespace lexivore::document::formats {

inline constexpr std::string_view OPF_NAMESPACE = "http://www.idpf.org/2007/opf";
inline constexpr std::string_view DC_NAMESPACE = "http://purl.org/dc/elements/1.1/";

// Caps on what reading one book may inflate.
ZipLimits epub_zip_limits();

// One metadata element, in the order the package lists them. Dublin Core elements keep their
// local name ("creator") and text; OPF meta elements are named by their "property" (EPUB 3,
// text as value) or "name" (EPUB 2, "content" as value).
struct EpubMetadataValue {
    std::string namespace_uri;
    std::string name;
    std::string value;
    std::map<std::string, std::string> attributes;
};

struct EpubItem {
    std::string id;
    std::string href;       // as written in the manifest
    std::string file_name;  // the ZIP member it names
    std::string media_type;
    std::vector<std::string> properties;
    bool is_cover = false;  // the cover image ("cover-image", or the EPUB 2 cover meta)

    bool has_property(std::string_view property) const;
    // XHTML or HTML content.
    bool is_document() const;
    bool is_image() const;
    // The EPUB 3 navigation document.
    bool is_navigation() const { return has_property("nav"); }
};

struct EpubSpineEntry {
    std::string idref;
    bool linear = true;
};

// An entry of the book's table of contents. `href` is "file_name" or "file_name#fragment"
// (fragment as written), empty for a heading that links nowhere; an href that leaves the book
// is kept as written.
struct EpubTocEntry {
    std::string title;
    std::string href;
    std::vector<EpubTocEntry> children;
};

class EpubBook {
public:
    // DocumentIOError for a file that is no EPUB (no container, no package document),
    // ZipArchiveError for a damaged or oversized ZIP, DocumentRestrictedError
    // "Document is encrypted with DRM" for a book whose text is encrypted.
    static EpubBook open(const std::filesystem::path& path, ZipLimits limits = epub_zip_limits());
    // The same over bytes in memory.
    static EpubBook open_buffer(std::string bytes, ZipLimits limits = epub_zip_limits());

    EpubBook(EpubBook&&) noexcept;
    EpubBook& operator=(EpubBook&&) noexcept;
    ~EpubBook();

    // The package document's member path and its "version" attribute.
    const std::string& package_path() const { return package_path_; }
    const std::string& version() const { return version_; }

    const std::vector<EpubMetadataValue>& metadata() const { return metadata_; }
    // The first dc:title, "" without one.
    std::string title() const;

    // In manifest order.
    const std::vector<EpubItem>& items() const { return items_; }
    const std::vector<EpubSpineEntry>& spine() const { return spine_; }
    const std::vector<EpubTocEntry>& toc() const { return toc_; }

    const EpubItem* find_item_by_id(std::string_view id) const;
    const EpubItem* find_item(std::string_view file_name) const;
    // The item marked as the cover image, if any.
    const EpubItem* cover_item() const;

    // The member's bytes; ZipArchiveError when it is missing, damaged or over the caps. Safe
    // from any thread.
    std::string read(const EpubItem& item) const;
    std::optional<std::string> read_member(std::string_view name) const;

private:
    EpubBook() = default;
    static EpubBook load(ZipArchive archive);
    void parse_package(std::string_view bytes);
    void check_encryption();
    void parse_toc();

    struct Archive;
    std::unique_ptr<Archive> archive_;
    std::string package_path_;
    std::string version_;
    std::vector<EpubMetadataValue> metadata_;
    std::vector<EpubItem> items_;
    std::vector<EpubSpineEntry> spine_;
    std::string ncx_id_;
    std::vector<EpubTocEntry> toc_;
};

// The member an href in `base_member` leads to, with its fragment: "ch2.xhtml#s" in
// "OEBPS/text/ch1.xhtml" is "OEBPS/text/ch2.xhtml#s", "#s" is "OEBPS/text/ch1.xhtml#s". The path
// is percent-decoded, the fragment kept as written. Nothing for an address with a scheme, a
// network path, or a path that climbs out of the container.
std::optional<std::string> resolve_epub_href(std::string_view base_member, std::string_view href);

}  // namespace lexivore::document::formats
