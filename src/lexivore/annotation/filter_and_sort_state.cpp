/*
 * Derives the starting view from whether a book is open: either branch sets the book id, sort
 * order and direction outright, while the other filter fields keep their defaults.
 */
#include "lexivore/annotation/filter_and_sort_state.h"

namespace lexivore::annotation {

FilterAndSortState FilterAndSortState::create_default(const std::optional<Book>& open_book) {
    FilterAndSortState state;
    if (open_book) {
        state.filter_criteria.book_id = open_book->id;
        state.sort_criteria = AnnotationSortCriteria::Page;
        state.asc = true;
    } else {
        state.filter_criteria.book_id = std::nullopt;
        state.sort_criteria = AnnotationSortCriteria::Date;
        state.asc = false;
    }
    return state;
}

}  // namespace lexivore::annotation
