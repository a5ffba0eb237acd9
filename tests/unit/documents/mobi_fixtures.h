// Old-style Mobipocket books written by hand at test time: a Palm database whose first record
// holds the PalmDOC and MOBI headers and whose text records hold the HTML uncompressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lexivore::testing::mobi {

// Writes the low bytes of value, most significant first, as Palm databases store numbers: be(258,
// 2) gives the bytes 1 and 2. Higher bytes that do not fit in size are dropped.
inline std::string be(std::uint32_t value, int size) {
    std::string out;
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

struct Book {
    std::string title = "Hand Made";
    std::string html = "<html><head></head><body><h1>Chapter One</h1><p>Hello from the book.</p>"
                       "<mbp:pagebreak/><h1>Chapter Two</h1><p>The end.</p></body></html>";
    bool drm = false;
};

// Builds record 0, adds the text records and a closing record, then puts the Palm header and the
// record table in front. Sizes and counts are derived from the book, so a test can change the
// title or HTML freely.
inline std::string make_mobi(const Book& book) {
    constexpr std::size_t kRecordSize = 4096;
    std::vector<std::string> text;
    // The last piece may be shorter: 5000 bytes of HTML give records of 4096 and 904.
    for (std::size_t at = 0; at < book.html.size(); at += kRecordSize) text.push_back(book.html.substr(at, kRecordSize));
    const auto text_count = static_cast<std::uint32_t>(text.size());
    const std::uint32_t none = 0xFFFFFFFF;

    std::string header;  // record 0
    header += be(1, 2) + be(0, 2) + be(static_cast<std::uint32_t>(book.html.size()), 4) + be(text_count, 2) +
              be(kRecordSize, 2) + be(book.drm ? 2 : 0, 2) + be(0, 2);
    header += "MOBI" + be(232, 4) + be(2, 4) + be(65001, 4) + be(0x1234, 4) + be(6, 4);
    for (int i = 0; i < 10; ++i) header += be(none, 4);  // indexes
    // The title follows 16 bytes of PalmDOC header and 232 of MOBI header, at 248. The fields
    // appended up to the title must add up to exactly that, so adding or resizing one means
    // adjusting another.
    const std::uint32_t name_offset = 16 + 232;
    header += be(text_count + 1, 4) + be(name_offset, 4) + be(static_cast<std::uint32_t>(book.title.size()), 4);
    header += be(9, 4) + be(0, 4) + be(0, 4) + be(6, 4) + be(text_count + 1, 4);  // locale .. first image
    header += be(0, 4) + be(0, 4) + be(0, 4) + be(0, 4);  // Huffman tables
    header += be(0, 4) + std::string(32, '\0') + be(none, 4);  // no EXTH
    header += be(book.drm ? 0 : none, 4) + be(0, 4) + be(0, 4) + be(0, 4) + std::string(8, '\0');  // DRM
    header += be(1, 2) + be(text_count, 2) + be(1, 4) + be(none, 4) + be(0, 4) + be(none, 4) + be(0, 4);
    header += std::string(8, '\0') + be(none, 4) + be(0, 4) + be(none, 4) + be(none, 4) + be(0, 4) + be(none, 4);
    // Zero padding reaches a multiple of four and is at least one byte: a 9-letter title gets 3
    // zeros, an 8-letter title gets 4.
    header += book.title + std::string(4 - book.title.size() % 4, '\0');

    std::vector<std::string> records{header};
    records.insert(records.end(), text.begin(), text.end());
    records.emplace_back("\xE9\x8E\x0D\x0A", 4);

    // Cutting at 31 leaves room for a terminating zero in the 32-byte field.
    std::string name = book.title.substr(0, 31);
    name.resize(32, '\0');
    std::string out = name + be(0, 2) + be(0, 2) + be(0x5A000000, 4) + be(0x5A000000, 4) + be(0, 4) + be(0, 4) +
                      be(0, 4) + be(0, 4) + "BOOKMOBI" + be(0, 4) + be(0, 4) +
                      be(static_cast<std::uint32_t>(records.size()), 2);
    // Offsets count from the start of the file. The header takes 78 bytes, each table entry 8, and
    // 2 bytes of padding follow, so three records put the first one at 78 + 24 + 2 = 104.
    std::size_t offset = out.size() + records.size() * 8 + 2;
    for (std::size_t i = 0; i < records.size(); ++i) {
        out += be(static_cast<std::uint32_t>(offset), 4) + be(static_cast<std::uint32_t>(2 * i), 4);
        offset += records[i].size();
    }
    out += be(0, 2);
    for (const auto& record : records) out += record;
    return out;
}

}  // namespace lexivore::testing::mobi
