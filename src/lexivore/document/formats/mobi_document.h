// Kindle books (MOBI, AZW3): unpacked once into the "unpacked_mobi" cache, named by the MD5
// digest of the book's content, and opened from there: an EPUB packed here from the parts the
// book holds (old-style and KF8 alike), or, for a print replica, the PDF it carries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lexivore/document/base_document.h"

namespace lexivore::document::formats {

inline constexpr std::string_view UNPACKED_MOBI_FOLDER = "unpacked_mobi";

// The EPUB container document pointing at "content.opf".
extern const std::string CONTAINER_XML;

class MobiDocument : public DummyDocument {
public:
    static const FormatInfo& class_info();
    using DummyDocument::DummyDocument;
    const FormatInfo& info() const override { return class_info(); }

    // Ends in ChangeDocument to the unpacked file; DocumentRestrictedError for a book under
    // DRM; DocumentError when the book cannot be unpacked.
    void read() override;

    // The cached unpacked file of the book, made when missing.
    static std::filesystem::path unpack_mobi(const std::filesystem::path& file);
    // Packs the first subfolder of `source` whose name begins with "mobi" (any case) into the
    // EPUB `target`, adding "mimetype" and "META-INF/container.xml" when the subfolder lacks
    // them. DocumentError "Unrecognized EPUB like structure" when there is no such subfolder.
    static std::filesystem::path create_valid_epub_from_epub_like_structure(const std::filesystem::path& source,
                                                                            const std::filesystem::path& target);
};

}  // namespace lexivore::document::formats
