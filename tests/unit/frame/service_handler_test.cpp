/*
 * Runs a real ServiceHandler against scripted services and checks which ones it keeps, in what
 * order it asks them and what a failing one does to the rest. A test stores a Behaviour under a
 * service name in a process-wide map; the ServiceClass made for that name, and the FakeService it
 * creates, look their answers up there. That map, the debug flag and the configuration are shared
 * state, so the fixture resets them around each test, while every test gets a new handler.
 * Shutdown is driven by sending the application's own signal rather than by calling the handler.
 */
#include "lexivore/service/service_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::service {
namespace {

using lexivore::testing::LogCapture;
namespace fs = std::filesystem;

// A configurable service: each hook answers what the test put into its behaviour.
struct Behaviour {
    bool check = true;
    bool gui = true;
    std::function<void(LexivoreService&)> post_init;
    std::optional<std::string> spec;
    std::vector<ToolbarItem> toolbar;
    std::vector<ContextMenuItem> context;
    std::map<int, std::string> shortcuts;
    std::optional<std::set<int>> stateful;
    std::optional<MenubarEntry> menu;
    std::function<void()> shutdown;
};

// The function-local static is built on first use and then lasts for the process. Keys are service
// names, so a second fake() with the same name replaces the first one's script.
std::map<std::string, Behaviour>& behaviours() {
    static std::map<std::string, Behaviour> b;
    return b;
}

class FakeService : public LexivoreService {
public:
    FakeService(std::string name, View* view, EBookReader* reader)
        : LexivoreService(view, reader), name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool has_gui() const override { return b().gui; }
    std::optional<std::string> config_spec() const override { return b().spec; }
    std::optional<std::set<int>> stateful_menu_ids() const override { return b().stateful; }
    void post_init() override {
        // An empty std::function throws when called, so a hook the test left unset is skipped here
        // and in shutdown().
        if (b().post_init) b().post_init(*this);
    }
    std::optional<MenubarEntry> process_menubar(wxMenuBar*) override { return b().menu; }
    std::vector<ContextMenuItem> get_contextmenu_items() override { return b().context; }
    std::vector<ToolbarItem> get_toolbar_items() override { return b().toolbar; }
    std::map<int, std::string> get_keyboard_shortcuts() override { return b().shortcuts; }
    void shutdown() override {
        if (b().shutdown) b().shutdown();
    }
    // Lets a test connect as the service would.
    template <class Sig, class F>
    void connect_for_test(const Sig& signal, F&& f) {
        // Connects through the base class, so the receiver belongs to the service and not to the
        // test body. The failure test relies on this: dropping the service has to end the
        // connection as well.
        connect(signal, std::forward<F>(f));
    }

private:
    // Looks the script up on every call instead of keeping a copy, so the map has to hold the
    // entry for as long as the service may be asked. A name that is absent would be inserted with
    // default answers.
    const Behaviour& b() const { return behaviours()[name_]; }
    std::string name_;
};

// Stores the script at once, but returns callables that capture only the name and read the map
// when the handler runs them. In a list such as {fake("a"), fake("b")} both scripts are therefore
// in place before the first service is registered.
ServiceClass fake(const std::string& name, Behaviour behaviour = {}) {
    behaviours()[name] = std::move(behaviour);
    return ServiceClass{name, [name] { return behaviours()[name].check; },
                        [name](View* v, EBookReader* r) -> std::unique_ptr<LexivoreService> {
                            return std::make_unique<FakeService>(name, v, r);
                        }};
}

class ServiceHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Old scripts may hold lambdas that captured locals of a finished test by reference, so
        // they go before anything can call them.
        behaviours().clear();
        app.debug = false;
        // Member initialisers have already run, so config_file points into this test's own
        // temporary folder.
        config::set_conf(std::make_shared<config::ConfigProvider>(config_file));
    }
    // Runs while the handler member still exists; the handler is destroyed afterwards, with no
    // configuration set. The debug flag is global and would otherwise carry over into later tests.
    void TearDown() override {
        app.debug = false;
        config::set_conf(nullptr);
    }
    fs::path config_file = lexivore::testing::make_temp_dir("services") / "lexivore.ini";
    // Null is enough for both: the fakes hand the view and reader to their base class and never
    // read them.
    ServiceHandler handler{nullptr, nullptr};
};

