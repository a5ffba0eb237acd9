// The parts of an Office Open XML package that every OOXML format reads: relationships
// (which part a reference leads to) and the core properties (title, author, dates, language).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lexivore/document/formats/office_xml.h"
#include "lexivore/document/zip_archive.h"

namespace lexivore::document::formats {

namespace ooxml_ns {
inline constexpr std::string_view kRelationshipsPackage = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kRelationshipsTransitional =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelationshipsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
inline constexpr Namespace R = {kRelationshipsTransitional, kRelationshipsStrict};
}  // namespace ooxml_ns

struct Relationship {
    std::string id;
    std::string type;    // the relationship type URI
    std::string target;  // as written
    bool external = false;
    // The package part it leads to (internal targets only), resolved against its source.
    std::optional<std::string> part;
};

class Relationships {
public:
    // The relationships of a part ("word/document.xml" -> "word/_rels/document.xml.rels"; "" for
    // the package's own). A missing or unparsable relationships part gives none.
    static Relationships of_part(ZipArchive& archive, std::string_view part);

    const Relationship* by_id(std::string_view id) const;
    // The first relationship whose type URI ends with "/" + suffix ("officeDocument", "slide").
    const Relationship* first_of_type(std::string_view suffix) const;
    std::vector<const Relationship*> all_of_type(std::string_view suffix) const;
    bool empty() const { return items_.empty(); }

private:
    std::vector<Relationship> items_;
    std::unordered_map<std::string, std::size_t> index_;  // id -> first relationship with it
};

struct CoreProperties {
    std::string title;
    std::string author;    // dc:creator
    std::string created;   // W3CDTF text, as written
    std::string language;  // dc:language
};

// From the package's core-properties relationship, else "docProps/core.xml"; empty values when
// the package has none.
CoreProperties read_core_properties(ZipArchive& archive);

// The main part a package relationship of that type names (or `fallback` when it names none).
std::string main_part_name(ZipArchive& archive, std::string_view type_suffix, std::string_view fallback);

}  // namespace lexivore::document::formats
