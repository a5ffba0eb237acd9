/*
 * Converts a DOC file to DocBook with the external antiword program and hands the reading over to
 * another format. read() asks get_converted_filename() for the DocBook file, which runs
 * convert_to_docbook() if no file for this content exists yet, and then throws ChangeDocument. The
 * program name is the only shared state and is guarded by a mutex.
 */
#include "lexivore/document/formats/doc.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/temporary_folder.h"

namespace lexivore::document::formats {

namespace {

// A hostile file must not keep the reading thread forever.
constexpr std::chrono::minutes kAntiwordTimeout{2};

// Guards program_override(); hold it for as long as the reference returned there is in use.
std::mutex& program_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& program_override() {
    static std::string program;
    return program;
}


}  // namespace

const FormatInfo& Word97Document::class_info() {
    // Built once, on the first call; later calls return the same object.
    static const FormatInfo info = [] {
        FormatInfo i =
            make_format_info<Word97Document>("doc", wxTRANSLATE("Word 97 - 2003 Document"),
                                             {"*.doc"}, DocumentCapability::ASYNC_READ);
        // The converted file is read by the Pandoc DocBook reader.
        i.check = [] { return pandoc::is_pandoc_installed(); };
        return i;
    }();
    return info;
}

std::string Word97Document::antiword_program() {
    // The lock covers both the test and the copy. The name is returned by value, so nothing refers
    // to the shared string after unlocking.
    std::lock_guard lock(program_mutex());
    return program_override().empty() ? std::string("antiword") : program_override();
}

#ifdef LEXIVORE_TESTING
void Word97Document::set_antiword_program_for_testing(std::string program) {
    std::lock_guard lock(program_mutex());
    program_override() = std::move(program);
}
#endif

std::string Word97Document::convert_to_docbook(const std::filesystem::path& doc_file) {
    // Stays in scope until antiword has ended, because the copy it reads lies in this folder.
    utils::TemporaryFolder folder("lexivore-doc-");
    const auto copy = folder.path() / "document.doc";
    std::filesystem::copy_file(doc_file, copy);
    const auto result = platforms::run_process({antiword_program(), "-m", "UTF-8.txt", "-x", "db", copy.string()}, {},
                                                      std::chrono::duration_cast<std::chrono::milliseconds>(kAntiwordTimeout));
    // The details go to the log; the user sees only the general message.
    if (result.returncode != 0) {
        get_logger("document.formats.doc")->error("antiword failed ({}): {}", result.returncode, result.stderr_bytes);
        throw DocumentError(_("Failed to process document."));
    }
    return result.stdout_bytes;
}

std::filesystem::path Word97Document::get_converted_filename(const std::filesystem::path& doc_file) {
    const auto folder = ensure_folder(home_data_path(".doc_to_docbook"));
    const auto target = folder / (utils::generate_file_md5(doc_file) + ".docbook");
    // The conversion runs before the write call starts, so a failed one throws without leaving a
    // file that later reads would take for a finished result.
    if (!std::filesystem::exists(target)) utils::write_file_atomically(target, convert_to_docbook(doc_file));
    return target;
}

void Word97Document::read() {
    const auto path = get_file_system_path();
    // On this thread: the read may itself be a task of the worker pool, and waiting there for
    // another task of the same pool could wait forever.
    const auto converted = get_converted_filename(path);
    DummyDocument::read();
    // The way out after a successful conversion is this exception too, so code placed after a call
    // of read() is not reached.
    throw ChangeDocument(uri(), DocumentUri("docbook", converted.string()), "Doc converted to docbook");
}

}  // namespace lexivore::document::formats
