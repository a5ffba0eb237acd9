/*
 * Decodes a compiled gettext catalog into a map from each msgid to its translated forms and
 * answers look-ups from it. load reads the file and from_bytes decodes it through Reader, which
 * checks offsets before it reads; the header entry then settles the charset and the plural rule.
 * The map owns copies of the strings, so the input bytes may go once from_bytes returns. Look-ups
 * return pointers into the map, which last no longer than the catalog, or null when there is no
 * usable text.
 */
#include "lexivore/i18n/catalog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lexivore/utils/text.h"

namespace lexivore::i18n {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
// The same number with its bytes reversed, as it reads when the file was written in the other byte
// order.
constexpr std::uint32_t kMagicSwapped = 0xde120495;

std::uint32_t swap32(std::uint32_t v) {
    // The masks drop what the shifts bring into the two middle bytes: 0x950412de becomes
    // 0xde120495.
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Holds a view, not a copy, so the bytes must outlive the reader and the strings it hands out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {
        // Read without swapping, because this value is what tells whether words need it.
        const std::uint32_t magic = raw(0);
        if (magic == kMagicSwapped) {
            swapped_ = true;
        } else if (magic != kMagic) {
            throw CatalogError("not a message catalog");
        }
        // The major revision is the upper half of the word: 0x00010002 passes as 1, 0x00020000 is
        // refused.
        if ((word(4) >> 16) > 1) throw CatalogError("unknown catalog revision");
    }

    std::uint32_t word(std::size_t offset) const {
        const std::uint32_t v = raw(offset);
        return swapped_ ? swap32(v) : v;
    }

    // Entry i of the table at `table`: a length and an offset, the text NUL-terminated.
    std::string_view string_at(std::uint32_t table, std::uint32_t i) const {
        // Summed in 64 bits: a table at 0xFFFFFFF8 with i = 1 gives 0x100000000 and fails the
        // range check, where 32 bits would wrap to 0 and pass.
        const std::uint64_t entry = std::uint64_t{table} + std::uint64_t{i} * 8;
        if (entry + 8 > bytes_.size()) throw CatalogError("string table out of range");
        const std::uint64_t length = word(entry);
        const std::uint64_t offset = word(entry + 4);
        // The extra byte is the closing NUL, which must be there but is not counted in length. The
        // range test comes first so that the index is valid.
        if (offset + length + 1 > bytes_.size() || bytes_[offset + length] != '\0') {
            throw CatalogError("string out of range");
        }
        return bytes_.substr(offset, length);
    }

private:
    std::uint32_t raw(std::size_t offset) const {
        if (offset + 4 > bytes_.size()) throw CatalogError("truncated catalog");
        std::uint32_t v;
        // Copied rather than cast, since the offset may not be aligned for a 32-bit read.
        std::memcpy(&v, bytes_.data() + offset, 4);
        return v;
    }

    std::string_view bytes_;
    bool swapped_ = false;
};

// Always gives at least one part, which find relies on when it calls front(): "a\0b" gives two
// parts, an empty string gives one empty part.
std::vector<std::string> split_nul(std::string_view s) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t z = s.find('\0');
        parts.emplace_back(s.substr(0, z));
        if (z == std::string_view::npos) break;
        s.remove_prefix(z + 1);
    }
    return parts;
}

// The value of "Name: value" in the catalog's header, none when absent.
std::optional<std::string_view> header_field(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t nl = header.find('\n');
        const std::string_view line = header.substr(0, nl);
        header.remove_prefix(nl == std::string_view::npos ? header.size() : nl + 1);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ':') {
            // The value keeps the space after the colon, so "Plural-Forms: x" gives " x".
            return line.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

MessageCatalog MessageCatalog::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CatalogError("cannot open " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw CatalogError("cannot read " + file.string());
    try {
        return from_bytes(bytes.str());
    } catch (const CatalogError& e) {
        throw CatalogError(file.string() + ": " + e.what());
    }
}

MessageCatalog MessageCatalog::from_bytes(std::string_view bytes) {
    const Reader r(bytes);
    const std::uint32_t count = r.word(8);
    const std::uint32_t originals = r.word(12);
    const std::uint32_t translations = r.word(16);

    MessageCatalog catalog;
    std::optional<std::string> header;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view original = r.string_at(originals, i);
        const std::string_view translated = r.string_at(translations, i);
        // The entry with the empty msgid is the header; it stays out of the messages and so out of
        // size().
        if (original.empty()) {
            header = std::string(translated);
            continue;
        }
        // A broken translation falls back to the English text, not to mojibake.
        if (!utils::is_valid_utf8(translated)) continue;
        // A plural entry holds "singular\0plural" and is keyed by the singular alone. If a key
        // comes twice, emplace keeps the first.
        const std::string_view singular = original.substr(0, original.find('\0'));
        catalog.messages_.emplace(std::string(singular), split_nul(translated));
    }

    if (header) {
        if (auto type = header_field(*header, "Content-Type")) {
            const std::string t = utils::ascii_lower(*type);
            const std::size_t at = t.find("charset=");
            if (at != std::string::npos) {
                std::string charset = t.substr(at + 8);
                charset.erase(std::find_if(charset.begin(), charset.end(),
                                           [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); }),
                              charset.end());
                if (charset != "utf-8" && charset != "utf8" && charset != "us-ascii" &&
                    charset != "ascii" && charset != "charset") {
                    throw CatalogError("the catalog is not UTF-8 (" + charset + ")");
                }
            }
        }
        if (auto rule = header_field(*header, "Plural-Forms")) {
            catalog.plural_ = PluralForms::parse(*rule);
            if (!catalog.plural_) {
                catalog.plural_error_ = fmt::format("bad Plural-Forms header:{}", *rule);
            }
            // A refused rule leaves plural_ empty, so find_plural answers null while find still
            // works.
            return catalog;
        }
    }
    catalog.plural_ = PluralForms::germanic();
    return catalog;
}

const std::string* MessageCatalog::find(std::string_view msgid) const {
    const auto it = messages_.find(msgid);
    if (it == messages_.end() || it->second.front().empty()) return nullptr;
    return &it->second.front();
}

const std::string* MessageCatalog::find_plural(std::string_view singular, unsigned long n) const {
    if (!plural_) return nullptr;
    const auto it = messages_.find(singular);
    if (it == messages_.end()) return nullptr;
    const auto form = plural_->index(n);
    // The rule may ask for more forms than an entry has: index 2 of two forms gives null.
    if (!form || *form >= it->second.size() || it->second[*form].empty()) return nullptr;
    return &it->second[*form];
}

}  // namespace lexivore::i18n
