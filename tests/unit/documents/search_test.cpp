/*
 * Checks text search from a single pattern up to whole books, then export to plain text, and
 * finally both of them through the packed form that crosses to another process. Matching is tested
 * first on bare strings, and later tests build on it through fake documents with known pages.
 * Searches and exports are lazy generators, so the tests either drain them or stop early to see
 * what is left behind. The fake paged document counts its closes, which shows when a task has
 * taken ownership of it.
 */
#include <gtest/gtest.h>

#include "fake_documents.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/export.h"
#include "lexivore/document/msgpack_adaptors.h"
#include "lexivore/document/search.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

// Keeps only the start of each hit, so a wrong end offset does not show in tests that go through
// here.
std::vector<std::size_t> positions(const SearchRequest& request, std::u32string_view text) {
    std::vector<std::size_t> out;
    for (const auto& [start, end] : SearchPattern(request).find_all(text)) out.push_back(start);
    return out;
}

// Runs the generator until next() gives nothing and moves each item out. An exception raised
// inside the generator passes through to the caller.
template <typename T>
std::vector<T> drain(Generator<T> generator) {
    std::vector<T> out;
    while (auto item = generator.next()) out.push_back(std::move(*item));
    return out;
}

TEST(SearchPattern, PatternRules) {
    struct Case {
        SearchRequest request;
        std::u32string text;
        std::vector<std::size_t> expected;
    };
    // Expected numbers are code point indices: the emoji before the first 日本 counts as one, so the
    // hits are at 1 and 5. Empty matches are hits too: x* on "axx" matches nothing at 0, "xx" at 1
    // and nothing again at the end, 3. The anchor ^ also matches after a line break, which gives 0
    // and 5 for "b\nab\nb".
    const std::vector<Case> cases = {
        {{.term = "cat"}, U"The Cat sat", {4}},
        {{.term = "cat", .case_sensitive = true}, U"The Cat sat on a cat", {17}},
        {{.term = "cat", .whole_word = true}, U"concatenate cat cats", {12}},
        {{.term = "c.t", .is_regex = true}, U"cat cut c-t", {0, 4, 8}},
        {{.term = "c.t"}, U"cat c.t", {4}},
        {{.term = "a+b"}, U"aab a+b", {4}},
        {{.term = "(x)[y]{z}\\^$|?*"}, U"(x)[y]{z}\\^$|?*", {0}},
        {{.term = "two words"}, U"two  words two words", {11}},
        {{.term = "ÉCOLE"}, U"une école, une ÉCOLE", {4, 15}},
        {{.term = "σοφία", .whole_word = true}, U"ΣΟΦΊΑ σοφίας Σοφία", {0, 13}},
        {{.term = "日本"}, U"🙂日本語と日本", {1, 5}},
        {{.term = "^b", .is_regex = true}, U"b\nab\nb", {0, 5}},
        {{.term = "\\bwort\\b", .is_regex = true}, U"wörter wort", {7}},
        {{.term = "x*", .is_regex = true}, U"axx", {0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.term);
        EXPECT_EQ(positions(c.request, c.text), c.expected);
    }
}

TEST(SearchPattern, InvalidRegexFailsWhenBuilt) {
    // Each term is broken in its own way: an open group, a reversed count, a reversed range and a
    // lone backslash.
    for (const std::string term : {"(", "a{2,1}", "[z-a]", "\\"}) {
        EXPECT_THROW(SearchPattern(SearchRequest{.term = term, .is_regex = true}), SearchPatternError) << term;
    }
    // The same characters as a plain term are literal.
    EXPECT_NO_THROW(SearchPattern(SearchRequest{.term = "(", .is_regex = false}));
    // The error reaches whoever iterates the search.
    auto results = search_single_page_document(U"text", SearchRequest{.term = "(", .is_regex = true});
    // Creating the generator above must not throw; the bad pattern surfaces only when the first
    // item is asked for.
    EXPECT_THROW(results.next(), SearchPatternError);
}

TEST(SearchPattern, RunawayBacktrackingStopsAtTheLimit) {
    // A page of one 10 MB line.
    const std::u32string page = std::u32string(10'000'000, U'a') + U"!";
    // Nested or overlapping repeats can split the run of a's in exponentially many ways, and the
    // final "!" keeps $ from matching right behind the run, so a backtracking matcher keeps
    // retrying. The search must end with an error here, not with an empty result that looks like
    // "no hits".
    for (const std::string term : {"(a+)+$", "(\\w+\\s?)*$", "(a|a)+$"}) {
        EXPECT_THROW(SearchPattern(SearchRequest{.term = term, .is_regex = true}).find_all(page), SearchLimitError)
            << term;
    }
    // The same page is searched normally by a sane pattern.
    EXPECT_EQ(SearchPattern(SearchRequest{.term = "a!", .is_regex = true}).find_all(page).size(), 1u);
}

// The expected strings fit a window of 25 characters on each side of the hit, cut to the text and
// then adjusted to whole words. For "golf" at 39 to 43 that is 14 to 68: 14 lies inside "charlie"
// (12 to 19) and 68 is where "lima" begins.
TEST(Excerpt, WholeWordsAroundTheHit) {
    EXPECT_EQ(make_excerpt(U"The Cat sat", 4, 7), "The Cat sat");
    const std::u32string line = U"alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima";
    const std::size_t hit = line.find(U"golf");
    // The start cut falls inside "charlie", which goes; the end cut falls just after "kilo",
    // which stays whole.
    EXPECT_EQ(make_excerpt(line, hit, hit + 4), "delta echo foxtrot golf hotel india juliet kilo");
    // A hit near the start keeps the first word even when it is cut by the hit itself.
    const std::u32string start_text = U"supercalifragilistic word and more words follow here to make it long";
    EXPECT_EQ(make_excerpt(start_text, 5, 9).substr(0, 20), "supercalifragilistic");
    // A long word that holds the hit and reaches over both cuts stays.
    const std::u32string one_word(100, U'x');
    // The window alone decides the length: 25 + 1 + 25 gives 51 letters. Dropping cut words here
    // would drop the hit itself.
    EXPECT_EQ(make_excerpt(one_word, 50, 51), std::string(51, 'x'));
    // A hit whose word is cut at the end of the excerpt stays in it.
    const std::u32string tail = U"a b c d e f g h i j k l m n o p q r s t u v w x y z endword";
    // The text has 59 characters and the hit starts at 56, so the window opens at 31, the space
    // before "q".
    EXPECT_EQ(make_excerpt(tail, tail.size() - 3, tail.size()).substr(0, 3), "q r");
    EXPECT_NE(make_excerpt(tail, tail.size() - 3, tail.size()).find("endword"), std::string::npos);
    EXPECT_EQ(make_excerpt(U"a\n\tb  c", 2, 4), "a b c");
}

TEST(SearchBook, OneListPerPageInRange) {
    // The chapter's pages 2 to 4 lie inside the root's 0 to 4, so a hit on page 2 must name the
    // inner section.
    auto root = Section::create("root", {.pager = Pager{0, 4}});
    root->append(Section::create("Chapter", {.pager = Pager{2, 4}}));
    auto doc = std::make_shared<FakePagedDocument>(
        DocumentUri("fake", "/b.fake"),
        FakePagedDocument::Content{"T", {U"cat", U"", U"a cat", U"cat cat", U"dog"}, {}, root});
    auto all = drain(search_book(doc, {.term = "cat"}, false));
    // A page without hits still yields an empty list, which keeps the list index equal to the page
    // number when the search starts at page 0.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0][0], (SearchResult{"cat", 0, 0, "root"}));
    EXPECT_TRUE(all[1].empty());
    EXPECT_EQ(all[2][0], (SearchResult{"a cat", 2, 2, "Chapter"}));
    EXPECT_EQ(all[3].size(), 2u);
    EXPECT_TRUE(all[4].empty());

    const auto third = drain(search_book(doc, {.term = "cat", .from_page = 3, .to_page = 3}, false));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0][1].position, 4u);
    // An end page past the book is cut to the last page, 4, and yields one list; a start page past
    // the book yields none.
    EXPECT_EQ(drain(search_book(doc, {.term = "cat", .from_page = 4, .to_page = 99}, false)).size(), 1u);
    EXPECT_TRUE(drain(search_book(doc, {.term = "cat", .from_page = 9}, false)).empty());
    EXPECT_EQ(doc->closes, 0);

    // Owned by a task, the document is closed however the consumer stops.
    {
        auto early = search_book(doc, {.term = "cat"}, true);
        early.next();
    }
    EXPECT_EQ(doc->closes, 1);
    { auto never_started = search_book(doc, {.term = "cat"}, true); }
    // Closing cannot depend on the generator's body having run, since next() was never called on
    // this one.
    EXPECT_EQ(doc->closes, 2);
    auto failing = search_book(doc, {.term = "(", .is_regex = true}, true);
    EXPECT_THROW(failing.next(), SearchPatternError);
    // The document is already closed although the generator object is still alive: the exception
    // itself ends the search.
    EXPECT_EQ(doc->closes, 3);
}

