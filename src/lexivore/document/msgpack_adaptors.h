// MessagePack forms of the document values that cross into child processes.
//   DocumentUri:      [string form, {view argument: value, ...}] (only the arguments that are set)
//   DocumentTransfer: [DocumentUri, payload or nil]
//   TextRange:        [start, stop]
//   SearchRequest:    [term, is_regex, case_sensitive, whole_word, from_page|nil, to_page|nil,
//                      TextRange|nil]
//   SearchResult:     [excerpt, page, position, section]
#pragma once

#include <msgpack.hpp>

#include "lexivore/document/document_transfer.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/search.h"
#include "lexivore/structured_text/text_range.h"

namespace lexivore::document::wire {

// Checks the type and the exact length before handing out the element pointer, so converters can
// index from 0 to size - 1 without further tests. A longer array is refused as well as a shorter
// one, so adding an element to any of these forms means changing both sides together. The pointer
// leads into the unpacked object and is valid only as long as that object's memory.
inline const msgpack::object* array_of(const msgpack::object& o, std::uint32_t size) {
    if (o.type != msgpack::type::ARRAY || o.via.array.size != size) throw msgpack::type_error();
    return o.via.array.ptr;
}

// Nil becomes an empty optional; anything else has to convert to T, and a value of another type
// throws msgpack::type_error instead of reading as unset.
template <typename T>
std::optional<T> optional_of(const msgpack::object& o) {
    if (o.is_nil()) return std::nullopt;
    return o.as<T>();
}

// An empty optional still takes up one element, as nil. The arrays are read by position, so
// leaving it out would shift every element after it.
template <typename Stream, typename T>
void pack_optional(msgpack::packer<Stream>& out, const std::optional<T>& value) {
    if (value) out.pack(*value);
    else out.pack_nil();
}

// Visits every view argument as (key, optional field).
template <typename Args, typename Visitor>
void for_each_view_arg(Args& args, Visitor&& visit) {
    // These strings are the wire keys: pack writes them and convert compares against them, so both
    // directions follow this one list. Renaming a key makes a peer with the old name skip the
    // argument, and a view argument not listed here does not cross at all.
    visit("decryption_key", args.decryption_key);
    visit("n_attempts", args.n_attempts);
    visit("member", args.member);
    visit("add_to_recents", args.add_to_recents);
    visit("from_list", args.from_list);
    visit("is_virtual", args.is_virtual);
    visit("save_last_position", args.save_last_position);
    visit("allow_pinning", args.allow_pinning);
    visit("cache_key", args.cache_key);
}

}  // namespace lexivore::document::wire

namespace msgpack {
// Specializations have to sit in the library's own versioned adaptor namespace, or packer and
// as<T>() do not find them.
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
namespace adaptor {

// Order matters among these converters: a specialization has to be declared before code that uses
// it. TextRange therefore comes before SearchRequest, and ViewArgs before DocumentUri before
// DocumentTransfer.
template <>
struct pack<lexivore::structured_text::TextRange> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::structured_text::TextRange& r) const {
        out.pack_array(2);
        out.pack(static_cast<std::uint64_t>(r.start));
        out.pack(static_cast<std::uint64_t>(r.stop));
        return out;
    }
};

template <>
struct convert<lexivore::structured_text::TextRange> {
    const msgpack::object& operator()(const msgpack::object& o, lexivore::structured_text::TextRange& r) const {
        const auto* items = lexivore::document::wire::array_of(o, 2);
        // Both numbers are converted before r is assigned, so a negative or non-numeric element
        // throws and leaves r as it was.
        r = {items[0].as<std::size_t>(), items[1].as<std::size_t>()};
        return o;
    }
};

template <>
struct pack<lexivore::document::ViewArgs> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::document::ViewArgs& args) const {
        // A MessagePack map states its entry count before the entries, so the arguments are
        // visited twice, first to count and then to write. The test is for presence, not value:
        // with only n_attempts = 0 and is_virtual = false set, the count is 2.
        std::uint32_t count = 0;
        lexivore::document::wire::for_each_view_arg(args, [&](const char*, const auto& field) { count += field ? 1 : 0; });
        out.pack_map(count);
        lexivore::document::wire::for_each_view_arg(args, [&](const char* key, const auto& field) {
            // Has to skip exactly the fields the count left out; otherwise the header would
            // disagree with the entries and the reader would take following data for map content.
            if (!field) return;
            out.pack(std::string_view(key));
            out.pack(*field);
        });
        return out;
    }
};

