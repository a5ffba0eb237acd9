/*
 * Serves unpacked EPUB books to a browser and remembers where reading stopped. Opening a book
 * unpacks it into its own temporary folder and enters that folder under the book's uid; the page
 * and file handlers work only for uids entered there, and closing removes the entry and stores the
 * last position in SQLite. The next visit to the index page redirects to that position. Once the
 * object is built, one mutex guards the table of open books, the history connection and the
 * template cache, since handlers may run at the same time.
 */
#include "lexivore/epub_serve/epub_serving_app.h"

#include <stdlib.h>

#include <httplib.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "lexivore/database/session.h"
#include "lexivore/errors.h"
#include "lexivore/local_server/discovery.h"
#include "lexivore/local_server/static_files.h"
#include "lexivore/local_server/url_codec.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/safe_extract.h"

namespace lexivore::epub_serve {

namespace fs = std::filesystem;
using local_server::RequestContext;
using local_server::Route;
using local_server::send_text;

namespace {
spdlog::logger& log() {
    // Looked up once, on first use; the static pointer keeps the logger alive for the references
    // handed out.
    static const auto logger = get_logger("epub_serve");
    return *logger;
}

constexpr std::string_view kNotFoundMessage =
    "The book you are trying to access does not exist or has been closed. Please make sure you "
    "opened the book from within Lexivore. All URLs are temporary and may not work after you close "
    "the page.";

// Generous for books, small enough that a crafted archive cannot fill the disk.
utils::ExtractLimits book_limits() {
    utils::ExtractLimits limits;
    limits.max_entries = 20'000;
    limits.max_member_bytes = 512ull << 20;
    // The ull suffix matters: 2 << 30 does not fit a 32-bit int. The result is 2 GiB for the whole
    // book, against 512 MiB for one member.
    limits.max_total_bytes = 2ull << 30;
    limits.max_ratio = 200;
    return limits;
}

// The result is a view into the argument, so it must not outlive the text passed in. Text made up
// only of trimmed characters gives an empty view.
std::string_view trim(std::string_view text, std::string_view characters = " \t\r\n") {
    const auto start = text.find_first_not_of(characters);
    if (start == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(characters);
    return text.substr(start, end - start + 1);
}

// A string member of a JSON object; empty when the body is not an object or the member is
// missing or not a string.
std::string string_member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return {};
    const auto found = body.find(name);
    // The type is tested first because get<std::string>() throws on a number or a null.
    if (found == body.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// "epubs/<uid>" (spaces and slashes around it allowed) -> "<uid>".
std::string uid_from_epub_parameter(std::string_view value) {
    // Trimming comes before the search for the last slash: " /epubs/ab12/ " becomes "epubs/ab12"
    // and then "ab12". With the trailing slash left in, the uid would come out empty. A value
    // without a slash is taken whole.
    value = trim(value, " /");
    const auto slash = value.rfind('/');
    return std::string(slash == std::string_view::npos ? value : value.substr(slash + 1));
}

std::string query_of(const httplib::Request& request) {
    // Cut from the raw request target, so the escapes are still in place for decode_query.
    const auto mark = request.target.find('?');
    return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

// Deletes on a detached thread, so a large book holds up neither the reply nor the lock its caller
// has. The thread owns its copy of the path and touches nothing else, so it may outlive the server
// object. Errors are dropped.
void remove_folder_later(fs::path folder) {
    std::thread([folder = std::move(folder)] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }).detach();
}

void send_json(httplib::Response& response, const nlohmann::json& value) {
    response.status = 200;
    response.set_content(value.dump(), "application/json");
}
}  // namespace

fs::path HISTORY_DB_PATH() { return db_path("epub_server_history.sqlite"); }
fs::path WEB_RESOURCES_PATH() { return resources_path("readium_js_viewer_lite"); }
fs::path TEMPLATE_PATH() { return WEB_RESOURCES_PATH() / "templates"; }

EpubServingPaths EpubServingPaths::defaults() {
    return {HISTORY_DB_PATH(), WEB_RESOURCES_PATH(), TEMPLATE_PATH(),
            fs::temp_directory_path() /
                ("lexivore-web-viewer-" + local_server::SYS_EXECUTABLE_PATH_MD5_HASH())};
}

// A SHA-1 hash has 160 bits, which makes 40 hexadecimal digits. Upper-case digits are refused.
bool is_book_uid(std::string_view text) {
    return text.size() == 40 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Empties the whole unpack root, so two live instances must not share one: the second would delete
// the books the first has open.
EpubServingConfig::EpubServingConfig(EpubServingPaths paths) : paths_(std::move(paths)) {
    ensure_private_folder(paths_.unpack_root);
    // Folders a killed server left behind.
    std::error_code ec;
    // With the error code an unreadable root gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator(paths_.unpack_root, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
    history_ = database::open_connection({paths_.history_db}, true);
    database::guarded("Creating the web viewer history", [&] {
        // Table and index are created together or not at all, and IF NOT EXISTS lets each start
        // repeat this.
        database::WriteTransaction transaction(*history_);
        history_->exec(
            "CREATE TABLE IF NOT EXISTS history (book_uid varchar(128) NOT NULL, url text NOT "
            "NULL)");
        // The upsert in close_epub_view depends on this index: ON CONFLICT(book_uid) is an error
        // without a unique constraint on the column.
        history_->exec("CREATE UNIQUE INDEX IF NOT EXISTS book_uid ON history(book_uid)");
        transaction.commit();
    });
}

EpubServingConfig::~EpubServingConfig() {
    std::lock_guard guard(lock_);
    for (const auto& [uid, folder] : OPENED_EPUBS) {
        // Deleted in place, not through remove_folder_later, because the end of the process would
        // cut a detached thread short.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

// The handlers capture this, so the object must stay at its address for as long as the routes are
// in use.
std::vector<Route> EpubServingConfig::routes() {
    using local_server::RequestChecks;
    // Turns a member function into a plain callable for the route table.
    const auto bind = [this](void (EpubServingConfig::*view)(RequestContext&)) {
        return [this, view](RequestContext& context) { (this->*view)(context); };
    };
    // Only opening and closing a book, which change state, carry request checks. The HEAD route
    // has no path parameter although it shares its handler with the route below it.
    std::vector<Route> routes{
        {{"GET"}, "", {}, bind(&EpubServingConfig::index_view)},
        {{"POST"},
         "open_epub",
         RequestChecks::own_processes(),
         bind(&EpubServingConfig::open_epub_view)},
        {{"DELETE"},
         "close_epub",
         RequestChecks::state_changing(),
         bind(&EpubServingConfig::close_epub_view)},
        {{"HEAD"}, "epubs/<book_uid>", {}, bind(&EpubServingConfig::epub_archive_view)},
        {{"*"}, "epubs/<book_uid>/<path:path>", {}, bind(&EpubServingConfig::epub_archive_view)},
    };
    // Each name is both a URL segment and a folder under web_resources; file_serving_view reads it
    // back from the request path.
    for (const char* folder : {"css", "fonts", "font-faces", "images", "scripts"}) {
        routes.push_back({{"GET"},
                          std::string(folder) + "/<path:path>",
                          {},
                          bind(&EpubServingConfig::file_serving_view)});
    }
    return routes;
}

fs::path EpubServingConfig::extract_epub(const fs::path& epub) const {
    std::string name = (paths_.unpack_root / "book-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, hence the mutable string. The name is
    // new each time, so a book reopened right after closing does not meet its old folder while
    // that is still being deleted.
    if (::mkdtemp(name.data()) == nullptr) throw_os_error("Cannot create a folder for the book");
    const fs::path folder(name);
    try {
        utils::ExtractOptions options;
        options.flush = false;
        utils::safe_extract(epub, folder, book_limits(), options);
    } catch (...) {
        std::error_code ec;
        // A half-unpacked book is removed before the error goes on to the caller.
        fs::remove_all(folder, ec);
        throw;
    }
    return folder;
}

bool EpubServingConfig::has_open_books() const {
    std::lock_guard guard(lock_);
    return !OPENED_EPUBS.empty();
}

// Returns a copy, because another request may erase the entry as soon as the lock is released. The
// folder itself can vanish then too, so a caller must expect files to be missing.
std::optional<fs::path> EpubServingConfig::opened_folder(const std::string& book_uid) const {
    std::lock_guard guard(lock_);
    const auto found = OPENED_EPUBS.find(book_uid);
    if (found == OPENED_EPUBS.end()) return std::nullopt;
    return found->second;
}

void EpubServingConfig::open_epub_view(RequestContext& context) {
    // The false turns parse exceptions off; malformed text gives a discarded value instead, which
    // is answered with 400.
    const auto body = nlohmann::json::parse(context.request.body, nullptr, false);
    if (body.is_discarded()) return send_text(context.response, 400, "Malformed JSON body");
    const std::string filename = string_member(body, "filename");
    if (filename.empty()) return send_text(context.response, 400, "Missing epub file name");
    std::error_code ec;
    // Regular files only (a link to one counts): a FIFO or a device would hang or never end.
    if (!fs::is_regular_file(fs::status(filename, ec))) {
        return send_text(context.response, 400, "Bad epub file: " + filename);
    }
    std::string book_uid;
    try {
        // Done before the lock is taken, so hashing does not hold up other requests.
        book_uid = utils::generate_sha1hash(filename);
    } catch (const OSError&) {
        return send_text(context.response, 400, "Bad epub file: " + filename);
    }
    {
        // Under the lock: two requests for the same book unpack it once.
        std::lock_guard guard(lock_);
        if (!OPENED_EPUBS.contains(book_uid)) {
            // The folder is made before the entry, so a failed extraction leaves the book unopened
            // and a later request can try again. Requests that need the lock wait while the book
            // unpacks. A book already open skips this and gets the same uid back.
            OPENED_EPUBS.emplace(book_uid, extract_epub(filename));
            log().info("Opened the book {} in the web viewer.", book_uid);
        }
    }
    send_json(context.response, {{"book_uid", book_uid}});
}

void EpubServingConfig::close_epub_view(RequestContext& context) {
    const auto body = nlohmann::json::parse(context.request.body, nullptr, false);
    if (body.is_discarded()) return send_text(context.response, 400, "Malformed JSON body");
    // The view returned by trim points into a temporary that lives until the end of this
    // statement, so it is copied into a string at once.
    const std::string book_uid(trim(string_member(body, "book_uid")));
    const std::string position =
        local_server::percent_decode(trim(string_member(body, "position_url")));
    std::lock_guard guard(lock_);
    const auto found = OPENED_EPUBS.find(book_uid);
    if (found == OPENED_EPUBS.end()) {
        return send_text(context.response, 404, "Unown book uid " + book_uid);
    }
    // The path is handed over before the erase invalidates the iterator. Both steps come before
    // the database write, so if storing the position fails the book is closed all the same.
    remove_folder_later(found->second);
    OPENED_EPUBS.erase(found);
    // Without a position the one stored earlier is kept.
    if (!position.empty()) {
        database::guarded("Storing the web viewer position", [&] {
            database::WriteTransaction transaction(*history_);
            // One row per book: a first close inserts it and later ones overwrite its url.
            SQLite::Statement upsert(*history_,
                                     "INSERT INTO history (book_uid, url) VALUES (?, ?) "
                                     "ON CONFLICT(book_uid) DO UPDATE SET url = excluded.url");
            upsert.bind(1, book_uid);
            upsert.bind(2, position);
            upsert.exec();
            transaction.commit();
        });
    }
    send_json(context.response, {{"deleted", book_uid}});
}

// A failed read is logged and then looks like a book without a position. The lock is released
// before the logging, as the guard lives inside the try block.
std::optional<std::string> EpubServingConfig::stored_position(const std::string& book_uid) {
    try {
        std::lock_guard guard(lock_);
        SQLite::Statement query(*history_, "SELECT url FROM history WHERE book_uid = ?");
        query.bind(1, book_uid);
        if (query.executeStep()) return query.getColumn(0).getString();
    } catch (const std::exception& error) {
        // The page still opens, at its start.
        log_exception(log(), "Cannot read the web viewer history", error);
    }
    return std::nullopt;
}

// Sends the browser to the stored position at most once per visit. If "?epub=epubs/ab" is
// requested and "?epub=epubs/ab&p=5" is stored, the two differ and a 302 follows; the second
// request carries the stored query, finds it equal and gets the page.
void EpubServingConfig::index_view(RequestContext& context) {
    const std::string book_uid = uid_from_epub_parameter(context.request.get_param_value("epub"));
    if (!opened_folder(book_uid)) {
        return send_error_page(context, 404, "404 Not Found", kNotFoundMessage);
    }
    if (auto stored = stored_position(book_uid)) {
        std::string_view position = *stored;
        if (position.starts_with('?')) position.remove_prefix(1);
        auto items = local_server::decode_query(position);
        // Only a position of this very book: a stored query naming another book (or none)
        // would send the browser elsewhere, or round in circles.
        const auto epub = std::find_if(items.begin(), items.end(),
                                       [](const auto& item) { return item.first == "epub"; });
        const bool same_book =
            epub != items.end() && uid_from_epub_parameter(epub->second) == book_uid;
        // Compared as decoded pairs, so a query that differs only in its escaping does not cause
        // another redirect.
        if (same_book && items != local_server::decode_query(query_of(context.request))) {
            // Encoded afresh: a line break stored in the query cannot end the header early.
            const std::string location = "http://" + context.request.get_header_value("Host") +
                                         std::string(EPUB_SERVE_APP_PREFIX) + "?" +
                                         local_server::encode_query(items);
            context.response.set_redirect(location, 302);
            return;
        }
    }
    std::string page;
    {
        std::lock_guard guard(lock_);
        // Copied while the lock is held, since the reference points into the shared cache.
        page = get_template("index.html");
    }
    context.response.status = 200;
    context.response.set_content(page, "text/html; charset=utf-8");
}

// Methods other than GET are answered before any parameter is read, because the HEAD route
// supplies no "path".
void EpubServingConfig::epub_archive_view(RequestContext& context) {
    if (context.request.method != "GET") {
        return send_text(context.response, 301, "Moved Permanently");
    }
    const auto folder = opened_folder(context.param("book_uid"));
    if (!folder) {
        return send_error_page(context, 400, "Failed to load content",
                               "Cannot retreive content. Probably the eBook has been closed.");
    }
    // Files from the book are served with the sandbox option on; the viewer's own files in
    // file_serving_view go without it.
    local_server::serve_confined_file(context.response, *folder, context.param("path"),
                                      {.sandbox = true});
}

void EpubServingConfig::file_serving_view(RequestContext& context) {
    // The route's first segment names the folder.
    const std::string& path = context.request.path;
    // With the prefix removed, "css/a/b.css" gives the folder "css", while the "path" parameter
    // holds "a/b.css". Only the folders listed in routes can get here.
    const auto relative = std::string_view(path).substr(EPUB_SERVE_APP_PREFIX.size());
    const auto folder = relative.substr(0, relative.find('/'));
    local_server::serve_confined_file(context.response, paths_.web_resources / std::string(folder),
                                      context.param("path"));
}

// The caller must hold lock_, and must copy the text before letting it go. A template is read from
// disk once, so later edits show only after a restart; a failed read is not cached and is tried
// again.
const std::string& EpubServingConfig::get_template(const std::string& name) {
    auto found = templates_.find(name);
    if (found != templates_.end()) return found->second;
    std::ifstream in(paths_.templates / name, std::ios::binary);
    if (!in) throw OSError("Cannot read the template " + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return templates_.emplace(name, std::move(text)).first->second;
}

void EpubServingConfig::send_error_page(RequestContext& context, int status, std::string_view title,
                                        std::string_view message) {
    std::string page;
    {
        std::lock_guard guard(lock_);
        page = get_template("error.html");
    }
    const auto fill = [&page](std::string_view key, std::string_view value) {
        // Escaped so that titles and messages show as text and cannot add markup to the page.
        const std::string escaped = utils::escape_html(value);
        for (auto at = page.find(key); at != std::string::npos;
             at = page.find(key, at + escaped.size())) {
            page.replace(at, key.size(), escaped);
        }
    };
    fill("{{title}}", title);
    fill("{{message}}", message);
    context.response.status = status;
    context.response.set_content(page, "text/html; charset=utf-8");
}

EpubServingApp::EpubServingApp(EpubServingPaths paths)
    : config_(std::make_unique<EpubServingConfig>(std::move(paths))) {}

void _register_epub_serving_app(local_server::Router& router) {
    // Building the app runs the config's constructor, so mounting it already clears leftover
    // folders and opens the history database.
    router.mount(std::string(EPUB_SERVE_APP_PREFIX), std::make_shared<EpubServingApp>());
}

}  // namespace lexivore::epub_serve
