/*
 * Finds parts inside an Office package by following its relationship files instead of relying on
 * fixed names. Relationships::of_part loads the links of one part, or of the package when the name
 * is empty, and main_part_name uses the latter to locate a part by type. read_core_properties
 * builds on that to fetch title, author, language and creation date. Missing or malformed XML in
 * these files is tolerated and leads to empty results or a fallback name.
 */
#include "lexivore/document/formats/ooxml_package.h"

#include "lexivore/document/errors.h"

namespace lexivore::document::formats {

namespace {

constexpr Namespace kRelNs = {ooxml_ns::kRelationshipsPackage};
constexpr Namespace kDc = {"http://purl.org/dc/elements/1.1/"};
constexpr Namespace kDcTerms = {"http://purl.org/dc/terms/"};

std::string rels_name_of(std::string_view part) {
    // An empty part name stands for the package itself. Otherwise "word/document.xml" gives
    // "word/_rels/document.xml.rels".
    if (part.empty()) return "_rels/.rels";
    const auto slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

bool ends_with_type(std::string_view type, std::string_view suffix) {
    // The suffix must be a whole last path segment, so "document" does not match a type ending in
    // "/officeDocument". Requiring a strictly longer type keeps the index of the slash in range.
    return type.size() > suffix.size() && type.substr(type.size() - suffix.size()) == suffix &&
           type[type.size() - suffix.size() - 1] == '/';
}

}  // namespace

Relationships Relationships::of_part(ZipArchive& archive, std::string_view part) {
    Relationships out;
    const auto bytes = archive.read(rels_name_of(part));
    if (!bytes) return out;
    XmlTree tree;
    try {
        tree = parse_xml(*bytes, "relationships");
    } catch (const DocumentError&) {
        return out;
    }
    for (xmlNode* node : xml_children(xml_root(tree), kRelNs, "Relationship")) {
        Relationship rel;
        rel.id = xml_attribute(node, {}, "Id").value_or("");
        rel.type = xml_attribute(node, {}, "Type").value_or("");
        rel.target = xml_attribute(node, {}, "Target").value_or("");
        rel.external = xml_attribute(node, {}, "TargetMode").value_or("") == "External";
        // An entry without an id is dropped, so it cannot be found by type either.
        if (rel.id.empty()) continue;
        // Targets are resolved against the part that owns the links. External ones name nothing in
        // the archive, so their part stays unset.
        if (!rel.external) rel.part = resolve_part_name(part, rel.target);
        // Stores the position the entry is about to take, so this must come before the push. With
        // a duplicate id the first entry wins in by_id, though both remain visible to the lookups
        // by type.
        out.index_.try_emplace(rel.id, out.items_.size());
        out.items_.push_back(std::move(rel));
    }
    return out;
}

const Relationship* Relationships::by_id(std::string_view id) const {
    const auto found = index_.find(std::string(id));
    // The pointer leads into items_, so it is valid only as long as this object lives unchanged.
    return found == index_.end() ? nullptr : &items_[found->second];
}

const Relationship* Relationships::first_of_type(std::string_view suffix) const {
    for (const auto& rel : items_) {
        if (ends_with_type(rel.type, suffix)) return &rel;
    }
    return nullptr;
}

std::vector<const Relationship*> Relationships::all_of_type(std::string_view suffix) const {
    std::vector<const Relationship*> out;
    for (const auto& rel : items_) {
        if (ends_with_type(rel.type, suffix)) out.push_back(&rel);
    }
    return out;
}

std::string main_part_name(ZipArchive& archive, std::string_view type_suffix, std::string_view fallback) {
    const auto rels = Relationships::of_part(archive, "");
    // A link is trusted only if it is internal and its target exists in the archive. The fallback
    // name is returned unchecked, so callers must cope with a missing part.
    if (const auto* rel = rels.first_of_type(type_suffix); rel != nullptr && rel->part && archive.contains(*rel->part)) {
        return *rel->part;
    }
    return std::string(fallback);
}

CoreProperties read_core_properties(ZipArchive& archive) {
    CoreProperties props;
    const std::string part = main_part_name(archive, "core-properties", "docProps/core.xml");
    const auto bytes = archive.read(part);
    if (!bytes) return props;
    XmlTree tree;
    try {
        tree = parse_xml(*bytes, "core properties");
    } catch (const DocumentError&) {
        return props;
    }
    const xmlNode* root = xml_root(tree);
    // Elements are looked up as direct children of the root; one that is absent leaves its field
    // at the default.
    if (const auto* n = first_xml_child(root, kDc, "title")) props.title = xml_text(n);
    if (const auto* n = first_xml_child(root, kDc, "creator")) props.author = xml_text(n);
    if (const auto* n = first_xml_child(root, kDc, "language")) props.language = xml_text(n);
    if (const auto* n = first_xml_child(root, kDcTerms, "created")) props.created = xml_text(n);
    return props;
}

}  // namespace lexivore::document::formats
