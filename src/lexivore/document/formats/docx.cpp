/*
 * Reads a DOCX package into memory, decrypts it if needed and turns it into an HTML page for the
 * base class to read. read() fills buffer_, encrypted_ and stamp_ before it calls
 * BaseHtmlDocument::read(); get_html() depends on all three and uses the buffer up. The page comes
 * from the cache when the stamp still matches, otherwise from the converter followed by
 * make_proper_html().
 */
#include "lexivore/document/formats/docx.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lexivore/document/formats/docx_to_html.h"
#include "lexivore/document/formats/office_xml.h"
#include "lexivore/document/formats/ooxml_decrypt.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

// strip() works on code points, hence the way through UTF-32 and back.
std::string stripped(std::string_view text) {
    return utils::utf32_to_utf8(structured_text::strip(utils::utf8_to_utf32(text)));
}


}  // namespace

const FormatInfo& WordDocument::class_info() {
    static const FormatInfo info = make_format_info<WordDocument>(
        "docx", wxTRANSLATE("Word Document"), {"*.docx"}, HTML_CAPABILITIES);
    return info;
}

bool WordDocument::is_encrypted(std::string_view bytes) { return is_encrypted_ooxml(bytes); }

void WordDocument::try_decrypt(std::string& buffer, std::string_view password) {
    auto decrypted = decrypt_ooxml(buffer, password);
    // The buffer is replaced only after success. shared_from_this() needs the document to be owned
    // by a shared_ptr.
    if (!decrypted) throw DocumentEncryptedError(shared_from_this());
    buffer = std::move(*decrypted);
}

void WordDocument::read() {
    const auto path = get_file_system_path();
    // Taken before the file is read: a file that changes meanwhile is not stored as current.
    stamp_ = file_modification_stamp(path);
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw DocumentIOError("Cannot read " + path.string());
        buffer_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw DocumentIOError("Cannot read " + path.string());
    }
    // Set anew on each read, since the file may have gained or lost its password since the last
    // one.
    encrypted_ = is_encrypted(buffer_);
    if (encrypted_) {
        const auto& password = uri().view_args.decryption_key;
        if (!password) throw DocumentEncryptedError(shared_from_this());
        try_decrypt(buffer_, *password);
    }
    try {
        BaseHtmlDocument::read();
    } catch (...) {
        // A failed read must not leave the package, perhaps already decrypted, in the buffer.
        buffer_.clear();
        throw;
    }
    // The package is needed only to make the HTML.
    buffer_.clear();
    // clear() alone keeps the capacity; this asks for the memory to be given back.
    buffer_.shrink_to_fit();
}

std::string WordDocument::get_html() {
    const auto path = get_file_system_path();
    const std::string key = uri().cache_key();
    std::optional<KeyValueCache> cache;
    // Three cases: an encrypted file bypasses the cache and clears its entry, a file with a stamp
    // uses the cache, and one without a stamp is converted with no caching at all.
    if (encrypted_) {
        // Decrypted content never reaches the disk, and what an earlier, open version of the
        // file left there goes.
        KeyValueCache::in_home_data(DOCX_CACHE_FOLDER).remove(key);
    } else if (stamp_) {
        cache.emplace(KeyValueCache::in_home_data(DOCX_CACHE_FOLDER));
        auto cached = cache->get(key, *stamp_);
        // An entry that is not valid UTF-8 counts as a miss; the file is converted again and the
        // entry overwritten.
        if (cached && utils::is_valid_utf8(*cached)) return std::move(*cached);
    }
    // Moves the package out, so another conversion needs another read() first.
    auto archive = ZipArchive::open_buffer(std::move(buffer_));
    const std::string converted = convert_docx_to_html(archive);
    std::string html = make_proper_html(converted, read_core_properties(archive), path.filename().string());
    if (cache) cache->set(key, html, *stamp_);
    return html;
}

std::string WordDocument::make_proper_html(std::string_view converted_html, const CoreProperties& properties,
                                           const std::string& filename) {
    const auto tree = structured_text::parse_html_tree(converted_html);
    xmlNode* root = reinterpret_cast<xmlNode*>(tree.get());
    std::vector<xmlNode*> removed;
    // Nodes are only collected here and freed after the walk, because the walk still needs their
    // links to find the next node.
    for (xmlNode* node = root; node != nullptr;) {
        if (structured_text::is_element(node, "img") || structured_text::is_element(node, "style")) {
            removed.push_back(node);
            // Passing true goes on behind the whole element, so nothing inside a removed element
            // is listed and then freed twice.
            node = structured_text::next_in_tree(node, root, true);
        } else {
            node = structured_text::next_in_tree(node, root);
        }
    }
    for (xmlNode* node : removed) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
    xmlNode* body = structured_text::find_first_element(root, "body");
    const std::string body_html = body != nullptr ? serialize_html_node(tree.get(), body) : "<body></body>";

    std::string title = stripped(properties.title);
    // The title "Word Document" says nothing about the content; with it, "report.docx" gets the
    // title "report".
    if (title.empty() || utils::iequals_ascii(title, "word document")) {
        title = stripped(std::filesystem::path(filename).stem().string());
    }
    std::string html;
    // Author and title are plain text and have to be escaped; body_html is markup already and goes
    // in as it is.
    for (const std::string& line :
         {std::string("<!DOCTYPE html>"), std::string("<html>"), std::string("<head>"), std::string("<meta charset=\"utf-8\">"),
          "<meta name=\"author\" content=\"" + utils::escape_html(properties.author) + "\">",
          "<title>" + utils::escape_html(title) + "</title>", std::string("</head>"), body_html, std::string("</html>")}) {
        if (!html.empty()) html += '\n';
        html += line;
    }
    return html;
}

}  // namespace lexivore::document::formats
