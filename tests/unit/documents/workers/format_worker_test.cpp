// A format registered after the built-ins reaches the worker child that opens the document.
#include <gtest/gtest.h>

#include <vector>

#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;

TEST(FormatsInAWorkerChild, AFormatRegisteredAfterTheBuiltInsOpensInTheChild) {
    // The format's factory makes a document whose text is the URI's path.
    const DocumentTransfer document{DocumentUri("faketext", "hay, a needle, more hay"), std::nullopt};
    SearchRequest request;
    request.term = "needle";
    QueueProcess<std::vector<SearchResult>> process(kDocumentSearchTask(document, request),
                                                    kDocumentSearchProcessName);
    std::vector<SearchResult> results;
    for (auto&& page : process.iter_queue()) results.insert(results.end(), page.begin(), page.end());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].position, 7u);
    EXPECT_NE(get_document_class_given_format("pdf"), nullptr);
}

}  // namespace
}  // namespace lexivore::testing
