// The cache of HTML made from DOCX files (".docx_to_html"). Callers see only this interface, so
// the simple file store below can give way to a shared key-value cache without touching them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lexivore::document::formats {

class DocxHtmlCache {
public:
    virtual ~DocxHtmlCache() = default;
    // The value stored under the key, when it was stored with the same validity text.
    virtual std::optional<std::string> get(const std::string& key, const std::string& validity) = 0;
    virtual void set(const std::string& key, std::string_view value, const std::string& validity) = 0;
};

// One file per key, named by the SHA-256 digest of the key; its first line is the validity text,
// so a changed document replaces its entry rather than adding one. Written to a temporary name
// and renamed, so a crash never leaves a truncated entry behind.
class FileDocxHtmlCache : public DocxHtmlCache {
public:
    explicit FileDocxHtmlCache(std::filesystem::path folder);
    std::optional<std::string> get(const std::string& key, const std::string& validity) override;
    void set(const std::string& key, std::string_view value, const std::string& validity) override;

private:
    std::filesystem::path entry_path(const std::string& key) const;
    std::filesystem::path folder_;
};

// The cache in the home data folder's ".docx_to_html".
DocxHtmlCache& docx_html_cache();

// The validity text of a file: its modification time and size.
std::string file_validity(const std::filesystem::path& path);

}  // namespace lexivore::document::formats
