/*
 * Turns what the parser made of a book into one MessagePack byte string and back. Writing produces
 * a fixed array of six elements: layout number, raw text, semantic ranges, styled ranges, links
 * and anchors. Reading takes the same positions in the same order, so the two sides have to change
 * together, and kLayout with them. A mismatch in shape, at whatever depth, surfaces as an empty
 * result instead of an exception.
 */
#include "lexivore/document/formats/epub_render.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include <msgpack.hpp>


namespace lexivore::document::formats {

namespace {

using structured_text::TextRange;

// Bumped whenever the layout below changes.
constexpr std::uint32_t kLayout = 2;

using Packer = msgpack::packer<msgpack::sbuffer>;

// Flattens the ranges into one array of numbers, start and stop in turn: (0, 5) and (9, 12) become
// 0, 5, 9, 12. unpack_ranges relies on that even count.
void pack_ranges(Packer& out, const std::vector<TextRange>& ranges) {
    out.pack_array(static_cast<std::uint32_t>(ranges.size() * 2));
    for (const TextRange& range : ranges) {
        out.pack(static_cast<std::uint64_t>(range.start));
        out.pack(static_cast<std::uint64_t>(range.stop));
    }
}

// Stores each entry as a pair of key and flat ranges. Keys are written as their numeric values, so
// renumbering them changes what stored bytes mean and calls for a new kLayout.
template <class Map>
void pack_range_map(Packer& out, const Map& map) {
    out.pack_array(static_cast<std::uint32_t>(map.size()));
    for (const auto& [key, ranges] : map) {
        out.pack_array(2);
        out.pack(static_cast<std::int64_t>(key));
        pack_ranges(out, ranges);
    }
}

// Reading: any mismatch throws msgpack::type_error, which the caller turns into "nothing".
const msgpack::object_array& as_array(const msgpack::object& object, std::uint32_t size = 0) {
    // Size 0 stands for "any length", so this function cannot be used to demand an empty array.
    if (object.type != msgpack::type::ARRAY || (size != 0 && object.via.array.size != size)) {
        throw msgpack::type_error();
    }
    return object.via.array;
}

// The conversion throws on a negative or non-integer value, so a bad offset cannot wrap round to a
// huge index.
std::size_t as_index(const msgpack::object& object) { return static_cast<std::size_t>(object.as<std::uint64_t>()); }

std::vector<TextRange> unpack_ranges(const msgpack::object& object) {
    const auto& items = as_array(object);
    // An odd count would leave a start without its stop, and the loop would read one element past
    // the array.
    if (items.size % 2 != 0) throw msgpack::type_error();
    std::vector<TextRange> ranges;
    ranges.reserve(items.size / 2);
    for (std::uint32_t i = 0; i < items.size; i += 2) ranges.emplace_back(as_index(items.ptr[i]), as_index(items.ptr[i + 1]));
    return ranges;
}

template <class Key>
std::map<Key, std::vector<TextRange>> unpack_range_map(const msgpack::object& object) {
    std::map<Key, std::vector<TextRange>> map;
    const auto& entries = as_array(object);
    for (std::uint32_t i = 0; i < entries.size; ++i) {
        const auto& entry = as_array(entries.ptr[i], 2);
        // A key that occurs twice keeps its first ranges, since emplace does not overwrite.
        map.emplace(static_cast<Key>(entry.ptr[0].as<std::int64_t>()), unpack_ranges(entry.ptr[1]));
    }
    return map;
}

}  // namespace

RenderedText RenderedText::of(const structured_text::StructuredHtmlParser& parser) {
    return RenderedText{parser.get_text(), parser.semantic_elements(), parser.styled_elements(),
                        parser.link_targets(), parser.anchors()};
}

std::string pack_rendered_text(const RenderedText& rendered) {
    msgpack::sbuffer buffer;
    Packer out(buffer);
    out.pack_array(6);
    out.pack(kLayout);
    // The text as it sits in memory: the cache never leaves this machine, and a warm open then
    // costs a copy rather than a decode.
    const std::size_t text_bytes = rendered.text.size() * sizeof(char32_t);
    // The header counts bytes, not characters: with four-byte characters, a text of 3 announces
    // 12. The body that follows must have exactly that length.
    out.pack_bin(static_cast<std::uint32_t>(text_bytes));
    out.pack_bin_body(reinterpret_cast<const char*>(rendered.text.data()), static_cast<std::uint32_t>(text_bytes));
    pack_range_map(out, rendered.semantic_elements);
    pack_range_map(out, rendered.styled_elements);
    out.pack_array(static_cast<std::uint32_t>(rendered.link_targets.size()));
    for (const auto& [range, target] : rendered.link_targets) {
        out.pack_array(3);
        out.pack(static_cast<std::uint64_t>(range.start));
        out.pack(static_cast<std::uint64_t>(range.stop));
        out.pack(target);
    }
    // Anchors are written in the map's iteration order and set in that same order on reading.
    out.pack_array(static_cast<std::uint32_t>(rendered.anchors.size()));
    for (const auto& [name, range] : rendered.anchors) {
        out.pack_array(3);
        out.pack(name);
        out.pack(static_cast<std::uint64_t>(range.start));
        out.pack(static_cast<std::uint64_t>(range.stop));
    }
    return std::string(buffer.data(), buffer.size());
}

std::optional<RenderedText> unpack_rendered_text(std::string_view bytes) {
    try {
        // Strings and the text refer to `bytes` rather than being copied.
        const msgpack::object_handle handle = msgpack::unpack(
            bytes.data(), bytes.size(), [](msgpack::type::object_type, std::size_t, void*) { return true; });
        const auto& top = as_array(handle.get(), 6);
        // Checked before the other elements are touched, because their positions only have this
        // meaning in this layout.
        if (top.ptr[0].as<std::uint32_t>() != kLayout) return std::nullopt;
        // Everything kept is copied into this object, so the result may outlive both the handle
        // and `bytes`.
        RenderedText rendered;
        const msgpack::object& text = top.ptr[1];
        if (text.type != msgpack::type::BIN || text.via.bin.size % sizeof(char32_t) != 0) return std::nullopt;
        rendered.text.resize(text.via.bin.size / sizeof(char32_t));
        // Copied bytewise because the data inside `bytes` need not be aligned for char32_t.
        std::memcpy(rendered.text.data(), text.via.bin.ptr, text.via.bin.size);
        for (const char32_t c : rendered.text) {
            // Only Unicode scalar values pass: 0x10FFFF is accepted, while 0x110000 and the
            // surrogate 0xD800 discard the whole result.
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        }
        rendered.semantic_elements = unpack_range_map<structured_text::SemanticElementType>(top.ptr[2]);
        rendered.styled_elements = unpack_range_map<structured_text::Style>(top.ptr[3]);
        const auto& links = as_array(top.ptr[4]);
        for (std::uint32_t i = 0; i < links.size; ++i) {
            const auto& link = as_array(links.ptr[i], 3);
            rendered.link_targets.emplace(TextRange(as_index(link.ptr[0]), as_index(link.ptr[1])),
                                          link.ptr[2].as<std::string>());
        }
        const auto& anchors = as_array(top.ptr[5]);
        for (std::uint32_t i = 0; i < anchors.size; ++i) {
            const auto& anchor = as_array(anchors.ptr[i], 3);
            rendered.anchors.set(anchor.ptr[0].as<std::string>(),
                                 TextRange(as_index(anchor.ptr[1]), as_index(anchor.ptr[2])));
        }
        // Ranges never point past the text.
        const std::size_t length = rendered.text.size();
        // A stop equal to the length is allowed. With 10 characters, (10, 10) passes, while (8,
        // 11) and the reversed (5, 4) are refused.
        const auto beyond = [&](const TextRange& range) { return range.start > range.stop || range.stop > length; };
        for (const auto& [type, ranges] : rendered.semantic_elements) {
            for (const auto& range : ranges) {
                if (beyond(range)) return std::nullopt;
            }
        }
        for (const auto& [range, target] : rendered.link_targets) {
            if (beyond(range)) return std::nullopt;
        }
        for (const auto& [name, range] : rendered.anchors) {
            if (beyond(range)) return std::nullopt;
        }
        return rendered;
    } catch (const std::exception&) {
        // Also reached when an allocation fails, not just on msgpack's own errors.
        return std::nullopt;
    }
}

}  // namespace lexivore::document::formats
