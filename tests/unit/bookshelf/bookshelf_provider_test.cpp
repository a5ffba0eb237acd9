// Providers are offered in registration order when their check passes; groups count their
// valid sources; an action without a decider is always offered.
#include <gtest/gtest.h>

#include "lexivore/bookshelf/bookshelf_provider.h"
#include "lexivore/errors.h"

namespace lexivore::bookshelf {
namespace {

class NamedProvider : public BookshelfProvider {
public:
    explicit NamedProvider(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    std::string display_name() const override { return name_; }
    std::vector<std::shared_ptr<Source>> get_sources() override { return {}; }
    std::vector<ProviderAction> get_provider_actions() override { return {}; }

private:
    std::string name_;
};

class FixedSource : public Source {
public:
    FixedSource(BookshelfProvider* provider, bool valid) : Source(provider, "fixed"), valid_(valid) {}
    // Reports an item even when the source is not valid, so a group that added up its children's
    // items would be caught.
    std::size_t get_item_count() override { return 1; }
    bool is_valid() override { return valid_; }

private:
    bool valid_;
};

TEST(BookshelfProviders, OfferedInOrderWhenTheirCheckPasses) {
    clear_provider_classes_for_testing();
    // "b" comes before "a" so that sorting by name would fail the test, and the unusable one sits
    // between them to show that skipping it keeps the order of the rest.
    for (const auto& [name, usable] : std::vector<std::pair<std::string, bool>>{{"b", true}, {"off", false}, {"a", true}}) {
        // The init-captures copy the loop's values into the lambdas, which are called after the
        // loop has ended.
        register_provider_class({name, [usable = usable] { return usable; },
                                 [name = name] { return std::make_shared<NamedProvider>(name); }});
    }
    std::vector<std::string> names;
    for (const auto& provider : BookshelfProvider::get_providers()) names.push_back(provider->name());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
    clear_provider_classes_for_testing();
}

TEST(BookshelfProviders, GroupsCountValidSourcesAndHoldNoDocuments) {
    // Declared before the groups so that it outlives the sources that were given its address.
    NamedProvider provider("p");
    MetaSource none(&provider, "none", {std::make_shared<FixedSource>(&provider, false)});
    EXPECT_EQ(none.get_item_count(), 0u);
    MetaSource some(&provider, "some",
                    {std::make_shared<FixedSource>(&provider, true), std::make_shared<FixedSource>(&provider, false)});
    EXPECT_EQ(some.size(), 1u);
    // The count leaves out the invalid source but the items still include it, so whoever shows the
    // items has to ask is_valid.
    EXPECT_EQ(some.get_items().size(), 2u);
    EXPECT_THROW(some.get_item_actions(document::DocumentInfo{}), RuntimeError);

    int called = 0;
    // The empty third member is the decider; with none set, the action is offered.
    SourceAction always{"&Always", [&](Source&) { ++called; }, {}};
    SourceAction never{"&Never", [&](Source&) { ++called; }, [](Source&) { return false; }};
    EXPECT_TRUE(always.is_offered(some));
    EXPECT_FALSE(never.is_offered(some));
    always.func(some);
    // One call in total also shows that is_offered did not run either action.
    EXPECT_EQ(called, 1);
}

}  // namespace
}  // namespace lexivore::bookshelf
