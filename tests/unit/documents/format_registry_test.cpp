// The table of document formats: what the built-in entries say, and that registering the
// built-ins again never drops a format added since.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fake_documents.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/formats/html.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;

using Predicate = bool (FormatInfo::*)() const;

// Pairs a yes-or-no member function of FormatInfo with the words printed when its check fails, so
// one loop can test a different set of traits for each row.
struct Trait {
    const char* name;
    Predicate holds;
};

const Trait kSinglePage{"single page", &FormatInfo::is_single_page_document};
const Trait kTocTree{"toc tree", &FormatInfo::has_toc_tree};
const Trait kLinks{"links", &FormatInfo::supports_links};
const Trait kReadAsync{"read async", &FormatInfo::should_read_async};
const Trait kStructure{"structural navigation", &FormatInfo::supports_structural_navigation};
const Trait kRendersPages{"renders pages", &FormatInfo::can_render_pages};

// A row states only what it wants checked: an empty optional is replaced by the entry's own value
// and so passes. The exception is is_internal, which is compared for each row, so a row that
// leaves it out asserts false.
struct FormatCase {
    const char* lookup;  // any case
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> extensions;
    DocumentCapability capabilities = DocumentCapability::NULL_CAPABILITY;  // all of these
    std::vector<Trait> traits;
    std::vector<Trait> lacks;
    bool is_internal = false;
    std::optional<std::vector<ReadingMode>> reading_modes;
    // A file name and the format it resolves to.
    std::optional<std::pair<std::string, std::string>> file;
};

TEST(FormatRegistry, BuiltInEntries) {
    register_document_formats();
    const std::vector<FormatCase> cases = {
        {.lookup = "epub",
         .name = "Electronic Publication (EPUB)",
         .extensions = std::vector<std::string>{"*.epub"},
         .traits = {kSinglePage, kTocTree, kLinks, kReadAsync},
         .file = {{"/x/y.epub", "epub"}}},
        {.lookup = "PDF",
         .name = "Portable Document (PDF)",
         .capabilities = DocumentCapability::PAGE_LABELS,
         .traits = {kRendersPages},
         .file = {{"Manual.PDF", "pdf"}}},
        {.lookup = "html",
         .name = "HTML Document",
         .extensions = std::vector<std::string>{"*.html", "*.htm", "*.xhtml"},
         .capabilities = formats::HTML_CAPABILITIES,
         .file = {{"a.XHTML", "html"}}},
        {.lookup = "webpage",
         .extensions = std::vector<std::string>{},
         .is_internal = true,
         .reading_modes = std::vector<ReadingMode>{ReadingMode::DEFAULT, ReadingMode::CLEAN_VIEW,
                                                   ReadingMode::FULL_TEXT_VIEW}},
        {.lookup = "markdown",
         .name = "Markdown File",
         .extensions = std::vector<std::string>{"*.md"},
         .file = {{"README.md", "markdown"}}},
        {.lookup = "txt",
         .name = "Plain Text File",
         .traits = {kSinglePage, kLinks, kStructure},
         .lacks = {kTocTree},
         .file = {{"README.TXT", "txt"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookup);
        // The row spelled "PDF" finds its entry only if the lookup ignores case. A null result
        // ends the whole test here, because the lines below dereference it.
        const auto info = get_document_class_given_format(c.lookup);
        ASSERT_NE(info, nullptr);
        // An unset name compares the field with itself. An empty list is still a set value: the
        // webpage row therefore demands that the entry has no extensions, while the PDF row says
        // nothing about them.
        EXPECT_EQ(info->name, c.name.value_or(info->name));
        EXPECT_EQ(info->extensions, c.extensions.value_or(info->extensions));
        if (c.capabilities != DocumentCapability::NULL_CAPABILITY) {
            EXPECT_TRUE(info->has(c.capabilities));
        }
        // The outer parentheses are required, because a call binds tighter than the member-pointer
        // operator.
        for (const auto& trait : c.traits) EXPECT_TRUE(((*info).*trait.holds)()) << trait.name;
        for (const auto& trait : c.lacks) EXPECT_FALSE(((*info).*trait.holds)()) << trait.name;
        EXPECT_EQ(info->is_internal, c.is_internal);
        EXPECT_EQ(info->supported_reading_modes, c.reading_modes.value_or(info->supported_reading_modes));
        // Goes from a file name to a format key, the reverse of the lookup above. "Manual.PDF"
        // must give "pdf", so the case of the extension does not matter.
        if (c.file) {
            EXPECT_EQ(DocumentUri::get_format_by_filename(c.file->first), c.file->second);
        }
    }
}

// Keeps the registry's own order and spelling, with no sorting or folding of case, because the
// tests below compare whole lists of keys.
std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& info : document_classes()) out.push_back(info->format);
    return out;
}

