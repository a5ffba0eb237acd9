// The address of everything the program can open: format, path, opener arguments (part of the
// string form, so stored and put on command lines) and view arguments (in memory only).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lexivore::document {

inline constexpr std::string_view LEXIVORE_URI_SCHEME = "lxv";

// Opener argument values are text or integers; parsing gives every value back as text.
using OpenerValue = std::variant<std::string, long long>;
std::string opener_value_text(const OpenerValue& value);

// A map that keeps insertion order: the order is part of the string form.
class OpenerArgs {
public:
    using Entry = std::pair<std::string, OpenerValue>;

    OpenerArgs() = default;
    OpenerArgs(std::initializer_list<Entry> entries);

    const OpenerValue* get(std::string_view key) const;
    // The value as text (integers in decimal), absent when the key is absent.
    std::optional<std::string> get_text(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    // A present key keeps its place and takes the new value; a new key goes last.
    void set(std::string key, OpenerValue value);
    bool erase(std::string_view key);
    // Every entry of other set in turn (its keys win).
    void update(const OpenerArgs& other);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    friend bool operator==(const OpenerArgs&, const OpenerArgs&) = default;

private:
    std::vector<Entry> entries_;
};

// View arguments: never part of the string form. Absent fields count as their defaults.
struct ViewArgs {
    std::optional<std::string> decryption_key;
    std::optional<std::string> n_attempts;
    std::optional<std::string> member;
    std::optional<bool> add_to_recents;      // default true
    std::optional<bool> from_list;           // default false
    std::optional<bool> is_virtual;          // default false
    std::optional<bool> save_last_position;  // default true
    std::optional<bool> allow_pinning;       // default true
    // What a document's cached content is filed under when its URI is not lasting (a member
    // extracted from an archive: the archive's URI and the member's name).
    std::optional<std::string> cache_key;

    bool should_add_to_recents() const { return add_to_recents.value_or(true); }
    bool is_from_list() const { return from_list.value_or(false); }
    bool is_virtual_document() const { return is_virtual.value_or(false); }
    bool should_save_last_position() const { return save_last_position.value_or(true); }
    bool pinning_allowed() const { return allow_pinning.value_or(true); }

    // Fields set in other replace ours.
    void update(const ViewArgs& other);
    bool empty() const;
    friend bool operator==(const ViewArgs&, const ViewArgs&) = default;
};

class DocumentUri {
public:
    std::string format;
    std::string path;
    OpenerArgs openner_args;
    ViewArgs view_args;

    DocumentUri() = default;
    DocumentUri(std::string format_, std::string path_, OpenerArgs openner_args_ = {}, ViewArgs view_args_ = {});

    // ValueError "Invalid uri string {uri_string}" for anything that is not our string form.
    static DocumentUri from_uri_string(std::string_view uri_string);
    // UnsupportedDocumentFormatError when no registered format claims the file name.
    static DocumentUri from_filename(std::string_view filename);
    static bool is_lexivore_uri(std::string_view text);
    // URL-safe Base64 of the string form, padded with "=".
    std::string base64_encode() const;
    static DocumentUri from_base64_encoded_string(std::string_view encoded);

    // The format key of the first registered format claiming the file name.
    static std::optional<std::string> get_format_by_filename(std::string_view filename);

    std::string to_uri_string() const;
    // The key of this document's cached content: view_args.cache_key, else the string form.
    std::string cache_key() const;
    std::string to_bare_uri_string() const;

    // A new URI: format and path replaced when given and not empty, argument maps updated
    // with the given ones. This URI is left unchanged.
    DocumentUri create_copy(std::string_view format_ = {}, std::string_view path_ = {},
                            const OpenerArgs& openner_args_ = {}, const ViewArgs& view_args_ = {}) const;

    std::optional<DocumentUri> fallback_uri() const;
    void set_fallback_uri(const DocumentUri& uri);
    void set_fallback_uri(std::string uri_string);
    // Only text is accepted: anything else raises ValueError "Invalid document URI: {value}".
    void set_fallback_uri(const OpenerValue& value);

    bool is_equal_without_openner_args(const DocumentUri& other) const;
    friend bool operator==(const DocumentUri& a, const DocumentUri& b) {
        return a.to_uri_string() == b.to_uri_string();
    }
};

std::ostream& operator<<(std::ostream& out, const DocumentUri& uri);

// Percent-encoding as used by the string form (exposed for tests and other URL builders).
std::string quote_uri_path(std::string_view text);
std::string quote_plus_query(std::string_view text);

}  // namespace lexivore::document

template <>
struct std::hash<lexivore::document::DocumentUri> {
    std::size_t operator()(const lexivore::document::DocumentUri& uri) const {
        return std::hash<std::string>{}(uri.to_uri_string());
    }
};
