// What a manager shows: its filter, sort order and direction.
#pragma once

#include "lexivore/annotation/annotator.h"

namespace lexivore::annotation {

struct FilterAndSortState {
    AnnotationFilterCriteria filter_criteria;
    AnnotationSortCriteria sort_criteria = AnnotationSortCriteria::Date;
    bool asc = false;

    // With an open book: that book, by page, ascending. Without: every book, newest first.
    template <class A>
    static FilterAndSortState create_default(const Annotator<A>& annotator) {
        return create_default(annotator.current_book());
    }
    static FilterAndSortState create_default(const std::optional<Book>& open_book);
};

}  // namespace lexivore::annotation
