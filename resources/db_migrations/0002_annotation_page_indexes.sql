-- The caret handler reads the current page's bookmarks, comments and highlights at every caret
-- move: one index per table over the book and the page keeps those reads off a table scan.
CREATE INDEX IF NOT EXISTS ix_bookmark_book_id_page_number ON bookmark (book_id, page_number);
CREATE INDEX IF NOT EXISTS ix_note_book_id_page_number ON note (book_id, page_number);
CREATE INDEX IF NOT EXISTS ix_quote_book_id_page_number ON quote (book_id, page_number);
