// The EPUB web viewer's server side, mounted at "/web_viewer/" on the local server: it unpacks
// books into private temporary folders, serves the browser-side reader and the books' files,
// and keeps, per book, the reading position its page reported when it closed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/local_server/router.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace lexivore::epub_serve {

inline constexpr std::string_view EPUB_SERVE_APP_PREFIX = "/web_viewer/";

// db_path("epub_server_history.sqlite")
std::filesystem::path HISTORY_DB_PATH();
// resources_path("readium_js_viewer_lite")
std::filesystem::path WEB_RESOURCES_PATH();
// Its "templates" folder: "index.html" and "error.html".
std::filesystem::path TEMPLATE_PATH();

// Where the application keeps its files; tests give their own.
struct EpubServingPaths {
    std::filesystem::path history_db;
    std::filesystem::path web_resources;
    std::filesystem::path templates;
    // The private folder below which books are unpacked (emptied at start: only the server
    // holding the port file's lock uses it).
    std::filesystem::path unpack_root;

    static EpubServingPaths defaults();
};

// The book uid: SHA-1 of the content as 40 lower-case hexadecimal digits.
bool is_book_uid(std::string_view text);

class EpubServingConfig {
  public:
    explicit EpubServingConfig(EpubServingPaths paths = EpubServingPaths::defaults());
    // Removes every folder still unpacked.
    ~EpubServingConfig();
    EpubServingConfig(const EpubServingConfig&) = delete;
    EpubServingConfig& operator=(const EpubServingConfig&) = delete;

    std::vector<local_server::Route> routes();

    void open_epub_view(local_server::RequestContext& context);
    void close_epub_view(local_server::RequestContext& context);
    void index_view(local_server::RequestContext& context);
    void epub_archive_view(local_server::RequestContext& context);
    void file_serving_view(local_server::RequestContext& context);

    // Unpacks the book into a new folder below the unpack root and answers it; raises
    // utils::ArchiveError for an archive that is unreadable or over the caps.
    std::filesystem::path extract_epub(const std::filesystem::path& epub) const;

    bool has_open_books() const;
    // The unpacked folder of an open book.
    std::optional<std::filesystem::path> opened_folder(const std::string& book_uid) const;

  private:
    const std::string& get_template(const std::string& name);
    void send_error_page(local_server::RequestContext& context, int status, std::string_view title,
                         std::string_view message);
    std::optional<std::string> stored_position(const std::string& book_uid);

    EpubServingPaths paths_;
    // The application lock: over OPENED_EPUBS, the history connection and the templates.
    mutable std::mutex lock_;
    std::map<std::string, std::filesystem::path> OPENED_EPUBS;
    std::unique_ptr<SQLite::Database> history_;
    std::map<std::string, std::string> templates_;
};

class EpubServingApp final : public local_server::WebApp {
  public:
    explicit EpubServingApp(EpubServingPaths paths = EpubServingPaths::defaults());
    std::vector<local_server::Route> routes() override { return config_->routes(); }
    bool is_busy() const override { return config_->has_open_books(); }
    EpubServingConfig& config() { return *config_; }

  private:
    std::unique_ptr<EpubServingConfig> config_;
};

// Receiver of "local_server/booting": mounts a new EpubServingApp at EPUB_SERVE_APP_PREFIX.
void _register_epub_serving_app(local_server::Router& router);

}  // namespace lexivore::epub_serve
