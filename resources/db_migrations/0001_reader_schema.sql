-- Brings a new file, or any file that already has a "book" table, to the reader schema.
-- Every statement is idempotent and nothing is dropped, so rows of older files survive.
-- "ADD COLUMN IF NOT EXISTS" is understood by the migration runner: it adds the column only
-- when the table lacks it. Added columns go to the end of the table, and an added NOT NULL
-- column needs a constant default.

CREATE TABLE IF NOT EXISTS book (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(512) NOT NULL,
    uri VARCHAR(1024) NOT NULL,
    content_hash TEXT
);

CREATE TABLE IF NOT EXISTS document_position_info (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(512) NOT NULL,
    uri VARCHAR(1024) NOT NULL,
    content_hash TEXT,
    last_page INTEGER DEFAULT 0,
    last_position INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS recent_document (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(512) NOT NULL,
    uri VARCHAR(1024) NOT NULL,
    content_hash TEXT,
    last_opened_on DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now') || '000')
);

CREATE TABLE IF NOT EXISTS pinned_document (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(512) NOT NULL,
    uri VARCHAR(1024) NOT NULL,
    content_hash TEXT,
    last_opened_on DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now') || '000'),
    is_pinned BOOLEAN DEFAULT 0,
    pinning_order INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS bookmark (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(255) NOT NULL,
    page_number INTEGER NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    section_title VARCHAR(1024) NOT NULL,
    section_identifier VARCHAR(1024) NOT NULL,
    date_created DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now') || '000'),
    date_updated DATETIME,
    book_id INTEGER NOT NULL REFERENCES book (id)
);

CREATE TABLE IF NOT EXISTS note (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(255) NOT NULL,
    page_number INTEGER NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    section_title VARCHAR(1024) NOT NULL,
    section_identifier VARCHAR(1024) NOT NULL,
    date_created DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now') || '000'),
    date_updated DATETIME,
    book_id INTEGER NOT NULL REFERENCES book (id),
    content TEXT NOT NULL,
    start_pos INTEGER DEFAULT NULL,
    end_pos INTEGER DEFAULT NULL
);

CREATE TABLE IF NOT EXISTS quote (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(255) NOT NULL,
    page_number INTEGER NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    section_title VARCHAR(1024) NOT NULL,
    section_identifier VARCHAR(1024) NOT NULL,
    date_created DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now') || '000'),
    date_updated DATETIME,
    book_id INTEGER NOT NULL REFERENCES book (id),
    content TEXT NOT NULL,
    start_pos INTEGER NOT NULL,
    end_pos INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS note_tag (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(512) NOT NULL
);

CREATE TABLE IF NOT EXISTS quote_tag (
    id INTEGER NOT NULL PRIMARY KEY,
    title VARCHAR(512) NOT NULL
);

CREATE TABLE IF NOT EXISTS notes_tags (
    note_id INTEGER REFERENCES note (id),
    note_tag_id INTEGER REFERENCES note_tag (id)
);

CREATE TABLE IF NOT EXISTS quotes_tags (
    quote_id INTEGER REFERENCES quote (id),
    quote_tag_id INTEGER REFERENCES quote_tag (id)
);

-- Columns that older files may lack.
ALTER TABLE book ADD COLUMN IF NOT EXISTS title VARCHAR(512) NOT NULL DEFAULT '';
ALTER TABLE book ADD COLUMN IF NOT EXISTS uri VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE book ADD COLUMN IF NOT EXISTS content_hash TEXT;

ALTER TABLE document_position_info ADD COLUMN IF NOT EXISTS title VARCHAR(512) NOT NULL DEFAULT '';
ALTER TABLE document_position_info ADD COLUMN IF NOT EXISTS uri VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE document_position_info ADD COLUMN IF NOT EXISTS content_hash TEXT;
ALTER TABLE document_position_info ADD COLUMN IF NOT EXISTS last_page INTEGER DEFAULT 0;
ALTER TABLE document_position_info ADD COLUMN IF NOT EXISTS last_position INTEGER DEFAULT 0;

ALTER TABLE recent_document ADD COLUMN IF NOT EXISTS title VARCHAR(512) NOT NULL DEFAULT '';
ALTER TABLE recent_document ADD COLUMN IF NOT EXISTS uri VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE recent_document ADD COLUMN IF NOT EXISTS content_hash TEXT;
ALTER TABLE recent_document ADD COLUMN IF NOT EXISTS last_opened_on DATETIME;

ALTER TABLE pinned_document ADD COLUMN IF NOT EXISTS title VARCHAR(512) NOT NULL DEFAULT '';
ALTER TABLE pinned_document ADD COLUMN IF NOT EXISTS uri VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE pinned_document ADD COLUMN IF NOT EXISTS content_hash TEXT;
ALTER TABLE pinned_document ADD COLUMN IF NOT EXISTS last_opened_on DATETIME;
ALTER TABLE pinned_document ADD COLUMN IF NOT EXISTS is_pinned BOOLEAN DEFAULT 0;
ALTER TABLE pinned_document ADD COLUMN IF NOT EXISTS pinning_order INTEGER DEFAULT 0;

ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS title VARCHAR(255) NOT NULL DEFAULT '';
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS page_number INTEGER NOT NULL DEFAULT 0;
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS position INTEGER NOT NULL DEFAULT 0;
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS section_title VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS section_identifier VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS date_created DATETIME;
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS date_updated DATETIME;
ALTER TABLE bookmark ADD COLUMN IF NOT EXISTS book_id INTEGER NOT NULL DEFAULT 0 REFERENCES book (id);

ALTER TABLE note ADD COLUMN IF NOT EXISTS title VARCHAR(255) NOT NULL DEFAULT '';
ALTER TABLE note ADD COLUMN IF NOT EXISTS page_number INTEGER NOT NULL DEFAULT 0;
ALTER TABLE note ADD COLUMN IF NOT EXISTS position INTEGER NOT NULL DEFAULT 0;
ALTER TABLE note ADD COLUMN IF NOT EXISTS section_title VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE note ADD COLUMN IF NOT EXISTS section_identifier VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE note ADD COLUMN IF NOT EXISTS date_created DATETIME;
ALTER TABLE note ADD COLUMN IF NOT EXISTS date_updated DATETIME;
ALTER TABLE note ADD COLUMN IF NOT EXISTS book_id INTEGER NOT NULL DEFAULT 0 REFERENCES book (id);
ALTER TABLE note ADD COLUMN IF NOT EXISTS content TEXT NOT NULL DEFAULT '';
ALTER TABLE note ADD COLUMN IF NOT EXISTS start_pos INTEGER DEFAULT NULL;
ALTER TABLE note ADD COLUMN IF NOT EXISTS end_pos INTEGER DEFAULT NULL;

ALTER TABLE quote ADD COLUMN IF NOT EXISTS title VARCHAR(255) NOT NULL DEFAULT '';
ALTER TABLE quote ADD COLUMN IF NOT EXISTS page_number INTEGER NOT NULL DEFAULT 0;
ALTER TABLE quote ADD COLUMN IF NOT EXISTS position INTEGER NOT NULL DEFAULT 0;
ALTER TABLE quote ADD COLUMN IF NOT EXISTS section_title VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE quote ADD COLUMN IF NOT EXISTS section_identifier VARCHAR(1024) NOT NULL DEFAULT '';
ALTER TABLE quote ADD COLUMN IF NOT EXISTS date_created DATETIME;
ALTER TABLE quote ADD COLUMN IF NOT EXISTS date_updated DATETIME;
ALTER TABLE quote ADD COLUMN IF NOT EXISTS book_id INTEGER NOT NULL DEFAULT 0 REFERENCES book (id);
ALTER TABLE quote ADD COLUMN IF NOT EXISTS content TEXT NOT NULL DEFAULT '';
ALTER TABLE quote ADD COLUMN IF NOT EXISTS start_pos INTEGER NOT NULL DEFAULT 0;
ALTER TABLE quote ADD COLUMN IF NOT EXISTS end_pos INTEGER NOT NULL DEFAULT 0;

ALTER TABLE note_tag ADD COLUMN IF NOT EXISTS title VARCHAR(512) NOT NULL DEFAULT '';
ALTER TABLE quote_tag ADD COLUMN IF NOT EXISTS title VARCHAR(512) NOT NULL DEFAULT '';

ALTER TABLE notes_tags ADD COLUMN IF NOT EXISTS note_id INTEGER REFERENCES note (id);
ALTER TABLE notes_tags ADD COLUMN IF NOT EXISTS note_tag_id INTEGER REFERENCES note_tag (id);
ALTER TABLE quotes_tags ADD COLUMN IF NOT EXISTS quote_id INTEGER REFERENCES quote (id);
ALTER TABLE quotes_tags ADD COLUMN IF NOT EXISTS quote_tag_id INTEGER REFERENCES quote_tag (id);

-- Unique columns.
CREATE UNIQUE INDEX IF NOT EXISTS ix_book_uri ON book (uri);
CREATE UNIQUE INDEX IF NOT EXISTS ix_document_position_info_uri ON document_position_info (uri);
CREATE UNIQUE INDEX IF NOT EXISTS ix_recent_document_uri ON recent_document (uri);
CREATE UNIQUE INDEX IF NOT EXISTS ix_pinned_document_uri ON pinned_document (uri);
CREATE UNIQUE INDEX IF NOT EXISTS ix_note_tag_title ON note_tag (title);
CREATE UNIQUE INDEX IF NOT EXISTS ix_quote_tag_title ON quote_tag (title);

-- Lookups by content hash, by owner, by tag link and the recent list's order.
CREATE INDEX IF NOT EXISTS ix_book_content_hash ON book (content_hash);
CREATE INDEX IF NOT EXISTS ix_document_position_info_content_hash ON document_position_info (content_hash);
CREATE INDEX IF NOT EXISTS ix_recent_document_content_hash ON recent_document (content_hash);
CREATE INDEX IF NOT EXISTS ix_pinned_document_content_hash ON pinned_document (content_hash);
CREATE INDEX IF NOT EXISTS ix_recent_document_last_opened_on ON recent_document (last_opened_on);
CREATE INDEX IF NOT EXISTS ix_bookmark_book_id ON bookmark (book_id);
CREATE INDEX IF NOT EXISTS ix_note_book_id ON note (book_id);
CREATE INDEX IF NOT EXISTS ix_quote_book_id ON quote (book_id);
CREATE INDEX IF NOT EXISTS ix_notes_tags_note_id ON notes_tags (note_id);
CREATE INDEX IF NOT EXISTS ix_notes_tags_note_tag_id ON notes_tags (note_tag_id);
CREATE INDEX IF NOT EXISTS ix_quotes_tags_quote_id ON quotes_tags (quote_id);
CREATE INDEX IF NOT EXISTS ix_quotes_tags_quote_tag_id ON quotes_tags (quote_tag_id);
