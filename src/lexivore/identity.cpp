/*
 * Splits a version text into its named parts with a regular expression compiled once, and builds
 * the user agent text from the identity record. The part names come from the compiled pattern
 * itself, so a named group added to the pattern appears in the result without a change here.
 */
#include "lexivore/identity.h"

// Must stand before the include: it makes the unsuffixed pcre2 names mean the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "lexivore/errors.h"

namespace lexivore {

namespace {
struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

const pcre2_code* version_pattern() {
    // Initialised once, even with several threads calling. If the compilation throws, the next
    // call tries again.
    static const std::unique_ptr<pcre2_code, CodeFree> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* made = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(VERSION_PATTERN.data()), VERSION_PATTERN.size(),
            PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_CASELESS, &error, &offset, nullptr);
        if (!made) throw RuntimeError("VERSION_PATTERN does not compile");
        return std::unique_ptr<pcre2_code, CodeFree>(made);
    }();
    return code.get();
}
}  // namespace

VersionInfo get_version_info(std::string_view version) {
    const pcre2_code* code = version_pattern();
    std::unique_ptr<pcre2_match_data, MatchDataFree> match(
        pcre2_match_data_create_from_pattern(code, nullptr));
    // Negative covers both "no match" and a matching error. The match data is sized from the
    // pattern, so every group has room.
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(version.data()), version.size(), 0, 0,
                    match.get(), nullptr) < 0) {
        throw ValueError("Invalid version string: " + std::string(version));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());

    // The name table: entries of a 2-byte group number followed by the NUL-terminated name.
    uint32_t count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    VersionInfo info;
    for (uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR entry = table + i * entry_size;
        // The number is stored high byte first: bytes 0 and 3 mean group 3, whose start and end
        // are ovector[6] and ovector[7].
        const int group = (entry[0] << 8) | entry[1];
        const PCRE2_SIZE start = ovector[2 * group], end = ovector[2 * group + 1];
        // "2026.1" gives major "2026" and minor "1"; "pre", "post" and their parts are still
        // present as keys, with nullopt.
        info[reinterpret_cast<const char*>(entry + 2)] =
            start == PCRE2_UNSET ? std::nullopt
                                 : std::optional<std::string>(version.substr(start, end - start));
    }
    return info;
}

std::string user_agent() {
    return std::string(app.name) + "/" + std::string(app.version) + " (" + std::string(app.url) +
           "; " + std::string(app.author_email) + ")";
}

}  // namespace lexivore