// The registry is shared by the tests in the process, and these tests empty it and add fakes. The
// teardown puts the plain built-ins back. It has to clear first, since registering alone would
// keep the fakes.
class FormatRegistration : public ::testing::Test {
protected:
    void TearDown() override {
        clear_document_formats_for_testing();
        register_document_formats();
    }
};

TEST_F(FormatRegistration, TheBuiltInsKeepTheirTableOrder) {
    // The open-file filter lists the formats in this order. Which of the Pandoc-bound and
    // FB2 entries are there depends on the machine; the order of those present does not.
    const std::vector<std::string> table = {
        "archive", "epub",  "xps", "cbz", "html",    "webpage", "rtf",      "docbook",
        "ipynb",   "latex", "t2t", "man", "fb2fitz", "fb2",     "markdown", "mobi",
        "odt",     "odp",   "pdf", "txt", "pptx",    "docx",    "doc"};
    // Starts from an empty registry, so the order seen comes from one registration pass and not
    // from what earlier tests left.
    clear_document_formats_for_testing();
    register_document_formats();
    const auto registered = keys();
    std::vector<std::string> expected;
    // Filters the table by what is registered and keeps the table's order. If "docbook" is absent,
    // the expected list goes from "rtf" straight to "ipynb". A registered key that the table lacks
    // makes the lists differ.
    std::copy_if(
        table.begin(), table.end(), std::back_inserter(expected), [&](const std::string& key) {
            return std::find(registered.begin(), registered.end(), key) != registered.end();
        });
    EXPECT_EQ(registered, expected);
}

TEST_F(FormatRegistration, TheBuiltInsAreAddedOnceAndNothingAddedSinceIsDropped) {
    clear_document_formats_for_testing();
    // Registered before the built-ins: one of its own, and one that replaces a built-in.
    register_document_format(FakeTextDocument::class_info());
    FormatInfo own_txt = FakeTextDocument::class_info();
    // Differs from the built-in "txt" only in case, so it tests that the two count as the same
    // key.
    own_txt.format = "TXT";
    register_document_format(own_txt);
    register_document_formats();
    const auto builtins = keys();
    // Guards the iterator arithmetic below, which steps back two places from the end.
    ASSERT_GT(builtins.size(), 2u);
    EXPECT_EQ(builtins.front(), "archive");
    // Both were registered first, yet they come last and in the order they were added: the
    // built-ins go in front of what is already there.
    EXPECT_EQ(std::vector<std::string>(builtins.end() - 2, builtins.end()),
              (std::vector<std::string>{"faketext", "TXT"}));
    // Counts the exact lower-case spelling, so it shows that the built-in was not added beside its
    // replacement "TXT".
    EXPECT_EQ(std::count(builtins.begin(), builtins.end(), "txt"), 0);

    // This time the built-ins are already in. The second call must add nothing, move nothing and
    // leave the new format at the end, so the expected list is the earlier one plus "fake".
    register_document_format(FakePagedDocument::class_info());
    register_document_formats();
    auto expected = builtins;
    expected.push_back("fake");
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(DocumentUri::get_format_by_filename("notes.fake"), "fake");
}

}  // namespace
}  // namespace lexivore::testing
