// Member names from archives: whatever they say, the path made of them stays inside its folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "lexivore/document/formats/archive.h"
#include "lexivore/errors.h"
#include "lexivore/utils/safe_extract.h"

namespace {

void check_confined(const std::filesystem::path& relative) {
    if (relative.empty()) return;
    if (relative.is_absolute()) __builtin_trap();
    for (const auto& part : relative) {
        if (part == ".." || part == ".") __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto name = lexivore::fuzz::as_text(data, size);
    try {
        check_confined(lexivore::utils::confined_member_path(name));
    } catch (const lexivore::LexivoreError&) {
    }
    check_confined(lexivore::document::formats::ArchivedDocument::safe_member_path(name));
    return 0;
}
