// OCR renders one document from four threads: run these under ThreadSanitizer too
// (cmake -B build-tsan -DCMAKE_BUILD_TYPE=tsan, then --gtest_filter=FitzThreads.*).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fitz_fixtures.h"
#include "lexivore/document/formats/fitz_pdf_document.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {
namespace {

using document::FitzPdfDocument;

// Writes a PDF whose pages carry the text "Page 1", "Page 2" and so on. The directory is static
// and shared by the tests here, so different content needs different file names.
std::filesystem::path numbered_pdf(const std::string& name, int pages) {
    static const auto dir = make_temp_dir("threads");
    PdfSpec spec;
    spec.pages = numbered_pages(pages);
    return write_file(dir / name, make_pdf(spec));
}

TEST(FitzThreads, FourThreadsRenderOneDocument) {
    auto doc = open_document<FitzPdfDocument>(numbered_pdf("render.pdf", 8));
    // Single-threaded references, then every thread renders every page in its own order.
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t i = 0; i < doc->page_count(); ++i)
        expected.push_back(doc->get_page(i)->get_image(0.3).data);
    // Closed and opened again so that the threads don't start with pages already loaded by the
    // reference run.
    doc->close();
    doc = open_document<FitzPdfDocument>(numbered_pdf("render.pdf", 8));

    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int round = 0; round < 3; ++round) {
                    for (std::size_t n = 0; n < expected.size(); ++n) {
                        // The four threads start at pages 0, 3, 6 and 1 of the eight, so different
                        // pages are in use at the same time.
                        const std::size_t page = (n + 3 * t) % expected.size();
                        if (doc->get_page_image(page, 0.3).data != expected[page]) ++mismatches;
                    }
                }
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it is
                // counted instead.
                ++failures;
            }
        });
    }
    // All threads must be done before the counters are judged.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(failures, 0);
}

TEST(FitzThreads, TwoDocumentsTwoThreadsOfText) {
    const auto first = numbered_pdf("a.pdf", 20);
    const auto second = numbered_pdf("b.pdf", 20);
    std::atomic<int> wrong{0};
    // Each thread opens its own document, so what they share is the state inside the libraries and
    // the wrappers around them.
    const auto read_all = [&](const std::filesystem::path& path) {
        try {
            for (int round = 0; round < 3; ++round) {
                auto doc = open_document<FitzPdfDocument>(path);
                for (std::size_t i = 0; i < doc->page_count(); ++i) {
                    const std::string text = utils::utf32_to_utf8(doc->get_page(i)->get_text());
                    if (text.find(fmt::format("Page {}", i + 1)) == std::string::npos) ++wrong;
                    // Called for its side effect on shared state; the result doesn't matter.
                    doc->get_page(i)->get_label();
                }
                doc->close();
            }
        } catch (...) {
            ++wrong;
        }
    };
    std::thread a(read_all, first);
    std::thread b(read_all, second);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
}

TEST(FitzThreads, PagesDroppedOnOtherThreadsAfterClose) {
    auto doc = open_document<FitzPdfDocument>(numbered_pdf("drop.pdf", 4));
    std::vector<std::shared_ptr<document::BasePage>> pages;
    for (std::size_t i = 0; i < doc->page_count(); ++i) pages.push_back(doc->get_page(i));
    // Closing runs alongside the rendering below, so a page may be used before, during or after
    // it.
    std::thread closer([&] { doc->close(); });
    std::vector<std::thread> users;
    for (auto& page : pages) {
        // Moving the pointer in leaves the vector without a reference, so the page can be
        // destroyed on this thread if the document has already let go of it. The lambda is mutable
        // because reset() changes its copy.
        users.emplace_back([p = std::move(page)]() mutable {
            p->get_image(0.2);
            p.reset();
        });
    }
    closer.join();
    for (auto& user : users) user.join();
    EXPECT_FALSE(doc->is_read());
}

}  // namespace
}  // namespace lexivore::testing
