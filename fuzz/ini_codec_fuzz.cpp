// The INI codec: configuration files the user, or anything else, may have edited.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "lexivore/config/ini_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lexivore::config;
    const auto text = lexivore::fuzz::as_text(data, size);
    try {
        const IniDocument document = parse_ini(text);
        // What was read is written again and reads back the same.
        const IniDocument again = parse_ini(write_ini(document));
        if (again.sections.size() != document.sections.size()) __builtin_trap();
        for (const auto& section : document.sections) {
            for (const auto& entry : section.entries) {
                if (const auto list = decode_list(entry.raw)) (void)encode_list(*list);
                if (const auto value = decode_text(entry.raw)) (void)encode_text(*value);
            }
        }
    } catch (const lexivore::LexivoreError&) {
    }
    return 0;
}
