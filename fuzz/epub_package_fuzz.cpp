// The EPUB package and its NCX: the input is the OPF, then, after a line "--ncx--", the NCX,
// zipped with a fixed container file as a book would hold them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "lexivore/document/formats/epub_book.h"
#include "lexivore/document/formats/epub_document.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/errors.h"

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lexivore::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lexivore::document;
    using namespace lexivore::document::formats;
    const std::string input(lexivore::fuzz::as_text(data, size));
    // The marker counts only as a full line with a line break on both sides, which makes the 9
    // characters skipped below.
    const auto cut = input.find("\n--ncx--\n");
    // Without a marker `cut` is `npos`, so the whole input becomes the OPF and the NCX stays
    // empty.
    const std::string opf = input.substr(0, cut);
    const std::string ncx = cut == std::string::npos ? std::string() : input.substr(cut + 9);
    const auto path = lexivore::fuzz::work_folder() / "package.epub";
    try {
        {
            // The inner block ends the writer's life before the book is opened from the same path.
            ZipWriter zip(path);
            // EPUB wants this entry first in the archive.
            zip.add("mimetype", "application/epub+zip", true);
            zip.add("META-INF/container.xml",
                    "<?xml version=\"1.0\"?><container version=\"1.0\" "
                    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                    "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
                    "</container>");
            // This name must equal the `full-path` in the container above, or the fuzzed OPF would
            // not be found.
            zip.add("OEBPS/content.opf", opf);
            zip.add("OEBPS/toc.ncx", ncx);
            zip.commit();
        }
        // A `LexivoreError` is an accepted refusal; any other exception escapes and is reported as
        // a crash.
        const EpubBook book = EpubBook::open(path);
        (void)epub_html_items(book);
        (void)book.toc();
    } catch (const lexivore::LexivoreError&) {
    }
    return 0;
}