TEST_F(ServiceHandlerTest, RegistersNewestFirstAndFindsByName) {
    handler.register_services({fake("a"), fake("b"), fake("c")});
    std::vector<std::string> names;
    for (const auto& s : handler.registered_services()) names.emplace_back(s->name());
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(handler.get_service("b")->name(), "b");
    EXPECT_EQ(handler.get_service("missing"), nullptr);
    EXPECT_NE(handler.get_service_as<FakeService>("a"), nullptr);
}

TEST_F(ServiceHandlerTest, ServicesThatFailAreLeftOutWithTheirReceivers) {
    // Has to exist before registration, because the messages checked below are logged during it.
    LogCapture capture("service");
    int fired = 0;
    const auto connect_then_throw = [&fired](LexivoreService& s) {
        // Connects before throwing, so a receiver already exists when set-up breaks. If it
        // outlived the rejected service, the send at the end would raise fired to 1.
        static_cast<FakeService&>(s).connect_for_test(signals::app_started, [&fired] { ++fired; });
        throw RuntimeError("broken set-up");
    };
    // Each of the first three fails at a different stage: the availability check, post_init, and a
    // spec whose parenthesis is never closed. The good one comes last to show that earlier
    // failures do not stop the loop.
    handler.register_services({fake("unavailable", {.check = false}),
                               fake("throws", {.post_init = connect_then_throw}),
                               fake("bad_spec", {.spec = "[bad_spec]\nkey = nonsense(\n"}),
                               fake("fine")});
    ASSERT_EQ(handler.registered_services().size(), 1u);
    EXPECT_EQ(handler.get_service("fine")->name(), "fine");
    EXPECT_TRUE(capture.contains("Service unavailable check returned false"));
    EXPECT_TRUE(capture.contains("Failed to register service throws"));
    EXPECT_TRUE(capture.contains("Failed to register service bad_spec"));
    signals::app_started.send();
    EXPECT_EQ(fired, 0);
}

TEST_F(ServiceHandlerTest, DebugModeRaisesTheRegistrationError) {
    app.debug = true;
    // The same throw is only logged when debug is off; here it has to reach the caller, and still
    // leave no half-registered service behind.
    EXPECT_THROW(handler.register_service(fake("throws", {.post_init = [](LexivoreService&) {
                     throw RuntimeError("broken set-up");
                 }})),
                 RuntimeError);
    EXPECT_TRUE(handler.registered_services().empty());
}

TEST_F(ServiceHandlerTest, MergesItsSectionAfterPostInitAndWritesTheFile) {
    // Starts as true so that the test also fails if post_init is never run.
    bool section_seen_in_post_init = true;
    handler.register_service(
        fake("annotation", {.post_init =
                                [&](LexivoreService&) {
                                    // The order can only be observed from inside the hook, since
                                    // the section is present by the time register_service returns.
                                    section_seen_in_post_init =
                                        config::conf()->contains("annotation", "audable_feedback");
                                },
                            .spec = "[annotation]\naudable_feedback = boolean(default=True)\n"}));
    EXPECT_FALSE(section_seen_in_post_init);
    // The new configuration file holds no value for this key, so true comes from the default in
    // the spec.
    EXPECT_TRUE(config::conf()->get<bool>("annotation", "audable_feedback"));
    EXPECT_NE(lexivore::testing::read_file(config_file).find("[annotation]"), std::string::npos);
}

