#include "lexivore/document/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/errors.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

std::string plain_text_export_header(const std::string& title) {
    if (title.empty()) return {};
    return title + "\n" + std::string(30, '-') + "\n";
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::random_device random;
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.{:08x}.tmp", target.filename().string(), random());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST) throw_os_error("Cannot create " + temporary.string());
    }
    if (fd < 0) throw_os_error("Cannot create a temporary file beside " + target.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = err;
            throw_os_error("Cannot write " + temporary.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        errno = err;
        throw_os_error("Cannot write " + temporary.string());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        errno = err;
        throw_os_error("Cannot replace " + target.string());
    }
}

namespace {

Generator<std::size_t> export_pages(DocumentCloser document, std::filesystem::path target) {
    BaseDocument& doc = document.get();
    std::string text = plain_text_export_header(doc.metadata().title);
    const std::size_t count = doc.page_count();
    for (std::size_t index = 0; index < count; ++index) {
        text += utils::utf32_to_utf8(doc.get_page_content(index));
        text += kPageTerminator;
        if (index + 1 < count) co_yield index + 1;
    }
    write_file_atomically(target, text);
    if (count > 0) co_yield count;
}

}  // namespace

Generator<std::size_t> export_to_plain_text(std::shared_ptr<BaseDocument> document, std::filesystem::path target,
                                            bool close_document) {
    return export_pages(DocumentCloser(std::move(document), close_document), std::move(target));
}

}  // namespace lexivore::document
