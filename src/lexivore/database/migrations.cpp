/*
 * Brings a SQLite file up to date by running the numbered scripts that come after its recorded
 * revision. run_migrations reads the revision, lists the scripts in numeric order, finds where to
 * start and runs each remaining script in its own transaction together with the new revision row.
 * execute_script cuts a script into statements, and execute_statement passes them to SQLite,
 * except for the conditional ADD COLUMN form, which it parses and carries out itself. A failure
 * therefore loses only the script it occurred in, and the next run resumes there.
 */
#include "lexivore/database/migrations.h"

#include <algorithm>
#include <cctype>
#include <fstream>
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

// Doubles any quote inside the name, as SQL requires: a"b becomes "a""b". Table and column names
// cannot be bound as parameters, so they are put into the SQL text through this function.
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
    // An empty file is no error here: the insertion then sets the fail bit of `ss`, not the bad
    // bit of `in`, and the result is an empty string.
    if (in.bad()) throw DatabaseError("Cannot read the migration script " + path.string());
    return ss.str();
}

// Skips blanks and comments at the start of a statement.
std::string_view strip_leading_comments(std::string_view s) {
    // Loops because blanks and both kinds of comment may alternate before the statement. A comment
    // that never ends takes the rest of the text, which leaves an empty view.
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

// Reads the next word (letters, digits, "_", optionally in double quotes) after blanks.
std::optional<std::string> next_word(std::string_view& s) {
    const auto start = s.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    s.remove_prefix(start);
    const bool quoted = s.starts_with('"');
    if (quoted) s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_')) ++n;
    // On failure `s` may already have been advanced, so a caller that wants to try something else
    // must work on a copy, as keyword() does.
    if (n == 0) return std::nullopt;
    std::string word(s.substr(0, n));
    s.remove_prefix(n);
    if (quoted) {
        if (!s.starts_with('"')) return std::nullopt;
        s.remove_prefix(1);
    }
    return word;
}

// Consumes the word only when it matches, whatever its case in the script; otherwise `s` stays
// where it was. `expected` must be given in upper case.
bool keyword(std::string_view& s, std::string_view expected) {
    auto copy = s;
    const auto word = next_word(copy);
    if (!word || word->size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>((*word)[i])) != expected[i]) return false;
    }
    s = copy;
    return true;
}

// The parts of a conditional ADD COLUMN. `definition` is the text right after the column name,
// with its leading blank kept.
struct AddColumnIfMissing {
    std::string table, column, definition;
};

// "ALTER TABLE t ADD [COLUMN] IF NOT EXISTS c <definition>", which SQLite does not know.
std::optional<AddColumnIfMissing> parse_add_column_if_missing(std::string_view s) {
    if (!keyword(s, "ALTER") || !keyword(s, "TABLE")) return std::nullopt;
    auto table = next_word(s);
    if (!table || !keyword(s, "ADD")) return std::nullopt;
    // The result is ignored because the word COLUMN is optional, and a mismatch consumes nothing.
    keyword(s, "COLUMN");
    if (!keyword(s, "IF") || !keyword(s, "NOT") || !keyword(s, "EXISTS")) return std::nullopt;
    auto column = next_word(s);
    if (!column) return std::nullopt;
    // "ALTER TABLE t ADD COLUMN IF NOT EXISTS c INTEGER DEFAULT 0;" gives table "t", column "c"
    // and definition " INTEGER DEFAULT 0", without the semicolon.
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';')) {
        s.remove_suffix(1);
    }
    return AddColumnIfMissing{*table, *column, std::string(s)};
}

void execute_statement(SQLite::Database& db, std::string_view statement) {
    // Leading comments must go first, since the parser expects ALTER as the very first word.
    const std::string text(strip_leading_comments(statement));
    if (text.empty()) return;
    if (const auto add = parse_add_column_if_missing(text)) {
        if (has_column(db, add->table, add->column)) return;
        // No separator is added before the definition because it still carries its own leading
        // blank.
        db.exec("ALTER TABLE " + quote_identifier(add->table) + " ADD COLUMN " +
                quote_identifier(add->column) + add->definition);
        return;
    }
    db.exec(text);
}

