// What the local bookshelf's commands ask of the person using them. The bookshelf window
// answers with its dialogs and message boxes; tests answer from a script.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_fts.h"

namespace lexivore::bookshelf::local_bookshelf {

enum class MessageIcon { Information, Warning, Error, Exclamation };

// A reading list (none: no reading list), collections, and whether to index.
struct Classification {
    std::optional<std::string> category;
    std::vector<std::string> tags;
    bool should_add_to_fts = true;
};

struct FolderImport {
    std::filesystem::path folder;
    std::optional<std::string> category;
    bool should_add_to_fts = true;
};

struct SearchQuery {
    std::string query;
    bool search_titles = true;
    bool search_contents = true;
};

class LocalBookshelfPrompts {
public:
    virtual ~LocalBookshelfPrompts() = default;

    // Yes and No with the exclamation icon; true for Yes.
    virtual bool ask_yes_no(const std::string& message, const std::string& title) = 0;
    // None when cancelled.
    virtual std::optional<std::string> ask_text(const std::string& prompt, const std::string& title,
                                                const std::string& initial = {}) = 0;
    virtual void show_message(const std::string& message, const std::string& title, MessageIcon icon) = 0;

    // Files to import (none chosen: empty).
    virtual std::vector<std::filesystem::path> choose_files_to_import() = 0;
    // The classification dialog; `index_choice` false shows the index box disabled and undetermined.
    virtual std::optional<Classification> edit_classification(const std::vector<std::string>& categories,
                                                              const std::optional<std::string>& category,
                                                              const std::vector<std::string>& tags,
                                                              bool index_choice) = 0;
    virtual std::optional<FolderImport> choose_folder_import(const std::vector<std::string>& categories) = 0;
    virtual std::optional<SearchQuery> ask_search_query() = 0;
    virtual void show_search_results(std::vector<FullTextSearchResult> title_results,
                                     std::vector<FullTextSearchResult> content_results) = 0;
    // (source path, title) of each document that failed to bundle.
    virtual void show_bundle_errors(const std::vector<std::pair<std::string, std::string>>& failures,
                                    const std::string& title) = 0;

    // Runs `task` off the GUI thread behind a busy notice with `message`, then `done` on the GUI
    // thread with the task's error (none on success).
    virtual void run_busy(const std::string& message, std::function<void()> task,
                          std::function<void(std::exception_ptr)> done) = 0;
};

}  // namespace lexivore::bookshelf::local_bookshelf