template <>
struct convert<lexivore::document::ViewArgs> {
    const msgpack::object& operator()(const msgpack::object& o, lexivore::document::ViewArgs& args) const {
        if (o.type != msgpack::type::MAP) throw msgpack::type_error();
        // Clears earlier contents, so an argument absent from the map ends up unset rather than
        // keeping an old value.
        args = {};
        for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
            const auto& kv = o.via.map.ptr[i];
            // Keys must be strings: even an unknown key of another type throws instead of being
            // skipped.
            const std::string key = kv.key.as<std::string>();
            // Keys this build does not know are skipped, so either side may be newer.
            lexivore::document::wire::for_each_view_arg(args, [&](const char* name, auto& field) {
                // The optional's value_type decides what the value must convert to; decay_t
                // removes the reference first, since a reference type has no members to name. If a
                // key occurs twice, the later value wins.
                if (key == name) field = kv.val.as<typename std::decay_t<decltype(field)>::value_type>();
            });
        }
        return o;
    }
};

template <>
struct pack<lexivore::document::DocumentUri> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::document::DocumentUri& uri) const {
        out.pack_array(2);
        out.pack(uri.to_uri_string());
        // The view arguments travel as a map beside the string form, and the reader takes them
        // from there.
        out.pack(uri.view_args);
        return out;
    }
};

template <>
struct convert<lexivore::document::DocumentUri> {
    const msgpack::object& operator()(const msgpack::object& o, lexivore::document::DocumentUri& uri) const {
        const auto* items = lexivore::document::wire::array_of(o, 2);
        // This replaces the whole URI, so view_args has to be assigned afterwards or it would be
        // lost.
        uri = lexivore::document::DocumentUri::from_uri_string(items[0].as<std::string>());
        uri.view_args = items[1].as<lexivore::document::ViewArgs>();
        return o;
    }
};

template <>
struct pack<lexivore::document::DocumentTransfer> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::document::DocumentTransfer& t) const {
        out.pack_array(2);
        out.pack(t.uri);
        // Nil keeps a missing payload distinct from an empty one, which is packed as a string of
        // length 0.
        lexivore::document::wire::pack_optional(out, t.payload);
        return out;
    }
};

template <>
struct convert<lexivore::document::DocumentTransfer> {
    const msgpack::object& operator()(const msgpack::object& o, lexivore::document::DocumentTransfer& t) const {
        const auto* items = lexivore::document::wire::array_of(o, 2);
        t.uri = items[0].as<lexivore::document::DocumentUri>();
        t.payload = lexivore::document::wire::optional_of<std::string>(items[1]);
        return o;
    }
};

template <>
struct pack<lexivore::document::SearchRequest> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::document::SearchRequest& r) const {
        // Always seven elements, because unset options are packed as nil. The order here is the
        // order in which convert reads them back.
        out.pack_array(7);
        out.pack(r.term);
        out.pack(r.is_regex);
        out.pack(r.case_sensitive);
        out.pack(r.whole_word);
        lexivore::document::wire::pack_optional(out, r.from_page);
        lexivore::document::wire::pack_optional(out, r.to_page);
        lexivore::document::wire::pack_optional(out, r.text_range);
        return out;
    }
};

template <>
struct convert<lexivore::document::SearchRequest> {
    const msgpack::object& operator()(const msgpack::object& o, lexivore::document::SearchRequest& r) const {
        using namespace lexivore::document::wire;
        const auto* items = array_of(o, 7);
        // Fields are filled one by one, so a type error part-way leaves r partly overwritten.
        r.term = items[0].as<std::string>();
        r.is_regex = items[1].as<bool>();
        r.case_sensitive = items[2].as<bool>();
        r.whole_word = items[3].as<bool>();
        r.from_page = optional_of<std::size_t>(items[4]);
        // Nil and 0 differ: without a last page search_pages runs to the end of the document,
        // while 0 stops it after the first page.
        r.to_page = optional_of<std::size_t>(items[5]);
        r.text_range = optional_of<lexivore::structured_text::TextRange>(items[6]);
        return o;
    }
};

template <>
struct pack<lexivore::document::SearchResult> {
    template <typename Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::document::SearchResult& r) const {
        out.pack_array(4);
        out.pack(r.excerpt);
        out.pack(static_cast<std::uint64_t>(r.page));
        // The position counts code points of the searched UTF-32 text, not bytes, so it must not
        // be used as an index into UTF-8.
        out.pack(static_cast<std::uint64_t>(r.position));
        out.pack(r.section);
        return out;
    }
};

template <>
struct convert<lexivore::document::SearchResult> {
    const msgpack::object& operator()(const msgpack::object& o, lexivore::document::SearchResult& r) const {
        const auto* items = lexivore::document::wire::array_of(o, 4);
        r.excerpt = items[0].as<std::string>();
        r.page = items[1].as<std::size_t>();
        r.position = items[2].as<std::size_t>();
        r.section = items[3].as<std::string>();
        return o;
    }
};

}  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE
}  // namespace msgpack