// "<digits>_<letters, digits, _>.sql" gives the digits.
std::optional<std::string> script_revision(const std::string& name) {
    if (!name.ends_with(".sql")) return std::nullopt;
    const std::string_view stem(name.data(), name.size() - 4);
    const auto underscore = stem.find('_');
    // Refuses a name without digits before the first underscore, without an underscore, or with
    // nothing after it. "0012_add_tags.sql" passes and gives "0012", with its leading zeros.
    if (underscore == 0 || underscore == std::string_view::npos || underscore + 1 == stem.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const auto c = static_cast<unsigned char>(stem[i]);
        const bool ok = i < underscore ? std::isdigit(c) : (std::isalnum(c) || c == '_');
        if (!ok) return std::nullopt;
    }
    return std::string(stem.substr(0, underscore));
}

void ensure_version_table(SQLite::Database& db, const std::string& table) {
    db.exec("CREATE TABLE IF NOT EXISTS " + quote_identifier(table) +
            " (revision VARCHAR(32) NOT NULL PRIMARY KEY)");
}

// Deleting before inserting keeps the table at one row, which recorded_revision relies on. Call it
// inside a transaction, or a failure between the two steps would leave the file without a
// revision.
void record_revision(SQLite::Database& db, const std::string& table, const std::string& revision) {
    ensure_version_table(db, table);
    db.exec("DELETE FROM " + quote_identifier(table));
    SQLite::Statement insert(db,
                             "INSERT INTO " + quote_identifier(table) + " (revision) VALUES (?)");
    insert.bind(1, revision);
    insert.exec();
}
}  // namespace

void execute_script(SQLite::Database& db, std::string_view sql) {
    std::string pending;
    for (char c : sql) {
        pending += c;
        // A semicolon alone does not end a statement: sqlite3_complete rejects one inside a
        // string, a comment or the body of a CREATE TRIGGER, so a trigger stays whole up to the
        // semicolon after its END.
        if (c == ';' && sqlite3_complete(pending.c_str())) {
            execute_statement(db, pending);
            pending.clear();
        }
    }
    // Only blanks and comments may follow the last semicolon. The earlier statements have already
    // run when this throws, so undoing them is up to the caller's transaction.
    if (!strip_leading_comments(pending).empty()) {
        throw DatabaseError("Incomplete SQL statement at the end of a script: " + pending);
    }
}

std::vector<MigrationScript> list_migration_scripts(const fs::path& folder) {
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
        const auto revision = script_revision(name);
        // At most 18 digits always fit in an unsigned long long, so std::stoull below cannot
        // overflow.
        if (!revision || revision->size() > 18) {
            throw DatabaseError("Badly named migration script " + entry.path().string());
        }
        const auto number = std::stoull(*revision);
        // Compares numbers, not text, so "1_a.sql" and "01_b.sql" clash.
        if (!numbers.insert(number).second) {
            throw DatabaseError("Two migration scripts share the number " + *revision + " in " +
                                folder.string());
        }
        found.push_back({number, MigrationScript{*revision, entry.path()}});
    }
    // Directory iteration has no defined order. Sorting by number puts 9 before 10, which sorting
    // the names as text would not.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MigrationScript> scripts;
    for (auto& f : found) scripts.push_back(std::move(f.second));
    return scripts;
}

std::optional<std::string> recorded_revision(SQLite::Database& db,
                                             const std::string& version_table) {
    // A version table without rows also yields nothing, just like a missing table.
    if (!db.tableExists(version_table)) return std::nullopt;
    SQLite::Statement q(db, "SELECT revision FROM " + quote_identifier(version_table));
    std::optional<std::string> revision;
    while (q.executeStep()) {
        if (revision)
            throw DatabaseError("The table " + version_table + " holds several revisions");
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
        // Applies to a file that has the marker table but no revision. Recording the baseline in
        // its own transaction keeps it even if the first script then fails.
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
        // A new file and one at the baseline both start at the first script. Otherwise the
        // recorded text is looked up: with scripts 0001, 0002 and 0003 and revision "0002", `at`
        // has index 1 and `next` becomes 2, so only 0003 runs. The match is on text, so
        // renumbering "0002" to "2" would make existing files unknown.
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
                // The script and its revision row commit together. If either fails, neither stays,
                // while the scripts before it remain committed.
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
    // Opening has a guard of its own, whose message carries the file path.
    auto db = guarded("Cannot open the database " + file.string(),
                      [&] { return open_connection(ConnectionSettings{file}, true); });
    return run_migrations(*db, settings);
}

}  // namespace lexivore::database
