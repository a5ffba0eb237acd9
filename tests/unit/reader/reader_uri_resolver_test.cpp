/*
 * Runs UriResolver against fake formats whose reads follow a script: a test maps "format:path" to
 * an action that throws a redirect or an error, calls read_document(), then checks the result and
 * the order of reads in trace(). Script and trace are process-wide statics, so the fixture empties
 * them and registers the fake formats before each of its tests. Redirects travel as ChangeDocument
 * exceptions, which may carry a temporary folder whose lifetime is also checked. The last test
 * leaves the fakes aside and opens real nested zip files with the real formats.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/reader/reader_uri_resolver.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

using namespace lexivore::document;

// What a scripted document does when read, keyed by "format:path"; nothing listed: it reads.
using Action = std::function<void(const DocumentUri&)>;
// Returned by reference so that tests can fill it and documents can look themselves up in it. An
// entry stays until it is overwritten or SetUp clears the map, so an action that captures test
// locals by reference must not run after that test ends.
std::map<std::string, Action>& script() {
    static std::map<std::string, Action> actions;
    return actions;
}
std::vector<std::string>& trace() {
    static std::vector<std::string> reads;
    return reads;
}

class ScriptedDocument : public SinglePageDocument {
  public:
    // The document keeps a reference to info, so the FormatInfo must outlive it. The static map in
    // scripted_format guarantees that.
    ScriptedDocument(DocumentUri uri, const FormatInfo& info)
        : SinglePageDocument(std::move(uri)), info_(info) {}
    const FormatInfo& info() const override { return info_; }
    // The key is recorded before the action runs, so a read that throws still shows in trace(). An
    // action that throws also skips the base class read; one that returns normally lets the
    // document finish reading.
    void read() override {
        const std::string key = uri().format + ":" + uri().path;
        trace().push_back(key);
        if (const auto found = script().find(key); found != script().end()) found->second(uri());
        SinglePageDocument::read();
    }
    const std::u32string& get_content() override { return text_; }
    std::shared_ptr<Section> toc_tree() override { return Section::create(""); }
    BookMetadata metadata() override { return {}; }

  private:
    const FormatInfo& info_;
    std::u32string text_;
};

// Entries live until the process ends and are shared by all tests. The capabilities argument
// counts only on the first call for a format; a later call with other capabilities gets the
// existing entry unchanged.
const FormatInfo& scripted_format(const std::string& format, DocumentCapability capabilities) {
    static std::map<std::string, FormatInfo> infos;
    auto [it, added] = infos.try_emplace(format);
    if (added) {
        it->second.format = format;
        it->second.capabilities = capabilities;
        // The factory keeps a pointer into the map. This holds because std::map nodes do not move
        // when other formats are added; a container that relocates its elements would leave the
        // pointer dangling.
        const FormatInfo* info = &it->second;
        it->second.factory = [info](const DocumentUri& uri) {
            return std::make_shared<ScriptedDocument>(uri, *info);
        };
    }
    return it->second;
}

// The target is captured by value, so a temporary may be passed. The source in the exception is
// the URI the document was really opened with, including any arguments the resolver passed on.
Action redirect_to(DocumentUri target) {
    return [target](const DocumentUri& uri) { throw ChangeDocument(uri, target, "converted"); };
}
// Builds an action that throws E on each read. E must be constructible from a string;
// DocumentEncryptedError is thrown here without arguments, so the tests write a lambda for it.
template <class E>
Action fail_with(const std::string& message = "broken") {
    return [message](const DocumentUri&) { throw E(message); };
}

class UriResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The format registry is global, so formats left by another test in the same process are
        // dropped before the fakes go in.
        clear_document_formats_for_testing();
        register_document_format(scripted_format("fzip", DocumentCapability::NULL_CAPABILITY));
        register_document_format(scripted_format("fmobi", DocumentCapability::NULL_CAPABILITY));
        // The one fake with a capability set; StringFormAndAsyncReading relies on the contrast
        // with fzip.
        register_document_format(scripted_format("fepub", DocumentCapability::ASYNC_READ));
        script().clear();
        trace().clear();
    }
    void TearDown() override { clear_document_formats_for_testing(); }
};

TEST_F(UriResolverTest, ArchiveHoldingAMobiBookOpensInThreeStepsUnderTheArchiveUri) {
    const DocumentUri zip("fzip", "/books/novel.zip");
    script()["fzip:/books/novel.zip"] = redirect_to(DocumentUri("fmobi", "/cache/novel.mobi"));
    script()["fmobi:/cache/novel.mobi"] = redirect_to(DocumentUri("fepub", "/cache/novel.epub"));

    const auto [document, requested] = UriResolver(zip).read_document();

    EXPECT_EQ(trace(), (std::vector<std::string>{"fzip:/books/novel.zip", "fmobi:/cache/novel.mobi",
                                                 "fepub:/cache/novel.epub"}));
    // The caller gets back the URI it asked for, not the cache path that was finally read.
    EXPECT_EQ(requested, zip);
    EXPECT_EQ(document->info().format, "fepub");
    EXPECT_TRUE(document->is_read());
}

TEST_F(UriResolverTest, FailingRedirectTargetEndsAtTheStepLimit) {
    script()["fzip:/s.zip"] = redirect_to(DocumentUri("fepub", "/t.epub"));
    script()["fepub:/t.epub"] = fail_with<DocumentIOError>();

    try {
        UriResolver(DocumentUri("fzip", "/s.zip")).read_document();
        FAIL() << "no error";
    } catch (const ReaderError& e) {
        // Derived errors such as ResourceDoesNotExist are caught here too, so the type name is
        // compared to prove that running out of steps gives the plain ReaderError and not the
        // mapped error of the last failed read.
        EXPECT_STREQ(e.type_name(), "ReaderError");
        EXPECT_STREQ(e.what(), "Failed to open document");
    }
    // Each failed target falls back to its source, which redirects again: steps 0 to 4.
    EXPECT_EQ(trace(), (std::vector<std::string>{"fzip:/s.zip", "fepub:/t.epub", "fzip:/s.zip",
                                                 "fepub:/t.epub", "fzip:/s.zip"}));
}

TEST_F(UriResolverTest, DocumentErrorsMapToTheReaderErrors) {
    struct Case {
        Action action;
        std::string type;
        std::string message;
        // False covers two situations: the error is not a ReaderError at all, or it is one without
        // a cause.
        bool has_cause;
    };
    const std::vector<Case> cases = {
        {fail_with<DocumentIOError>(), "ResourceDoesNotExist", "Failed to load document", true},
        {[](const DocumentUri&) { throw DocumentEncryptedError(); }, "DecryptionRequired", "",
         false},
        {fail_with<DocumentRestrictedError>("restricted"), "DocumentRestrictedError", "restricted",
         false},
        {fail_with<ArchiveContainsNoDocumentsError>("empty"), "ArchiveContainsNoDocumentsError",
         "empty", false},
        {[](const DocumentUri&) {
             throw ArchiveContainsMultipleDocuments({"a.epub", "b.epub"});
         },
         "ArchiveContainsMultipleDocuments", "ArchiveContainsMultipleDocuments: ['a.epub',...]",
         false},
        {fail_with<ValueError>(), "ReaderError", "Failed to open document", true},
        {fail_with<PaginationError>(), "ReaderError", "Failed to open document", true},
        {[](const DocumentUri&) { throw std::runtime_error("foreign"); }, "ReaderError",
         "Failed to open document", true},
    };
    for (const auto& c : cases) {
        // The same key is overwritten for each case. The URI has no fallback and no redirect leads
        // to it, so the first failure is what gets mapped.
        script()["fepub:/doc.epub"] = c.action;
        try {
            UriResolver(DocumentUri("fepub", "/doc.epub")).read_document();
            // ADD_FAILURE lets the loop go on to the remaining cases, whereas FAIL would return
            // from the test.
            ADD_FAILURE() << c.type << ": no error";
        } catch (const LexivoreError& e) {
            EXPECT_EQ(e.type_name(), c.type);
            EXPECT_EQ(e.what(), c.message) << c.type;
            const auto* reader_error = dynamic_cast<const ReaderError*>(&e);
            EXPECT_EQ(reader_error != nullptr && reader_error->cause() != nullptr, c.has_cause)
                << c.type;
        }
    }
}

TEST_F(UriResolverTest, DecryptionRequiredIsNotAReaderError) {
    script()["fepub:/locked.epub"] = [](const DocumentUri&) { throw DocumentEncryptedError(); };
    // The inner handler lets DecryptionRequired pass through to EXPECT_THROW. It would run only if
    // that type were derived from ReaderError, in which case generic error handling would swallow
    // the password prompt.
    EXPECT_THROW(
        {
            try {
                UriResolver(DocumentUri("fepub", "/locked.epub")).read_document();
            } catch (const ReaderError&) {
                FAIL() << "caught as a ReaderError";
            }
        },
        DecryptionRequired);
}

TEST_F(UriResolverTest, FailedReadFallsBackWhenTheUriHasAFallback) {
    script()["fepub:/missing.epub"] = fail_with<DocumentIOError>();
    DocumentUri with_fallback("fepub", "/missing.epub");
    with_fallback.set_fallback_uri(DocumentUri("fmobi", "/here.mobi"));

    // The epub read fails, the fallback has no script entry and therefore reads, and the requested
    // URI is still the one with the missing file.
    const auto [document, requested] = UriResolver(with_fallback).read_document();
    EXPECT_EQ(document->info().format, "fmobi");
    EXPECT_EQ(requested, with_fallback);

    EXPECT_THROW(UriResolver(DocumentUri("fepub", "/missing.epub")).read_document(),
                 ResourceDoesNotExist);
}

TEST_F(UriResolverTest, PasswordFollowsTheRedirectAndNeverTriggersTheFallback) {
    const DocumentUri zip("fzip", "/locked.zip");
    script()["fzip:/locked.zip"] = redirect_to(DocumentUri("fepub", "/cache/member.epub"));
    std::vector<std::optional<std::string>> attempts;
    // Records the attempt number before checking the key, so that attempts that end in an error
    // are kept as well.
    script()["fepub:/cache/member.epub"] = [&](const DocumentUri& uri) {
        attempts.push_back(uri.view_args.n_attempts);
        if (uri.view_args.decryption_key != "secret") throw DocumentEncryptedError();
    };

    // The member's password prompt reaches the window instead of a fallback loop.
    EXPECT_THROW(UriResolver(zip).read_document(), DecryptionRequired);
    // One read of the archive and one of the member. An I/O error at the same place would return
    // to the archive and go on to five reads.
    EXPECT_EQ(trace().size(), 2u);

    // The window opens the same URI again with the password.
    DocumentUri retry = zip;
    retry.view_args.decryption_key = "secret";
    retry.view_args.n_attempts = "1";
    const auto [document, requested] = UriResolver(retry).read_document();
    // The key was set on the archive's URI, yet it has to arrive at the member, because the member
    // is what asks for it.
    EXPECT_EQ(document->uri().view_args.decryption_key, "secret");
    EXPECT_EQ(attempts.back(), "1");
    EXPECT_EQ(requested, zip);
}

// A redirect whose target lives in a new folder, as an archive's extracted member does.
Action redirect_with_folder(DocumentUri target, std::filesystem::path& folder) {
    // The folder path is written through a reference, so the caller's variable must still exist
    // when the action runs.
    return [target, &folder](const DocumentUri& uri) {
        auto made = std::make_shared<const utils::TemporaryFolder>("lexivore-test-extract-");
        folder = made->path();
        // The exception shares ownership of the folder. Without that, the local pointer would be
        // the last owner and the folder would be gone before the target could be read.
        throw ChangeDocument(uri, target, "extracted", made);
    };
}

TEST_F(UriResolverTest, ExtractionFolderStaysWithTheDocumentUntilItCloses) {
    std::filesystem::path folder;
    script()["fzip:/a.zip"] = redirect_with_folder(DocumentUri("fepub", "/member.epub"), folder);

    const auto [document, requested] = UriResolver(DocumentUri("fzip", "/a.zip")).read_document();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Closing must release the folder by itself: the document variable is still in scope when the
    // next line checks the disk.
    document->close();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(UriResolverTest, ExtractionFolderGoesWhenTheMemberFailsToRead) {
    std::filesystem::path folder;
    script()["fzip:/a.zip"] = redirect_with_folder(DocumentUri("fepub", "/member.epub"), folder);
    // The two failures take different routes. The I/O error falls back and extracts again, at
    // steps 0, 2 and 4, so folder ends up naming the third one; the encryption error stops after a
    // single extraction.
    for (const Action& failure : {fail_with<DocumentIOError>(),
                                  Action([](const DocumentUri&) { throw DocumentEncryptedError(); })}) {
        script()["fepub:/member.epub"] = failure;
        EXPECT_ANY_THROW(UriResolver(DocumentUri("fzip", "/a.zip")).read_document());
        EXPECT_FALSE(folder.empty());
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

TEST_F(UriResolverTest, EncryptedArchiveThatCannotBeReadIsNotRetried) {
    script()["fzip:/outer.zip"] = redirect_to(DocumentUri("fzip", "/inner.rar"));
    script()["fzip:/inner.rar"] = fail_with<EncryptedArchiveNotSupportedError>("encrypted");
    EXPECT_THROW(UriResolver(DocumentUri("fzip", "/outer.zip")).read_document(),
                 EncryptedArchiveNotSupportedError);
    // Two reads show that the failed inner archive did not send the resolver back to the outer
    // one.
    EXPECT_EQ(trace(), (std::vector<std::string>{"fzip:/outer.zip", "fzip:/inner.rar"}));
}

TEST_F(UriResolverTest, ConstructionErrors) {
    try {
        UriResolver("http://example.org/book.epub");
        FAIL() << "no error";
    } catch (const ReaderError& e) {
        EXPECT_STREQ(e.what(), "Failed to parse document uri http://example.org/book.epub");
        EXPECT_NE(e.cause(), nullptr);
    }
    const DocumentUri unknown("nosuch", "/book.xyz");
    try {
        // The braces matter: with parentheses this statement would declare a new variable called
        // unknown instead of constructing a resolver from the URI.
        UriResolver{unknown};
        FAIL() << "no error";
    } catch (const UnsupportedDocumentError& e) {
        EXPECT_EQ(e.what(), "Could not open document from uri " + unknown.to_uri_string() +
                                ". The format is not supported.");
    }
    // A redirect to a format nobody registered propagates as raised.
    script()["fzip:/odd.zip"] = redirect_to(unknown);
    // Construction succeeds because fzip is registered; the error comes out of read_document()
    // when it follows the redirect.
    EXPECT_THROW(UriResolver(DocumentUri("fzip", "/odd.zip")).read_document(),
                 UnsupportedDocumentError);
}

TEST_F(UriResolverTest, StringFormAndAsyncReading) {
    const UriResolver resolver(DocumentUri("fepub", "/a.epub").to_uri_string(), 2);
    EXPECT_EQ(resolver.uri(), DocumentUri("fepub", "/a.epub"));
    EXPECT_EQ(resolver.num_fallbacks(), 2);
    EXPECT_EQ(resolver.original_uri(), resolver.uri());
    EXPECT_TRUE(resolver.should_read_async());
    EXPECT_FALSE(UriResolver(DocumentUri("fzip", "/a.zip")).should_read_async());
}

// Folders of extracted archive members still on disk.
std::size_t extraction_folder_count() {
    std::size_t count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        // With a start position of 0, rfind matches only at the beginning of the name. The count
        // covers the whole system temp directory, so compare it with an earlier count, not with a
        // fixed number.
        if (entry.path().filename().string().rfind("lexivore-archive-", 0) == 0) ++count;
    }
    return count;
}

// Level0 holds the text file and each higher level holds the archive below it. Opening level3
// reads level3, level2, level1, level0 and book.txt, exactly five; level4 would need a sixth read.
TEST(UriResolverWithArchives, NestedArchivesOpenUpToTheStepLimit) {
    register_document_formats();
    const auto dir = lexivore::testing::make_temp_dir("nest");
    std::vector<std::filesystem::path> levels{dir / "level0.zip"};
    {
        ZipWriter zip(levels[0]);
        zip.add("book.txt", "deep text");
        // Each archive is committed before the next level packs it as a file.
        zip.commit();
    }
    for (int i = 1; i <= 4; ++i) {
        levels.push_back(dir / ("level" + std::to_string(i) + ".zip"));
        ZipWriter zip(levels.back());
        zip.add_file(levels[i - 1].filename().string(), levels[i - 1]);
        zip.commit();
    }
    const auto before = extraction_folder_count();

    // Four redirects: the text file is the fifth read.
    const DocumentUri within("archive", levels[3].string());
    auto [document, requested] = UriResolver(within).read_document();
    EXPECT_EQ(document->info().format, "txt");
    EXPECT_EQ(requested, within);
    // Each of the four redirects left a folder, and the open document keeps all of them, not just
    // the one its own file is in.
    EXPECT_EQ(extraction_folder_count(), before + 4);
    document->close();
    EXPECT_EQ(extraction_folder_count(), before);

    try {
        UriResolver(DocumentUri("archive", levels[4].string())).read_document();
        ADD_FAILURE() << "no error";
    } catch (const ReaderError& e) {
        EXPECT_STREQ(e.what(), "Failed to open document");
    }
    // Running out of steps must also remove the folders extracted on the way.
    EXPECT_EQ(extraction_folder_count(), before);
    // This test does not use the fixture, so it has to empty the global registry itself.
    clear_document_formats_for_testing();
}

}  // namespace
}  // namespace lexivore
