#include "lexivore/database/migrations.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "lexivore/database/errors.h"
#include "lexivore/database/session.h"
#include "lexivore/logger.h"

namespace lexivore::database {

namespace fs = std::filesystem;

namespace {
auto logger() { return get_logger("database.migrations"); }

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DatabaseError("Cannot read the migration script " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw DatabaseError("Cannot read the migration script " + path.string());
    return ss.str();
}

// Skips blanks and comments at the start of a statement.
std::string_view strip_leading_comments(std::string_view s) {
    for (;;) {
        const auto start = s.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) return {};
        s.remove_prefix(start);
        if (s.starts_with("--")) {
            const auto end = s.find('\n');
            if (end == std::string_view::npos) return {};
            s.remove_prefix(end + 1);
        } else if (s.starts_with("/*")) {
            const auto end = s.find("*/", 2);
            if (end == std::string_view::npos) return {};
            s.remove_prefix(end + 2);
        } else {
            return s;
        }
    }
}

bool has_column(SQLite::Database& db, const std::string& table, const std::string& column) {
    SQLite::Statement q(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    q.bind(1, table);
    q.bind(2, column);
    return q.executeStep();
}

void execute_statement(SQLite::Database& db, std::string_view statement) {
    static const std::regex add_column(
        R"re(^ALTER\s+TABLE\s+"?(\w+)"?\s+ADD\s+(?:COLUMN\s+)?IF\s+NOT\s+EXISTS\s+"?(\w+)"?\s+([\s\S]*?)\s*;?\s*$)re",
        std::regex::icase);
    const std::string text(strip_leading_comments(statement));
    if (text.empty()) return;
    std::smatch m;
    if (std::regex_match(text, m, add_column)) {
        const std::string table = m[1], column = m[2];
        if (has_column(db, table, column)) return;
        db.exec("ALTER TABLE " + quote_identifier(table) + " ADD COLUMN " +
                quote_identifier(column) + " " + m[3].str());
        return;
    }
    db.exec(text);
}

void ensure_version_table(SQLite::Database& db, const std::string& table) {
    db.exec("CREATE TABLE IF NOT EXISTS " + quote_identifier(table) +
            " (revision VARCHAR(32) NOT NULL PRIMARY KEY)");
}

void record_revision(SQLite::Database& db, const std::string& table, const std::string& revision) {
    ensure_version_table(db, table);
    db.exec("DELETE FROM " + quote_identifier(table));
    SQLite::Statement insert(db, "INSERT INTO " + quote_identifier(table) + " (revision) VALUES (?)");
    insert.bind(1, revision);
    insert.exec();
}
}  // namespace

void execute_script(SQLite::Database& db, std::string_view sql) {
    std::string pending;
    for (char c : sql) {
        pending += c;
        if (c == ';' && sqlite3_complete(pending.c_str())) {
            execute_statement(db, pending);
            pending.clear();
        }
    }
    if (!strip_leading_comments(pending).empty()) {
        throw DatabaseError("Incomplete SQL statement at the end of a script: " + pending);
    }
}

std::vector<MigrationScript> list_migration_scripts(const fs::path& folder) {
    static const std::regex name_pattern(R"(^(\d+)_[A-Za-z0-9_]+\.sql$)");
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        throw DatabaseError("Cannot read the folder of migration scripts " + folder.string() +
                            ": " + ec.message());
    }
    std::vector<std::pair<unsigned long long, MigrationScript>> found;
    std::set<unsigned long long> numbers;
    for (const auto& entry : it) {
        const auto name = entry.path().filename().string();
        if (entry.path().extension() != ".sql") continue;
        std::smatch m;
        if (!std::regex_match(name, m, name_pattern)) {
            throw DatabaseError("Badly named migration script " + entry.path().string());
        }
        const auto number = std::stoull(m[1]);
        if (!numbers.insert(number).second) {
            throw DatabaseError("Two migration scripts share the number " + m[1].str() + " in " +
                                folder.string());
        }
        found.push_back({number, MigrationScript{m[1], entry.path()}});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MigrationScript> scripts;
    for (auto& f : found) scripts.push_back(std::move(f.second));
    return scripts;
}

std::optional<std::string> recorded_revision(SQLite::Database& db,
                                             const std::string& version_table) {
    if (!db.tableExists(version_table)) return std::nullopt;
    SQLite::Statement q(db, "SELECT revision FROM " + quote_identifier(version_table));
    std::optional<std::string> revision;
    while (q.executeStep()) {
        if (revision) throw DatabaseError("The table " + version_table + " holds several revisions");
        revision = q.getColumn(0).getString();
    }
    return revision;
}

std::optional<std::string> run_migrations(SQLite::Database& db, const MigrationSettings& settings) {
    return guarded("Database migration failed", [&]() -> std::optional<std::string> {
        std::set<std::string> tables;
        SQLite::Statement names(db, "SELECT name FROM sqlite_master WHERE type='table';");
        while (names.executeStep()) tables.insert(names.getColumn(0).getString());

        auto revision = recorded_revision(db, settings.version_table);
        logger()->info("Current revision is {}", revision.value_or("none"));
        logger()->info("Running database migrations and setup");

        const auto scripts = list_migration_scripts(settings.scripts_folder);
        const auto& baseline = settings.baseline;
        if (!revision && baseline && tables.count(baseline->marker_table)) {
            logger()->info(
                "No revision was found, but the database appears to be at the baseline required "
                "to begin tracking.");
            logger()->info("Recording the baseline revision {}.", baseline->revision);
            WriteTransaction tx(db);
            record_revision(db, settings.version_table, baseline->revision);
            tx.commit();
            revision = baseline->revision;
        }

        std::size_t next = 0;
        if (revision && !(baseline && *revision == baseline->revision)) {
            auto at = std::find_if(scripts.begin(), scripts.end(),
                                   [&](const auto& s) { return s.revision == *revision; });
            if (at == scripts.end()) {
                throw DatabaseError("The database is at revision " + *revision +
                                    ", which this version of the program does not know");
            }
            next = static_cast<std::size_t>(at - scripts.begin()) + 1;
        }
        for (; next < scripts.size(); ++next) {
            const auto& script = scripts[next];
            const auto sql = read_text(script.path);
            logger()->info("Running migration {}", script.path.filename().string());
            try {
                WriteTransaction tx(db);
                execute_script(db, sql);
                record_revision(db, settings.version_table, script.revision);
                tx.commit();
            } catch (const std::exception& e) {
                throw DatabaseError("Migration " + script.path.filename().string() +
                                    " failed: " + e.what());
            }
            revision = script.revision;
        }
        return revision;
    });
}

std::optional<std::string> migrate_database_file(const fs::path& file,
                                                 const MigrationSettings& settings) {
    auto db = guarded("Cannot open the database " + file.string(),
                      [&] { return open_connection(ConnectionSettings{file}, true); });
    return run_migrations(*db, settings);
}

}  // namespace lexivore::database
