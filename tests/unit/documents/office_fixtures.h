// Office documents made at test time: pandoc writes DOCX, ODT and PPTX from one Markdown source,
// and small packages are zipped by hand where a case needs a part pandoc never writes.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"
#include "support/tools.h"

namespace lexivore::testing::office {

using lexivore::testing::run_tool;
using lexivore::testing::tool_exists;

// Headings, nested lists, a table, links, a footnote, speaker notes and core properties.
inline const char* kMarkdownSource = R"(---
title: Office Fixture
author: Ada Writer
date: 2021-03-04
lang: de-DE
---

# First Chapter

Intro paragraph with **bold**, *italic* and a [web link](https://example.com/page).

- bullet one
- bullet two
    - nested bullet

1. step one
2. step two

::: notes
Speaker says hello.
:::

# Second Section {#second}

| Name  | Value |
|-------|-------|
| alpha | 1     |
| beta  | 2     |

See [the second section](#second) and a note.[^n]

[^n]: The note text.
)";

// Writes `extension` ("docx", "odt", "pptx") from the Markdown source with pandoc; an empty
// path when pandoc is not there or fails.
inline std::filesystem::path pandoc_fixture(const std::string& extension, const std::string& markdown = kMarkdownSource,
                                            const std::string& stem = "fixture") {
    if (!tool_exists("pandoc")) return {};
    const auto dir = make_temp_dir("pandoc");
    const auto source = write_file(dir / "source.md", markdown);
    const auto target = dir / (stem + "." + extension);
    if (run_tool({"pandoc", source.string(), "-o", target.string()}) != 0) return {};
    return target;
}

// A ZIP of the given members (name -> bytes), stored in the given order.
inline std::filesystem::path make_zip(const std::filesystem::path& path,
                                      const std::vector<std::pair<std::string, std::string>>& members) {
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    std::vector<std::string> keep;
    keep.reserve(members.size());
    for (const auto& [name, bytes] : members) {
        keep.push_back(bytes);
        zip_source_t* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return path;
}

// Every member of an existing ZIP, in order, with `replace` applied (an empty value removes).
inline std::vector<std::pair<std::string, std::string>> zip_members(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, std::string>> out;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open failed");
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (f != nullptr) {
            zip_fread(f, bytes.data(), bytes.size());
            zip_fclose(f);
        }
        out.emplace_back(st.name, std::move(bytes));
    }
    zip_discard(archive);
    return out;
}

// A copy of a package with members replaced (name -> bytes) or removed (name -> nothing).
inline std::filesystem::path rewrite_zip(const std::filesystem::path& source, const std::filesystem::path& target,
                                         const std::map<std::string, std::optional<std::string>>& changes) {
    auto members = zip_members(source);
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& [name, bytes] : members) {
        const auto it = changes.find(name);
        if (it == changes.end()) kept.emplace_back(name, std::move(bytes));
        else if (it->second) kept.emplace_back(name, *it->second);
    }
    for (const auto& [name, bytes] : changes) {
        const bool present = std::any_of(kept.begin(), kept.end(), [&](const auto& m) { return m.first == name; });
        if (!present && bytes) kept.emplace_back(name, *bytes);
    }
    return make_zip(target, kept);
}

}  // namespace lexivore::testing::office
