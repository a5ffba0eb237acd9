/*
 * Turns a built query into SQL text with bound values, and supplies the text matching and tag
 * splitting the annotators use. `sql_tail` writes the clauses and `bind_to` fills their
 * placeholders, so values must have been added in the order of the question marks.
 */
#include "lexivore/annotation/annotator.h"

#include <unicode/unistr.h>

#include "lexivore/database/repository.h"

namespace lexivore::annotation {

// A book id of 0 counts as no restriction here, so a default filter leaves the list whole.
bool AnnotationFilterCriteria::any() const {
    return (book_id && *book_id != 0) || !tag.empty() || !section_title.empty() ||
           !content_snip.empty();
}

std::string AnnotationQuery::sql_tail() const {
    std::string sql;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    }
    if (!order.empty()) sql += " ORDER BY " + order;
    return sql;
}

void AnnotationQuery::bind_to(SQLite::Statement& statement) const {
    int index = 0;
    for (const auto& param : params) {
        // SQLite numbers parameters from 1, hence the increment before use.
        std::visit([&](const auto& value) { database::bind_value(statement, ++index, value); },
                   param);
    }
}

namespace {
icu::UnicodeString folded(std::string_view text) {
    auto out = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    out.foldCase();
    return out;
}
}  // namespace

bool contains_folded(std::string_view text, std::string_view snippet) {
    return folded(text).indexOf(folded(snippet)) >= 0;
}

std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> words;
    std::vector<std::string> seen;
    std::size_t i = 0;
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !blank(text[j])) ++j;
        if (j > i) {
            std::string word(text.substr(i, j - i));
            // Duplicates are found by the normalized form, while the word is returned as typed: "
            // red  blue red" gives "red" and "blue". Blank text gives an empty list.
            auto normal = database::normalize_tag(word);
            if (std::find(seen.begin(), seen.end(), normal) == seen.end()) {
                seen.push_back(std::move(normal));
                words.push_back(std::move(word));
            }
        }
        i = j;
    }
    return words;
}

}  // namespace lexivore::annotation