TEST(SearchSinglePage, ResultsPerHitOffsetByTheRange) {
    auto doc = std::make_shared<FakeTextDocument>(DocumentUri("faketext", "/t"), U"cat one cat two cat three");
    // The range leaves out the first "cat". The second lies 4 into the slice, and adding the range
    // start of 4 gives 8; the third gives 12 + 4 = 16. The excerpt stops at the range's edge as
    // well, so it begins with "one".
    const auto results = drain(doc->search({.term = "cat", .text_range = TextRange(4, 25)}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (std::vector<SearchResult>{{"one cat two cat three", 0, 8, ""}}));
    EXPECT_EQ(results[1][0].position, 16u);
}

TEST(Export, FileLayout) {
    const auto dir = make_temp_dir("export");
    auto doc = std::make_shared<FakePagedDocument>(DocumentUri("fake", "/b.fake"),
                                                   FakePagedDocument::Content{"T", {U"one", U"двa", U"three 🙂"}, {}, nullptr});
    const auto target = dir / "out.txt";
    // The yielded numbers count finished pages from 1; they are not page indices.
    EXPECT_EQ(drain(export_to_plain_text(doc, target, false)), (std::vector<std::size_t>{1, 2, 3}));
    // Every page, the last one included, is followed by a form feed on a line of its own.
    EXPECT_EQ(read_file(target), "T\n------------------------------\none\n\f\nдвa\n\f\nthree 🙂\n\f\n");

    auto untitled = std::make_shared<FakePagedDocument>(DocumentUri("fake", "/b.fake"),
                                                        FakePagedDocument::Content{"", {U"x"}, {}, nullptr});
    // Without a title the line of dashes goes too. The target is the same path as before, so a
    // finished export replaces an existing file.
    drain(export_to_plain_text(untitled, target, false));
    EXPECT_EQ(read_file(target), "x\n\f\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(Export, StoppedExportLeavesTheEarlierFile) {
    const auto dir = make_temp_dir("export");
    const auto target = write_file(dir / "out.txt", "earlier");
    auto doc = std::make_shared<FakePagedDocument>(DocumentUri("fake", "/b.fake"),
                                                   FakePagedDocument::Content{"T", {U"1", U"2", U"3"}, {}, nullptr});
    {
        auto progress = export_to_plain_text(doc, target, true);
        EXPECT_EQ(progress.next(), 1u);
        EXPECT_EQ(progress.next(), 2u);
    }
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(doc->closes, 1);
    // A single entry means that the abandoned export left no partial file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(DocumentTasks, RebuildSearchAndExportThroughTheRegistry) {
    register_fake_formats();
    FakePagedDocument::store()["/task.fake"] = {"Task", {U"find me", U"and me"}, {}, nullptr};
    DocumentUri uri("fake", "/task.fake", {{"page", 1LL}});
    uri.view_args.decryption_key = "pw";

    // What crosses is packed and unpacked exactly as a child would receive it.
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, std::make_tuple(DocumentTransfer{uri, std::string("payload")},
                                          SearchRequest{.term = "me", .whole_word = true, .to_page = 1,
                                                        .text_range = TextRange(1, 2)}));
    // The handle owns the memory behind the unpacked object, so it has to stay alive until the
    // conversion below is done.
    const auto handle = msgpack::unpack(buffer.data(), buffer.size());
    const auto [transfer, request] = handle.get().as<std::tuple<DocumentTransfer, SearchRequest>>();
    EXPECT_EQ(transfer.uri, uri);
    EXPECT_EQ(transfer.uri.view_args.decryption_key, "pw");
    EXPECT_EQ(transfer.payload, "payload");
    EXPECT_EQ(request.to_page, 1u);
    EXPECT_EQ(request.text_range, TextRange(1, 2));
    EXPECT_FALSE(request.from_page);

    const auto pages = drain(document_search_task(transfer, request));
    ASSERT_EQ(pages.size(), 2u);
    // In "and me" the word starts at 4. The request also carries a text range of 1 to 2, which
    // does not narrow this search by pages.
    EXPECT_EQ(pages[1][0].position, 4u);

    msgpack::sbuffer result_buffer;
    msgpack::pack(result_buffer, pages[1][0]);
    EXPECT_EQ(msgpack::unpack(result_buffer.data(), result_buffer.size()).get().as<SearchResult>(), pages[1][0]);

    const auto target = make_temp_dir("task") / "out.txt";
    EXPECT_EQ(drain(document_export_task(transfer, target)).back(), 2u);
    EXPECT_EQ(read_file(target), "Task\n------------------------------\nfind me\n\f\nand me\n\f\n");

    // A malformed record is refused, not half-read.
    msgpack::sbuffer bad;
    msgpack::pack(bad, std::make_tuple(std::string("not a uri"), ViewArgs{}));
    // The URI string is parsed during unpacking, so bad text gives a ValueError, while a tuple
    // with too few fields gives msgpack's own type_error.
    EXPECT_THROW(msgpack::unpack(bad.data(), bad.size()).get().as<DocumentUri>(), ValueError);
    msgpack::sbuffer short_request;
    msgpack::pack(short_request, std::make_tuple(std::string("x"), true));
    EXPECT_THROW(msgpack::unpack(short_request.data(), short_request.size()).get().as<SearchRequest>(),
                 msgpack::type_error);
}

}  // namespace
}  // namespace lexivore::testing