TEST_F(ServiceHandlerTest, GathersGuiItemsWithTheirOrderRules) {
    const ToolbarItem bookmark{32, "bookmark", "Bookmark", 1};
    handler.register_services(
        {fake("old", {.toolbar = {bookmark, {34, "", "", std::nullopt}},
                      .context = {{3, "B", "", 7}, {6, "", "", std::nullopt}},
                      .shortcuts = {{1, "Ctrl-B"}, {2, "Ctrl-2"}},
                      .stateful = std::set<int>{1, 2}}),
         fake("new", {.toolbar = {bookmark},
                      .context = {{3, "A", "", 8}, {3, "A", "", std::nullopt}},
                      .shortcuts = {{1, "Ctrl-Shift-B"}, {3, "Ctrl-3"}},
                      .stateful = std::set<int>{3}}),
         fake("no_gui", {.gui = false, .toolbar = {{1, "x", "x", 9}}, .shortcuts = {{1, "F1"}}})});

    const auto toolbar = handler.get_toolbar_items();
    EXPECT_EQ(toolbar.size(), 2u);  // the same tuple from two services is one item
    EXPECT_EQ(*toolbar.begin(), bookmark);
    EXPECT_TRUE(std::prev(toolbar.end())->is_separator());

    // Equal orders are not left in registration order: the label decides next, then the id, where
    // an absent id sorts before a present one. Hence "A" without an id, "A" with 8, then "B" with
    // 7, all ahead of order 6.
    const auto context = handler.get_contextmenu_items();
    std::vector<std::string> order;
    // Flattens an item to order, label and id, with "-" for no id, so {3, "A", "", 8} becomes
    // "3A8".
    for (const auto& item : context) order.push_back(std::to_string(item.order) + item.label +
                                                     (item.id ? std::to_string(*item.id) : "-"));
    EXPECT_EQ(order, (std::vector<std::string>{"3A-", "3A8", "3B7", "6-"}));

    // Id 1 is claimed by both "old" and "new", and the service registered earlier wins: Ctrl-B
    // stays, Ctrl-Shift-B is dropped.
    EXPECT_EQ(handler.get_keyboard_shortcuts(),
              (std::map<int, std::string>{{1, "Ctrl-B"}, {2, "Ctrl-2"}, {3, "Ctrl-3"}}));
    // The result is the union of the sets; "no_gui" gives no set and adds nothing.
    EXPECT_EQ(handler.get_stateful_menu_ids(), (std::set<int>{1, 2, 3}));
}

TEST_F(ServiceHandlerTest, MenusAreAskedLazilyNewestFirstAndSortStablyByOrder) {
    handler.register_services({fake("first", {.menu = MenubarEntry{20, nullptr, "first"}}),
                               fake("none"),
                               fake("second", {.menu = MenubarEntry{20, nullptr, "second"}}),
                               fake("early", {.menu = MenubarEntry{5, nullptr, "early"}})});
    std::vector<MenubarEntry> menus;
    int answers = 0;
    // The callback runs once per service, including "none", which answers without a menu: four
    // answers, three menus.
    handler.process_menubar(nullptr, [&](const std::optional<MenubarEntry>& entry) {
        ++answers;
        if (entry) menus.push_back(*entry);
    });
    EXPECT_EQ(answers, 4);
    // Menus arrive as early, second, first. Both 20s compare equal whatever their labels, so a
    // stable sort is needed to keep the newer one in front.
    std::stable_sort(menus.begin(), menus.end());
    std::vector<std::string> labels;
    for (const auto& m : menus) labels.push_back(m.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"early", "second", "first"}));
}

TEST_F(ServiceHandlerTest, ShutdownReachesEveryServiceNewestFirstEvenWhenOneFails) {
    std::vector<std::string> calls;
    // The failing service sits in the middle, so seeing "a" after "b" shows that its exception is
    // contained.
    handler.register_services(
        {fake("a", {.shutdown = [&] { calls.push_back("a"); }}),
         fake("b", {.shutdown = [&] {
                        calls.push_back("b");
                        throw std::runtime_error("stuck");
                    }}),
         fake("c", {.shutdown = [&] { calls.push_back("c"); }})});
    LogCapture capture("service");
    signals::app_shuttingdown.send();
    signals::app_shuttingdown.send();
    // Two sends give two full rounds: the handler keeps no record of having shut down, and a
    // failed service is asked again.
    EXPECT_EQ(calls, (std::vector<std::string>{"c", "b", "a", "c", "b", "a"}));
    EXPECT_TRUE(capture.contains("Failed to shut down service b"));
}

// The count stays at zero through both the handler's destruction and the later signal, so
// destroying a handler does not itself shut its services down.
TEST(ServiceHandlerLifetime, AGoneHandlerIsNeverCalled) {
    int shutdowns = 0;
    {
        ServiceHandler handler{nullptr, nullptr};
        handler.register_service(fake("s", {.gui = false, .shutdown = [&] { ++shutdowns; }}));
    }
    signals::app_shuttingdown.send();
    EXPECT_EQ(shutdowns, 0);
}

}  // namespace
}  // namespace lexivore::service
