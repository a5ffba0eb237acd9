// Release versions in the common public ordering (epoch, release numbers, pre-, post- and
// development releases), shared by the update check and the downloads that compare versions.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexivore::utils {

struct ReleaseVersion {
    long long epoch = 0;
    std::vector<long long> release;  // trailing zeros dropped, so 1.0 equals 1
    // 0 for a, 1 for b, 2 for rc; none for no pre-release.
    std::optional<int> pre_kind;
    long long pre_number = 0;
    std::optional<long long> post;
    std::optional<long long> dev;

    std::strong_ordering operator<=>(const ReleaseVersion& other) const;
    bool operator==(const ReleaseVersion& other) const { return (*this <=> other) == 0; }
};

// ValueError when `text` is not a release version ("latest", "", "1..2").
ReleaseVersion parse_release_version(std::string_view text);

// Whether `upstream` is newer than `current`. A failed parse is logged with both texts; an
// upstream text that does not parse is never newer, otherwise an unparsable current one is older.
bool is_newer_version(std::string_view current, std::string_view upstream);

}  // namespace lexivore::utils
